// The one client of the cloud service. Requests are plain blocking calls:
// callers run them on worker threads, each reusing its own connections.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/error.h"
#include "api/session.h"
#include "base/result.h"

namespace orv {

class HttpPool;

struct ApiClient {
  SessionStore session_store;
  std::string base_url;  // no trailing "/"; also the "Origin" of "api/auth" requests
  std::chrono::milliseconds retry_base{2000};  // paces upload attempts; unused here
  std::shared_ptr<HttpPool> http;              // never follows redirects, keeps no cookies
  std::function<void()> on_session_lost;       // may run on any thread, more than once
};

// Builds the client. The pool is created once per process and shared.
ApiClient make_api_client(std::shared_ptr<CredentialStore> credentials, std::string base_url,
                          std::function<void()> on_session_lost);

// The base URL with every trailing "/" removed.
std::string trim_base_url(std::string_view url);

// The service base URL of this build, trimmed. Test builds take
// ORVELLINE_SERVICE_URL from the environment when set, and accept http:// there
// only for a loopback host; an unusable value is an error, not a fallback.
Result<std::string> service_base_url();

enum class RequestMethod { Get, Post, Patch };

using Bytes = std::vector<std::uint8_t>;

class RequestBody {
 public:
  enum class Kind { Empty, Json, Bytes, Tracks };

  static RequestBody empty() { return RequestBody(Kind::Empty); }
  static RequestBody json(nlohmann::json value);
  static RequestBody bytes(Bytes data);
  static RequestBody tracks(Bytes mic, Bytes call);

  Kind kind() const { return kind_; }
  const nlohmann::json& json_value() const { return json_; }
  const Bytes& data() const { return first_; }   // Bytes, or the microphone track
  const Bytes& call() const { return second_; }  // the computer-sound track
  // Bytes the request carries, for the upload time limit.
  std::uint64_t upload_size() const { return first_.size() + second_.size(); }

 private:
  explicit RequestBody(Kind kind) : kind_(kind) {}
  Kind kind_;
  nlohmann::json json_;
  Bytes first_, second_;
};

// Sends one request to base_url + "/" + path and returns the whole body of a
// 2xx answer. 401 deletes both session items and, outside "api/auth/sign-",
// runs on_session_lost. No retries, no redirects.
ApiResult<Bytes> api_request(const ApiClient& api, RequestMethod method, std::string_view path,
                             RequestBody body);

// The same, with the body parsed as one JSON text; a body that is not JSON
// (the empty body included) gives null, not an error.
ApiResult<nlohmann::json> api_json(const ApiClient& api, RequestMethod method,
                                   std::string_view path, RequestBody body);

}  // namespace orv
