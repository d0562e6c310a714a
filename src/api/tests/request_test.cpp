// The request core against the stand-in service on loopback: statuses, the
// heads and bodies on the wire, and every way an answer can fail to come.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "api/client.h"
#include "api/endpoints.h"
#include "platform/credentials.h"
#include "support/standin.h"

namespace orv {
namespace {

using json = nlohmann::json;
using test::RecordedRequest;
using test::ScopedEnv;
using test::StandIn;

// Fixture that shares one StandIn service across the suite and gives each test its own in-memory
// credential store plus a count of session-loss callbacks.
class RequestTest : public ::testing::Test {
 protected:
  // The service is built once per suite, so each test and each loop case must call reset on it
  // rather than expect a new instance; TearDownTestSuite destroys it after the last test.
  static void SetUpTestSuite() { service_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    // Clears the scripted rules and the request log left by the previous test, so request counts
    // checked later start from zero.
    service_->reset();
    lost_ = 0;
  }

  // An empty base means the StandIn URL. credentials_ is read when client() is called, so tests
  // that replace the store must call client() afterwards. The lambda turns each session-loss
  // callback into an increment of lost_, which cases compare with their expected count.
  ApiClient client(std::string base = {}) {
    return make_api_client(credentials_, base.empty() ? service_->url() : base,
                           [this] { ++lost_; });
  }
  // Writes the token and user items that make a session; an ASSERT failing here only leaves this
  // helper, not the calling test.
  void sign_in_items(const std::string& token = "tok-123") {
    ASSERT_TRUE(credentials_->write("orvelline.session", "token", token).ok());
    ASSERT_TRUE(credentials_->write("orvelline.session", "user", "user-demo").ok());
  }
  // Reads one session item by account name, nullopt when it is absent.
  std::optional<std::string> item(const char* account) {
    return credentials_->read("orvelline.session", account).value();
  }
  StandIn& service() { return *service_; }

