/*
 * Performs one bounded GET with libcurl. https_get sets up a handle restricted to https, applies
 * the connect, stall and size limits from TransferLimits, and collects the body through on_data
 * into the returned HttpAnswer. update_transfer_limits builds those limits from defaults that two
 * tunables may shorten.
 */
#include "main/update/https_get.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/tunable.h"

namespace orv {
namespace {

// Given to curl as the write callback's user pointer; `body` points into the answer being built.
struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t max;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never grows past `max`: with a max of 100 and 90 bytes
  // held, a 20-byte chunk is refused. A max_bytes of 0 refuses any non-empty body.
  if (sink->body->size() + n > sink->max) return 0;  // makes curl fail the transfer
  sink->body->insert(sink->body->end(), data, data + n);
  return n;
}

}  // namespace

TransferLimits update_transfer_limits(std::size_t max_bytes) {
  TransferLimits limits;
  limits.connect = tunable("ORVELLINE_UPDATE_CONNECT_MS", limits.connect);
  limits.stall_window = tunable("ORVELLINE_UPDATE_STALL_MS", limits.stall_window);
  limits.max_bytes = max_bytes;
  return limits;
}

Result<HttpAnswer> https_get(const std::string& url, const TransferLimits& limits) {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so it runs once for the whole process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!url.starts_with("https://")) return fail("not an https address");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return fail("no transfer handle");
  HttpAnswer answer;
  Sink sink{&answer.body, limits.max_bytes};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Both the first request and every redirect are limited to https, so a redirect cannot move the
  // transfer to another scheme.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Stops curl from using signals for its timeouts, which matters when it runs off the main
  // thread.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   std::max(1L, static_cast<long>(limits.stall_window.count() / 1000)));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
#if defined(ORVELLINE_TEST_HOOKS)
  // Tests serve updates from a loopback server with a certificate of their own.
  if (const char* ca = std::getenv("ORVELLINE_UPDATE_CA"); ca != nullptr && *ca != '\0')
    curl_easy_setopt(h, CURLOPT_CAINFO, ca);
#endif
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  // Reached only when the transfer succeeded. An HTTP error status is not a curl failure here, so
  // it is returned for the caller to judge.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace orv
