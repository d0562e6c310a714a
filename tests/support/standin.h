// The local stand-in service (tools/standin/standin.py) as a test fixture:
// started on a free loopback port, scripted, its request log read back, and
// stopped when the object goes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "process.h"

namespace orv::test {

struct RecordedRequest {
  std::string method;
  std::string path;                                          // as sent, with its leading "/"
  std::string version;                                       // "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  // The first header of that name (case-insensitive), if sent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
  nlohmann::json json() const;  // the body parsed; null when it is not JSON
};

std::string base64_encode(std::string_view bytes);

class StandIn {
 public:
  // Throws when the service does not come up within a few seconds.
  // `step_seconds` is how long each processing stage of an uploaded visit takes.
  explicit StandIn(double step_seconds = 0.2);
  ~StandIn() = default;

  std::string url() const;  // "http://127.0.0.1:PORT", no trailing "/"
  int port() const { return port_; }

  // Answers the next requests to `path` (relative, no leading "/"; a trailing
  // "*" matches a prefix) as told. Keys: "method", "times", "status",
  // "json", "body" or "body_base64", "headers", "stall" (seconds, after reading
  // the body), "stall_body" (seconds, leaving the body unread), "drop", "truncate".
  void script(nlohmann::json rule);
  void fail(std::string path, int status, int times = 1);
  // Every request so far, control calls excluded.
  std::vector<RecordedRequest> requests() const;
  // Forgets requests and scripts, ends any stall, reseeds the data (which
  // signs everyone out).
  void reset();
  // Forgets the requests only.
  void clear_requests();
  // The clinic no longer has that note template: appointments naming it are
  // refused with 400.
  void remove_template(const std::string& id);

  static constexpr char kDemoEmail[] = "demo@orvelline.test";
  static constexpr char kDemoPassword[] = "demo-password";

 private:
  nlohmann::json control(const char* method, const std::string& what,
                         const nlohmann::json& body = nullptr) const;

  TempDir dir_;
  int port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace orv::test