  static std::unique_ptr<StandIn> service_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::atomic<int> lost_{0};
};
// Out-of-class definition the non-inline static member needs.
std::unique_ptr<StandIn> RequestTest::service_;

// The same seed always gives the same bytes, so a failing case reproduces; each byte keeps the low
// 8 bits of a 32-bit draw.
Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  // Sequences a careless multipart writer or reader would trip on.
  const std::string tricky = "\r\n--\r\n\r\n--boundary";
  // The sequence is 18 bytes, so only bodies over 36 bytes get it, placed at the middle: n =
  // 300000 puts it at offset 150000.
  if (n > tricky.size() * 2) std::copy(tricky.begin(), tricky.end(), out.begin() + n / 2);
  return out;
}

// Copies byte for byte, zeros included, so binary bodies compare with EXPECT_EQ.
std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Each case scripts one answer and checks how api_json maps its status and body to a value or an
// error code, whether the session survives, and that exactly one request reached the service.
TEST_F(RequestTest, StatusesBecomeResultsAndCodes) {
  // Members a case leaves out are value-initialised (value null, cleared false, lost 0), so only
  // the 401 cases spell them out. A 401 on sign-in or sign-out clears the items without a loss
  // callback; a 401 anywhere else also calls it once.
  struct Case {
    const char* what;
    std::string path;
    int status;
    std::string body;
    std::string code;  // empty: success
    json value;        // api_json's value on success
    bool cleared;      // both session items deleted
    int lost;          // on_session_lost calls
  } cases[] = {
      {"JSON object", "api/v1/templates", 200, R"( {"templates":[1]} )", "", {{"templates", {1}}}},
      {"created", "api/v1/patients", 201, R"({"id":"p"})", "", {{"id", "p"}}},
      {"no content", "api/v1/appointments/a/sign", 204, "", "", nullptr},
      {"empty 200", "api/v1/ask", 200, "", "", nullptr},
      {"HTML page", "api/v1/templates", 200, "<html><body>hi</body></html>", "", nullptr},
      {"trailing text", "api/v1/templates", 200, R"({"a":1} x)", "", nullptr},
      {"two texts", "api/v1/templates", 200, "1 2", "", nullptr},
      {"JSON null", "api/auth/get-session", 200, "null", "", nullptr},
      {"moved", "api/v1/templates", 301, "", "server_301"},
      {"found", "api/v1/templates", 302, "", "server_302"},
      {"temporary redirect", "api/v1/patients", 307, "", "server_307"},
      {"permanent redirect", "api/v1/patients", 308, "", "server_308"},
      {"bad request", "api/v1/patients", 400, R"({"message":"no"})", "server_400"},
      {"not found", "api/v1/appointments/x", 404, "", "server_404"},
      {"conflict", "api/v1/appointments/x/audio", 409, "", "server_409"},
      {"too large", "api/v1/appointments/x/audio", 413, "", "server_413"},
      {"too many", "api/v1/ask", 429, "", "server_429"},
      {"unavailable", "api/v1/ask", 503, "<html>down</html>", "server_503"},
      {"sign-in refused", "api/auth/sign-in/email", 401, "", "signed_out", nullptr, true, 0},
      {"sign-out refused", "api/auth/sign-out", 401, "", "signed_out", nullptr, true, 0},
      {"session refused", "api/auth/get-session", 401, "", "signed_out", nullptr, true, 1},
      {"organisations refused", "api/auth/organization/list", 401, "", "signed_out", nullptr, true,
       1},
      {"record refused", "api/v1/appointments", 401, "", "signed_out", nullptr, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset inside the loop because SetUp runs once for the whole test, not once per case.
    service().reset();
    lost_ = 0;
    // Every case starts signed in, so the test can see whether the answer removes the items.
    sign_in_items();
    // Redirects point at a path that would succeed, so following one would show.
    service().script({{"path", c.path},
                      {"status", c.status},
                      {"body", c.body},
                      {"times", 1},
                      {"headers", {{"Location", service().url() + "/health"}}}});
    auto got = api_json(client(), RequestMethod::Get, c.path, RequestBody::empty());
    // Success cases include empty, HTML and malformed JSON bodies, which are expected as a null
    // value rather than as errors.
    if (c.code.empty()) {
      ASSERT_TRUE(got.ok()) << got.code();
      EXPECT_EQ(got.value(), c.value);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.code(), c.code);
      // Only 429 and 5xx statuses must give retryable codes; redirects, other 4xx and signed_out
      // must not.
      EXPECT_EQ(retryable(got.code()), c.status == 429 || c.status >= 500);
    }
    EXPECT_EQ(item("token").has_value(), !c.cleared);
    EXPECT_EQ(item("user").has_value(), !c.cleared);
    EXPECT_EQ(lost_, c.lost);
    EXPECT_EQ(service().requests().size(), 1u);  // no redirect followed, no retry
  }
}

// Bodies go to the service base64 encoded so zero bytes survive the script; the cases are empty,
// text, control bytes, and 3 << 20 = 3145728 random bytes.
TEST_F(RequestTest, SuccessBodiesArriveWhole) {
  // The explicit length 5 is needed because the literal starts with a zero byte, at which the
  // pointer-only constructor would stop.
  const std::string cases[] = {"", "plain text", std::string("\0\xFF\r\n\x01", 5),
                               text(random_bytes(3 << 20, 7))};
  for (const auto& body : cases) {
    // Traced by size because the bodies can be binary.
    SCOPED_TRACE(body.size());
    service().reset();
    sign_in_items();
    service().script({{"path", "api/v1/templates"},
                      {"status", 200},
                      {"times", 1},
                      {"body_base64", test::base64_encode(body)}});
    // api_request, unlike api_json, hands back the raw body bytes.
    auto got = api_request(client(), RequestMethod::Get, "api/v1/templates", RequestBody::empty());
    ASSERT_TRUE(got.ok()) << got.code();
    EXPECT_EQ(text(got.value()), body);
  }
}

// Each case checks the recorded request line and headers: Authorization only with a token, Origin
// only on api/auth paths, Content-Type from the body kind, and never Expect, Cookie or
// Transfer-Encoding.
TEST_F(RequestTest, HeadsCarryExactlyTheirHeaders) {
  // 2 << 20 is 2097152 bytes, all one value.
  const Bytes two_mib(2 << 20, 0x41);
  struct Case {
    const char* what;
    RequestMethod method;
    std::string path;
    // A factory, so each case builds its body only when it runs.
    std::function<RequestBody()> body;
    bool token;
    std::optional<std::string> content_type;
    std::string wire_body;
  } cases[] = {
      {"GET with token", RequestMethod::Get, "api/v1/appointments", RequestBody::empty, true,
       std::nullopt, ""},
      {"GET without token", RequestMethod::Get, "api/v1/templates", RequestBody::empty, false,
       std::nullopt, ""},
      {"auth GET", RequestMethod::Get, "api/auth/get-session", RequestBody::empty, true,
       std::nullopt, ""},
      {"bare auth path", RequestMethod::Get, "api/auth", RequestBody::empty, true, std::nullopt,
       ""},
      {"empty POST", RequestMethod::Post, "api/v1/appointments/a/sign", RequestBody::empty, true,
       std::nullopt, ""},
      {"empty auth POST", RequestMethod::Post, "api/auth/sign-out", RequestBody::empty, true,
       std::nullopt, ""},
      {"JSON POST", RequestMethod::Post, "api/auth/sign-in/email",
       [] {
         // Keys are given as password then email, but the wire body expects email first:
         // nlohmann::json objects keep their keys sorted.
         return RequestBody::json({{"password", "p w"}, {"email", "e@x"}});
       },
       false, "application/json", R"({"email":"e@x","password":"p w"})"},
      {"JSON PATCH", RequestMethod::Patch, "api/v1/appointments/a",
       [] {
         // The newline and the quotes must reach the wire escaped.
         return RequestBody::json({{"note", "line\nnext \"q\""}});
       },
       true, "application/json", R"({"note":"line\nnext \"q\""})"},
      {"empty object", RequestMethod::Post, "api/v1/account/delete",
       [] { return RequestBody::json(json::object()); }, true, "application/json", "{}"},
      {"large bytes", RequestMethod::Post, "api/v1/appointments/a/audio",
       [&] { return RequestBody::bytes(two_mib); }, true, "application/octet-stream",
       text(two_mib)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    // A fresh store per case, so cases without a token really have none; it is replaced before
    // client() reads it.
    credentials_ = std::make_shared<MemoryCredentialStore>();
    if (c.token) sign_in_items();
    // The path "*" answers every request with 204.
    service().script({{"path", "*"}, {"status", 204}});
    auto got = api_request(client(), c.method, c.path, c.body());
    ASSERT_TRUE(got.ok()) << got.code();

    auto log = service().requests();
    ASSERT_EQ(log.size(), 1u);
    const RecordedRequest& r = log[0];
    // Any method other than Get and Post is named PATCH, which covers the three methods the cases
    // use.
    const char* method = c.method == RequestMethod::Get    ? "GET"
                         : c.method == RequestMethod::Post ? "POST"
                                                           : "PATCH";
    EXPECT_EQ(r.method, method);
    // Paths are given without a leading slash; one must be added on the wire.
    EXPECT_EQ(r.path, "/" + c.path);
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.header("Authorization"),
              c.token ? std::optional<std::string>("Bearer tok-123") : std::nullopt);
    // The bare "api/auth" case counts as an auth path by this prefix test.
    const bool auth_path = c.path.starts_with("api/auth");
    EXPECT_EQ(r.header("Origin"),
              auth_path ? std::optional<std::string>(service().url()) : std::nullopt);
    EXPECT_EQ(r.header("Content-Type"), c.content_type);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
    EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(r.body, c.wire_body);
    // Only non-GET requests are checked, so an empty POST must still carry Content-Length 0.
    if (c.method != RequestMethod::Get)
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.wire_body.size()));

    // Authorization, then Origin, then the body's headers.
    auto names = r.header_names();
    // Position of a header in send order; an absent name gives names.size(), so the comparisons
    // below run only for pairs the case expects to be present.
    auto at = [&](const char* name) {
      return std::find(names.begin(), names.end(), name) - names.begin();
    };
    if (c.token && auth_path) EXPECT_LT(at("Authorization"), at("Origin"));
    if (c.token && c.content_type) EXPECT_LT(at("Authorization"), at("Content-Type"));
    if (auth_path && c.content_type) EXPECT_LT(at("Origin"), at("Content-Type"));
  }
}

