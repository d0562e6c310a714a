#include "api/client.h"

#include <curl/curl.h>

#include <cstdlib>

#include "api/http_pool.h"

namespace orv {
namespace {

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

// Copies the part into a std::string before curl_free runs; a part libcurl cannot give comes back
// empty, which no scheme or host check accepts.
std::string url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK) return {};
  std::unique_ptr<char, CurlFree> text(raw);
  return text.get();
}

// 127.0.0.0/8 written as four decimal parts, ::1, or "localhost".
bool loopback_host(const std::string& host) {
  // libcurl reports an IPv6 host with its brackets, hence "[::1]".
  if (host == "localhost" || host == "[::1]") return true;
  int parts = 0, digits = 0;
  for (char c : host) {
    if (c >= '0' && c <= '9') {
      if (++digits > 3) return false;
    } else if (c == '.' && digits > 0) {
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  return digits > 0 && parts == 3 && host.starts_with("127.");
}

// https:// anywhere; http:// only to this machine, where nothing can listen in.
Result<std::string> checked_url(std::string_view text) {
  std::string trimmed = trim_base_url(text);
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), 0) != CURLUE_OK)
    return fail("The service URL does not parse.");
  const std::string scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (scheme == "https") return trimmed;
  if (scheme == "http" && loopback_host(url_part(url.get(), CURLUPART_HOST))) return trimmed;
  return fail("The service URL must be https://, or http:// to a loopback host.");
}

}  // namespace

RequestBody RequestBody::json(nlohmann::json value) {
  RequestBody body(Kind::Json);
  body.json_ = std::move(value);
  return body;
}

RequestBody RequestBody::bytes(Bytes data) {
  RequestBody body(Kind::Bytes);
  body.first_ = std::move(data);
  return body;
}

RequestBody RequestBody::tracks(Bytes mic, Bytes call) {
  RequestBody body(Kind::Tracks);
  body.first_ = std::move(mic);
  body.second_ = std::move(call);
  return body;
}

ApiClient make_api_client(std::shared_ptr<CredentialStore> credentials, std::string base_url,
                          std::function<void()> on_session_lost) {
  // The URL is trimmed here too, and the retry pacing is fixed at two seconds.
  return ApiClient{SessionStore(std::move(credentials)), trim_base_url(base_url),
                   std::chrono::seconds(2), HttpPool::shared(), std::move(on_session_lost)};
}

std::string trim_base_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

Result<std::string> service_base_url() {
  // The pool's constructor runs curl_global_init, which must precede curl_url() in checked_url.
  HttpPool::shared();  // curl's global init comes before any URL parsing
#if defined(ORVELLINE_TEST_HOOKS)
  // An empty variable counts as unset; a set one that fails the check is returned as the error,
  // not replaced by the default.
  if (const char* env = std::getenv("ORVELLINE_SERVICE_URL"); env != nullptr && *env != '\0')
    return checked_url(env);
#endif
  return checked_url(ORVELLINE_DEFAULT_SERVICE_URL);
}

}  // namespace orv
