// One request to the service on libcurl. What curl would otherwise change on
// the wire is pinned here: HTTP/1.1 only, no "Expect: 100-continue", no form
// Content-Type on an empty POST, no redirects, no cookies. The system proxy
// variables are honoured (curl reads them itself).
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "api/client.h"
#include "api/http_pool.h"
#include "api/upload_stall.h"
#include "base/tunable.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct HeaderListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeFree {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

class HeaderList {
 public:
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list_.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list_.release();
    list_.reset(next);
    return true;
  }
  curl_slist* get() const { return list_.get(); }

 private:
  std::unique_ptr<curl_slist, HeaderListFree> list_;
};

// A byte that may not appear in a header value: control bytes other than tab,
// and DEL. Checked by us so that nothing is sent at all, whatever curl allows.
bool header_safe(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

// The answer as far as it was read.
struct Exchange {
  CURL* easy = nullptr;
  long status = 0;  // the final answer's status, once its headers ended
  Bytes body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  const bool end_of_headers =
      (len == 2 && data[0] == '\r' && data[1] == '\n') || (len == 1 && data[0] == '\n');
  if (end_of_headers) {
    long status = 0;
    curl_easy_getinfo(ex->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200 || status < 100) {  // 1xx answers are interim
      ex->status = status;
      // Only a success body is read; every other answer is done here.
      if (status < 200 || status > 299) return 0;
    }
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  ex->body.insert(ex->body.end(), data, data + size * count);
  return size * count;
}

// One file part of a multipart upload, read straight from the caller's bytes
// so an 88 MB track is never copied; seekable so curl can rewind it.
struct PartReader {
  const Bytes* data;
  size_t pos = 0;
};

size_t read_part(char* buf, size_t size, size_t count, void* arg) {
  auto* r = static_cast<PartReader*>(arg);
  const size_t n = std::min(size * count, r->data->size() - r->pos);
  std::copy_n(r->data->data() + r->pos, n, buf);
  r->pos += n;
  return n;
}

int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* r = static_cast<PartReader*>(arg);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > r->data->size())
    return CURL_SEEKFUNC_CANTSEEK;
  r->pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

bool audio_file_part(curl_mime* mime, const char* name, const char* file_name, PartReader* reader) {
  curl_mimepart* part = curl_mime_addpart(mime);
  return part != nullptr && curl_mime_name(part, name) == CURLE_OK &&
         curl_mime_filename(part, file_name) == CURLE_OK &&
         curl_mime_type(part, "audio/wav") == CURLE_OK &&
         curl_mime_data_cb(part, static_cast<curl_off_t>(reader->data->size()), read_part,
                           seek_part, nullptr, reader) == CURLE_OK;
}

bool is_upload(const RequestBody& body) {
  return body.kind() == RequestBody::Kind::Bytes || body.kind() == RequestBody::Kind::Tracks;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t up_total, curl_off_t up_now) {
  auto* stall = static_cast<UploadStallWatch*>(user);
  return stall->stalled(up_total, up_now) ? 1 : 0;
}

// Ordinary requests get 30 s in all. An upload instead fails when under 1 KiB/s
// moves for 60 s while its body is being sent, and its total limit grows with
// its size (600 s plus the body at 32 KiB/s), so a long visit on a slow line
// can still be delivered. curl's own low-speed limit would go on counting
// while the service works on its answer, and fail an upload it has received.
void set_time_limits(CURL* easy, const RequestBody& body, std::optional<UploadStallWatch>& stall) {
  const auto connect = tunable("ORV_CONNECT_TIMEOUT_MS", 30s);
  if (!is_upload(body)) {
    const auto total = tunable("ORV_REQUEST_TIMEOUT_MS", 30s);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(connect, total).count()));
    return;
  }
  const auto base = tunable("ORV_UPLOAD_TIMEOUT_MS", 600s);
  const auto for_size = std::chrono::milliseconds(body.upload_size() * 1000 / (32 * 1024));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>((base + for_size).count()));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  stall.emplace(tunable("ORV_UPLOAD_STALL_MS", 60s), body.upload_size());
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &*stall);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