// Splits a multipart/form-data body into its parts' header blocks and data.
std::vector<std::pair<std::string, std::string>> multipart_parts(const std::string& body,
                                                                 const std::string& type) {
  // Returns no parts on any malformed input: no boundary parameter, a part without a blank line
  // after its headers, or no closing delimiter.
  const std::string key = "boundary=";
  const auto at = type.find(key);
  if (at == std::string::npos) return {};
  // Everything after boundary= to the end of the value is the boundary; each delimiter is two
  // dashes and the boundary.
  const std::string delimiter = "--" + type.substr(at + key.size());
  std::vector<std::pair<std::string, std::string>> parts;
  // Any bytes before the first delimiter are skipped.
  std::size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    // Two dashes straight after a delimiter mark the closing one and end the parse with the parts
    // found so far.
    if (body.compare(pos, 2, "--") == 0) return parts;  // the closing delimiter
    const auto head_end = body.find("\r\n\r\n", pos);
    // The search starts at the header end, and the CRLF before the delimiter belongs to the
    // delimiter, so data ending in CRLF keeps it.
    const auto next = body.find("\r\n" + delimiter, head_end);
    if (head_end == std::string::npos || next == std::string::npos) return {};
    // pos + 2 skips the CRLF that ends the delimiter line and head_end + 4 skips the blank line: a
    // 10-byte delimiter at 0 gives headers from 12 up to head_end.
    parts.emplace_back(body.substr(pos + 2, head_end - pos - 2),
                       body.substr(head_end + 4, next - head_end - 4));
    // Lands on the next delimiter itself; the loop then steps over it.
    pos = next + 2;
  }
  // Reached only when no delimiter is found at all.
  return {};
}

