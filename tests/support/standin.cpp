/*
 * Runs a local HTTP service for tests and talks to it. The constructor starts a python3 script on
 * port 0, reads the chosen port from a file the script writes, and waits until the port accepts
 * connections. control() posts or gets JSON at /_control/ paths through libcurl. script, fail,
 * reset, clear_requests, remove_template and requests all go through control(). The request log
 * arrives as JSON with base64 bodies and is decoded into RecordedRequest. Members are destroyed in
 * reverse order, so the child is stopped before its temporary folder, which holds its port and
 * stderr files, is removed.
 */
#include "standin.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace orv::test {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char keeps tolower from receiving a negative char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Characters outside the alphabet, such as '=' padding and line breaks, are skipped. Each
// character adds 6 bits, and a byte is emitted once 8 are buffered. Example for "TWE=": 19 and 22
// give 12 bits, so 'M' is emitted and 4 bits remain. Then 4 gives 10 bits, so 'a' is emitted. Bits
// shifted past the top of buffer are never read.
std::string base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// A libcurl write callback. Returning less than size * n would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each 3 bytes become four 6-bit indices. Writing the test as i + 2 < size avoids unsigned
  // underflow for short inputs.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // A 1- or 2-byte tail is padded with '='. Example: "Ma" gives v = 0x4D6100, whose indices 19, 22
  // and 4 give "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  // Matching is linear, and the first header with that name wins.
  for (const auto& [k, v] : headers)
    if (lower(k) == want) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

nlohmann::json RecordedRequest::json() const {
  // Parsing with exceptions off returns a discarded value for bad JSON, which is mapped to null
  // here.
  auto value = nlohmann::json::parse(body, nullptr, false);
  return value.is_discarded() ? nlohmann::json() : value;
}

StandIn::StandIn(double step_seconds) {
  const auto port_file = dir_.path() / "port";
  process_.emplace(
      std::vector<std::string>{"python3", ORV_STANDIN_SCRIPT, "--port", "0", "--port-file",
                               port_file.string(), "--step-seconds", std::to_string(step_seconds)},
      "", (dir_.path() / "stderr").string());
  // A missing or half-written port file reads as 0 and is retried every 20 ms, up to 750 times.
  // The loop stops early if the script has already exited.
  for (int i = 0; i < 750 && port_ == 0; ++i) {  // up to 15 s
    std::ifstream in(port_file);
    if (!(in >> port_)) port_ = 0;
    if (port_ == 0 && !process_->running()) break;
    if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The exception carries the script's stderr. Because the member process_ is already constructed,
  // throwing here still stops the child.
  if (port_ == 0 || !wait_for_port(port_, 5000)) {
    std::ifstream err(dir_.path() / "stderr");
    std::string why((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    throw std::runtime_error("the stand-in service did not start (port " + std::to_string(port_) +
                             (process_->running() ? ", running" : ", exited") + "): " + why);
  }
}

std::string StandIn::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json StandIn::control(const char* method, const std::string& what,
                                const nlohmann::json& body) const {
  // The deleter frees the handle on every path, including a throw.
  std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
  const std::string url = this->url() + what;
  std::string answer;
  // payload must outlive curl_easy_perform, because CURLOPT_POSTFIELDS does not copy the data. A
  // null body posts an empty string.
  const std::string payload = body.is_null() ? "" : body.dump();
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  // Ignores any proxy set in the environment, so loopback calls reach the service directly.
  curl_easy_setopt(easy.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &answer);
  if (std::string_view(method) == "POST") {
    curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, payload.c_str());
  }
  long status = 0;
  // A transport error or any status other than 200 throws, naming the control path.
  if (curl_easy_perform(easy.get()) != CURLE_OK ||
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
    throw std::runtime_error("stand-in control call failed: " + what);
  return nlohmann::json::parse(answer, nullptr, false);
}

void StandIn::script(nlohmann::json rule) {
  control("POST", "/_control/script", rule);
}

void StandIn::fail(std::string path, int status, int times) {
  script({{"path", std::move(path)}, {"status", status}, {"times", times}});
}

std::vector<RecordedRequest> StandIn::requests() const {
  std::vector<RecordedRequest> out;
  // Each header arrives as a [name, value] pair, and each body as base64 so that binary bodies
  // survive JSON.
  for (const auto& r : control("GET", "/_control/requests")) {
    RecordedRequest req;
    req.method = r.at("method");
    req.path = r.at("path");
    req.version = r.at("version");
    for (const auto& h : r.at("headers")) req.headers.emplace_back(h.at(0), h.at(1));
    req.body = base64_decode(r.at("body").get<std::string>());
    out.push_back(std::move(req));
  }
  return out;
}

void StandIn::clear_requests() {
  // An empty object is sent as "{}" so the call posts a JSON body.
  control("POST", "/_control/clear-requests", nlohmann::json::object());
}

void StandIn::remove_template(const std::string& id) {
  control("POST", "/_control/remove-template", {{"id", id}});
}

void StandIn::reset() {
  control("POST", "/_control/reset", nlohmann::json::object());
}

}  // namespace orv::test