const char* method_name(RequestMethod method) {
  switch (method) {
    case RequestMethod::Get:
      return "GET";
    case RequestMethod::Post:
      return "POST";
    case RequestMethod::Patch:
      return "PATCH";
  }
  return "GET";
}

}  // namespace

ApiResult<Bytes> api_request(const ApiClient& api, RequestMethod method, std::string_view path,
                             RequestBody body) {
  // Everything that can refuse the request is decided before a byte is sent.
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  const std::string url_text = api.base_url + "/" + std::string(path);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK)
    return ApiError::offline();

  HeaderList headers;
  if (auto token = session_get(api, SessionItem::Token)) {
    if (!header_safe(*token)) return ApiError::offline();
    if (!headers.add("Authorization: Bearer " + *token)) return ApiError::offline();
  }
  if (path.size() >= 8 && path.substr(0, 8) == "api/auth") {
    if (!header_safe(api.base_url)) return ApiError::offline();
    if (!headers.add("Origin: " + api.base_url)) return ApiError::offline();
  }

  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return ApiError::offline();
  CURL* c = easy.get();
  Exchange ex;
  ex.easy = c;

  std::string json_text;
  std::unique_ptr<curl_mime, MimeFree> mime;
  PartReader mic_reader{&body.data()}, call_reader{&body.call()};
  switch (body.kind()) {
    case RequestBody::Kind::Empty:
      if (method != RequestMethod::Get) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        headers.add("Content-Type:");  // curl would add a form type
      }
      break;
    case RequestBody::Kind::Json:
      json_text = body.json_value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_text.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text.size()));
      headers.add("Content-Type: application/json");
      break;
    case RequestBody::Kind::Bytes:
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data().data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data().size()));
      headers.add("Content-Type: application/octet-stream");
      break;
    case RequestBody::Kind::Tracks:
      mime.reset(curl_mime_init(c));
      if (!mime || !audio_file_part(mime.get(), "mic", "mic.wav", &mic_reader) ||
          !audio_file_part(mime.get(), "call", "call.wav", &call_reader))
        return ApiError::offline();
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
      break;
  }
  if (!headers.add("Expect:")) return ApiError::offline();

  if (method == RequestMethod::Get) {
    if (body.kind() == RequestBody::Kind::Empty)
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    else
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (method == RequestMethod::Patch) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method_name(method));
  }
  // libcurl sends a request again, unasked, when a reused connection closes
  // before any answer; the service may already have acted on it (a second
  // appointment for one visit). A request that changes something therefore
  // opens its own connection, which is never retried; it joins the pool after.
  if (method != RequestMethod::Get) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);

  curl_easy_setopt(c, CURLOPT_CURLU, url.get());
  curl_easy_setopt(c, CURLOPT_SHARE, api.http->handle());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
#if defined(ORVELLINE_TEST_HOOKS)
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
#endif
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
  std::optional<UploadStallWatch> stall;
  set_time_limits(c, body, stall);

  const CURLcode done = curl_easy_perform(c);

  if (ex.status == 0) return ApiError::offline();  // no answer came
  if (ex.status == 401) {
    clear_session(api.session_store);
    const bool signing = path.size() >= 14 && path.substr(0, 14) == "api/auth/sign-";
    if (!signing && api.on_session_lost) api.on_session_lost();
    return ApiError::signed_out();
  }
  if (ex.status < 200 || ex.status > 299) {
    return ApiError::server(static_cast<std::uint16_t>(ex.status));
  }
  if (done != CURLE_OK) return ApiError::offline();  // the body broke off
  return std::move(ex.body);
}

ApiResult<nlohmann::json> api_json(const ApiClient& api, RequestMethod method,
                                   std::string_view path, RequestBody body) {
  auto bytes = api_request(api, method, path, std::move(body));
  if (!bytes) return bytes.error();
  auto value = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (value.is_discarded()) return nlohmann::json();
  return value;
}

}  // namespace orv