// Two tracks must go out as one fixed-length multipart form: part mic, then part call, each an
// audio/wav file part whose bytes arrive unchanged, including the delimiter-like sequence
// random_bytes plants in both.
TEST_F(RequestTest, TracksAreTwoAudioFileParts) {
  sign_in_items();
  service().script({{"path", "*"}, {"status", 200}});
  const Bytes mic = random_bytes(300000, 1), call = random_bytes(120001, 2);
  auto got = api_request(client(), RequestMethod::Post, "api/v1/appointments/a/audio",
                         RequestBody::tracks(mic, call));
  ASSERT_TRUE(got.ok()) << got.code();

  auto log = service().requests();
  ASSERT_EQ(log.size(), 1u);
  const auto type = log[0].header("Content-Type").value_or("");
  EXPECT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
  EXPECT_EQ(log[0].header("Content-Length"), std::to_string(log[0].body.size()));
  EXPECT_EQ(log[0].header("Expect"), std::nullopt);

  auto parts = multipart_parts(log[0].body, type);
  // Order is checked: mic first, then call.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(
      parts[0].first.find(R"(Content-Disposition: form-data; name="mic"; filename="mic.wav")"),
      std::string::npos)
      << parts[0].first;
  EXPECT_NE(
      parts[1].first.find(R"(Content-Disposition: form-data; name="call"; filename="call.wav")"),
      std::string::npos)
      << parts[1].first;
  for (const auto& part : parts)
    EXPECT_NE(part.first.find("Content-Type: audio/wav"), std::string::npos) << part.first;
  EXPECT_EQ(parts[0].second, text(mic));
  EXPECT_EQ(parts[1].second, text(call));
}

// Each case gets no usable answer, and each must end as offline within 8 seconds, keep the
// session, and reach the service the listed number of times.
TEST_F(RequestTest, NoUsableAnswerIsOffline) {
  struct Case {
    const char* what;
    json script;  // null: nothing scripted
    std::function<RequestBody()> body;
    std::vector<std::pair<const char*, const char*>> env;
    std::string base;  // empty: the stand-in
    // 0 where nothing reaches the service: a closed port, or a URL that fails to parse.
    std::size_t requests_seen;
  } cases[] = {
      {"answer stalls",
       {{"stall", 20}},
       RequestBody::empty,
       {{"ORV_REQUEST_TIMEOUT_MS", "400"}},
       "",
       1},
      {"connection dropped", {{"drop", true}}, RequestBody::empty, {}, "", 1},
      {"body cut short", {{"truncate", true}}, RequestBody::empty, {}, "", 1},
      // Larger than what the socket buffers take in without the service reading.
      {"upload stalls",
       {{"stall_body", 20}},
       [] { return RequestBody::bytes(Bytes(16 << 20, 1)); },
       {{"ORV_UPLOAD_STALL_MS", "1000"}},
       "",
       1},
      {"closed port",
       nullptr,
       RequestBody::empty,
       {},
       "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()),
       0},
      {"URL does not parse", nullptr, RequestBody::empty, {}, service().url() + "/a b", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    sign_in_items();
    if (!c.script.is_null()) {
      json rule = c.script;
      // Each scripted rule applies to every path.
      rule["path"] = "*";
      service().script(rule);
    }
    // The vector keeps each ScopedEnv alive for this case only; it ends with the iteration.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<ScopedEnv>(k, v));

    const auto started = std::chrono::steady_clock::now();
    // The client is built after the environment is set, so the limits are in place whether they
    // are read at construction or per request.
    auto got =
        api_request(client(c.base), RequestMethod::Post, "api/v1/appointments/a/audio", c.body());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.code(), "offline");
    // Fails if the client waits out the stall instead of giving up on the limits set through the
    // environment.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(service().requests().size(), c.requests_seen);
    EXPECT_TRUE(item("token").has_value());  // only a 401 touches the session
  }
}

// A change sent on a kept-alive connection that the service drops unanswered must come back
// offline, with no second attempt.
TEST_F(RequestTest, ChangesAreNeverSentTwice) {
  struct Case {
    RequestMethod method;
    std::function<RequestBody()> body;
  } cases[] = {
      {RequestMethod::Post,
       [] {
         return RequestBody::json({{"name", "x"}});
       }},
      {RequestMethod::Post, RequestBody::empty},
      {RequestMethod::Patch,
       [] {
         return RequestBody::json({{"note", "x"}});
       }},
      {RequestMethod::Post, [] { return RequestBody::bytes(Bytes(1 << 20, 3)); }},
  };
  // One client for every case, so the GET and the change share it.
  auto api = client();
  for (const auto& c : cases) {
    service().reset();
    // A kept-alive connection first; the service then drops the change unanswered.
    service().script({{"path", "api/v1/templates"}, {"status", 200}, {"times", 1}});
    // Relies on the result converting to true on success.
    ASSERT_TRUE(api_request(api, RequestMethod::Get, "api/v1/templates", RequestBody::empty()));
    // No times limit, so every request to this path is dropped.
    service().script({{"path", "api/v1/patients"}, {"drop", true}});
    auto got = api_request(api, c.method, "api/v1/patients", c.body());
    // Success gives an empty string, which fails the comparison.
    EXPECT_EQ(got.ok() ? "" : got.code(), "offline");
    // The GET and one attempt at the change; a resend would make three.
    EXPECT_EQ(service().requests().size(), 2u);
  }
}

TEST_F(RequestTest, UploadTimeLimitGrowsWithTheBody) {
  // With no base allowance, an upload has its size at 32 KiB/s: 1 s for 32 KiB,
  // 6 s for 192 KiB. The answer comes after 2.5 s.
  ScopedEnv base("ORV_UPLOAD_TIMEOUT_MS", "0");
  struct Case {
    std::size_t size;
    bool ok;
  } cases[] = {{32 * 1024, false}, {192 * 1024, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    service().reset();
    sign_in_items();
    // The 2.5 s delay decides each case once the limit comes from the size alone.
    service().script({{"path", "*"}, {"stall", 2.5}, {"status", 200}});
    auto got = api_request(client(), RequestMethod::Post, "api/v1/appointments/a/audio",
                           RequestBody::bytes(Bytes(c.size, 7)));
    EXPECT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.code());
  }
}

TEST_F(RequestTest, StallRuleEndsWhenTheBodyIsSent) {
  // The service reads the whole upload, then takes three times the stall
  // window to answer: only the total limit applies after the body is out.
  // Bodies under 1 KiB keep the average below the stall rate from the start.
  ScopedEnv stall("ORV_UPLOAD_STALL_MS", "1000");
  const std::function<RequestBody()> bodies[] = {
      [] { return RequestBody::bytes(Bytes(512, 5)); },
      [] { return RequestBody::tracks(Bytes(256, 6), Bytes(256, 7)); },
  };
  for (const auto& body : bodies) {
    service().reset();
    sign_in_items();
    // 3 s against the 1000 ms stall window set above, so a stall rule still running after the body
    // is out would fail the request.
    service().script({{"path", "*"}, {"stall", 3}, {"status", 200}});
    auto got = api_request(client(), RequestMethod::Post, "api/v1/appointments/a/audio", body());
    EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.code());
    // One request: the upload must not be repeated while waiting.
    EXPECT_EQ(service().requests().size(), 1u);
  }
}

// Tokens holding CR, LF, DEL, other control bytes or a zero byte must stop the request before
// anything is sent and give offline; tab and space go through unchanged.
TEST_F(RequestTest, ForbiddenHeaderBytesSendNothing) {
  struct Case {
    std::string token;
    bool sent;
  } cases[] = {
      {"tok\nen", false}, {"tok\ren", false}, {"token\n", false},
      {"tok\x7f", false}, {"tok\x01", false}, {std::string("t\0k", 3), false},
      {"tok\ten", true},  {"tok en", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    service().reset();
    // A fresh store holding only a token, with no user item.
    credentials_ = std::make_shared<MemoryCredentialStore>();
    ASSERT_TRUE(credentials_->write("orvelline.session", "token", c.token).ok());
    service().script({{"path", "*"}, {"status", 200}});
    auto got =
        api_request(client(), RequestMethod::Get, "api/auth/get-session", RequestBody::empty());
    EXPECT_EQ(got.ok(), c.sent);
    if (!c.sent) EXPECT_EQ(got.code(), "offline");
    auto log = service().requests();
    // No recorded request shows nothing reached the wire.
    ASSERT_EQ(log.size(), c.sent ? 1u : 0u);
    if (c.sent) EXPECT_EQ(log[0].header("Authorization"), "Bearer " + c.token);
  }
}

// Eight threads each make 20 requests through one client; all 8 × 20 = 160 must succeed with a
// templates key.
TEST_F(RequestTest, ThreadsShareOneClient) {
  auto api = client();
  // Signs in to the demo account to get a token the service accepts for the requests below.
  auto signed_in = api_json(
      api, RequestMethod::Post, "api/auth/sign-in/email",
      RequestBody::json({{"email", StandIn::kDemoEmail}, {"password", StandIn::kDemoPassword}}));
  ASSERT_TRUE(signed_in.ok());
  ASSERT_TRUE(
      credentials_->write("orvelline.session", "token", signed_in->at("token").get<std::string>())
          .ok());

  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Captures by reference; api and good outlive the threads because they are joined before the
    // test ends.
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto got = api_json(api, RequestMethod::Get, "api/v1/templates", RequestBody::empty());
        // Errors and bodies without templates are not counted, so either lowers the total.
        if (got.ok() && got->contains("templates")) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, 160);
}

// Ids holding slashes, query and fragment marks, a space, percent escapes or a dot must arrive
// with the path exactly as endpoint::appointment_audio built it, under appointments and ending in
// audio.
TEST_F(RequestTest, ServiceIdsStayInTheirPathSegment) {
  sign_in_items();
  const std::string ids[] = {"../../../auth/sign-out", "a/b?c#d", "x y", "%2e%2e", "."};
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    service().reset();
    service().script({{"path", "*"}, {"status", 200}});
    const std::string path = endpoint::appointment_audio(id);
    ASSERT_TRUE(api_request(client(), RequestMethod::Post, path, RequestBody::bytes({1, 2})));
    auto log = service().requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].path, "/" + path);  // sent as built: not decoded, not folded
    EXPECT_TRUE(log[0].path.starts_with("/api/v1/appointments/"));
    EXPECT_TRUE(log[0].path.ends_with("/audio"));
  }
}

TEST_F(RequestTest, TheSystemProxyIsUsed) {
  // 127.0.0.2 is outside the tests' no_proxy list, so curl must go through the
  // proxy named in http_proxy; the stand-in plays the proxy and records the
  // absolute URL a proxy receives.
  const std::string target = "http://127.0.0.2:9";
  struct Case {
    std::string proxy;
    bool ok;
  } cases[] = {
      {service().url(), true},
      {"http://127.0.0.1:" + std::to_string(test::unused_loopback_port()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    service().reset();
    service().script({{"path", "*"}, {"status", 200}});
    // Set per case, before the client is built.
    ScopedEnv proxy("http_proxy", c.proxy);
    auto got =
        api_request(client(target), RequestMethod::Get, "api/v1/templates", RequestBody::empty());
    EXPECT_EQ(got.ok() ? "" : got.code(), c.ok ? "" : "offline");
    auto log = service().requests();
    ASSERT_EQ(log.size(), c.ok ? 1u : 0u);
    // A proxied request carries the absolute URL in its request line, which the service records as
    // the path.
    if (c.ok) EXPECT_EQ(log[0].path, target + "/api/v1/templates");
  }
}

TEST_F(RequestTest, TlsPeersAreVerified) {
  test::TempDir dir;
  const auto key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const int port = test::unused_loopback_port();
  // -www answers every request with 200, so a client that skipped verification
  // would succeed here.
  test::ChildProcess server({"openssl", "s_server", "-quiet", "-www", "-accept",
                             "127.0.0.1:" + std::to_string(port), "-cert", cert, "-key", key});
  // The request must not start before s_server listens.
  ASSERT_TRUE(test::wait_for_port(port, 5000));

  auto got = api_request(client("https://127.0.0.1:" + std::to_string(port)), RequestMethod::Get,
                         "api/v1/templates", RequestBody::empty());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.code(), "offline");
}

}  // namespace
}  // namespace orv
