// The client's pure rules: codes, ids in paths, consent times, base URLs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/error.h"
#include "api/ids.h"
#include "api/registration.h"

namespace orv {
namespace {

// Server errors render as server_ plus the number for any value, 7 and 65535 included.
TEST(ErrorCode, EveryKind) {
  struct Case {
    ApiError error;
    const char* code;
  } cases[] = {
      {ApiError::signed_out(), "signed_out"}, {ApiError::no_clinic(), "no_clinic"},
      {ApiError::offline(), "offline"},       {ApiError::server(429), "server_429"},
      {ApiError::server(7), "server_7"},      {ApiError::server(65535), "server_65535"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_code(c.error), c.code);
}

// Retryable means exactly offline, exactly server_429, or anything starting with server_5 (so
// server_599x counts); other 4xx, server_42 and server_4290 do not, and the match is case
// sensitive.
TEST(Retryable, OnlyOfflineTooManyAndServerErrors) {
  struct Case {
    const char* code;
    bool retry;
  } cases[] = {
      {"offline", true},         {"server_429", true},
      {"server_500", true},      {"server_503", true},
      {"server_5", true},        {"server_599x", true},
      {"signed_out", false},     {"no_clinic", false},
      {"busy", false},           {"", false},
      {"Offline", false},        {"OFFLINE", false},
      {"server_428", false},     {"server_409", false},
      {"server_400", false},     {"server_42", false},
      {"server_4290", false},    {"server", false},
      {"nothing_unsent", false},
  };
  for (const auto& c : cases) EXPECT_EQ(retryable(c.code), c.retry) << c.code;
}

// Ids of 1 to 64 bytes from ASCII letters, digits, dash and underscore come back unchanged; any
// other id, empty or with a zero byte, fails with bad_id.
TEST(CheckId, LettersDigitsDashUnderscoreUpTo64Bytes) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"apt-2001_B", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"a/b", false},
      {"a b", false},
      {" a", false},
      {"a.b", false},
      {"..", false},
      {"a%2F", false},
      {"\xC3\xA9", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto got = check_id(c.id);
    EXPECT_EQ(got.ok(), c.ok) << c.id;
    if (got.ok())
      EXPECT_EQ(got.value(), c.id);
    else
      EXPECT_EQ(got.error(), "bad_id");
  }
}

// Builders percent-encode the id in upper-case hex so it stays one segment: slash, dot, question
// mark, hash and space are escaped, tilde is kept, bytes above 0x7F are escaped one by one, and an
// empty id leaves an empty segment.
TEST(Endpoints, IdsStayOneSegment) {
  struct Case {
    std::string path, want;
  } cases[] = {
      {endpoint::appointment("apt-1_A"), "api/v1/appointments/apt-1_A"},
      {endpoint::appointment_sign("x"), "api/v1/appointments/x/sign"},
      {endpoint::appointment_retry("x"), "api/v1/appointments/x/retry"},
      {endpoint::appointment_status("x"), "api/v1/appointments/x/status"},
      {endpoint::ask_answer("q-9"), "api/v1/ask/q-9"},
      // Ids the service sent go in as they are, but never as more than one segment.
      {endpoint::appointment_audio("a/../../b"),
       "api/v1/appointments/a%2F%2E%2E%2F%2E%2E%2Fb/audio"},
      {endpoint::appointment_status(".."), "api/v1/appointments/%2E%2E/status"},
      {endpoint::appointment_audio("a?b#c d"), "api/v1/appointments/a%3Fb%23c%20d/audio"},
      {endpoint::appointment_audio("\xC3\xA9~"), "api/v1/appointments/%C3%A9~/audio"},
      {endpoint::appointment_audio(""), "api/v1/appointments//audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.path, c.want);
}

// consent_time_text writes seconds since the Unix epoch as UTC text ending in Z; the cases cover
// leap days, a century year, the last second of a day and five-digit years.
TEST(ConsentTime, CivilDatesInUtc) {
  struct Case {
    std::uint64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1700000000, "2023-11-14T22:13:20Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {951868799, "2000-02-29T23:59:59Z"},
      {4102444800, "2100-01-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(consent_time_text(c.seconds), c.text) << c.seconds;
}

// Only trailing slashes go; a path such as /v2 stays.
TEST(BaseUrl, TrailingSlashesGo) {
  EXPECT_EQ(trim_base_url("https://api.example.com///"), "https://api.example.com");
  EXPECT_EQ(trim_base_url("https://api.example.com/v2/"), "https://api.example.com/v2");
  EXPECT_EQ(trim_base_url("https://api.example.com"), "https://api.example.com");
}

// The override must be https, or http to a loopback host: any 127 address, localhost or [::1].
// Names that merely begin like a loopback host are refused, and accepted values lose trailing
// slashes.
TEST(BaseUrl, TestOverrideIsHttpsOrLoopback) {
  struct Case {
    const char* env;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"http://127.0.0.1:8787/", "http://127.0.0.1:8787"},
      {"http://127.3.4.5:1", "http://127.3.4.5:1"},
      {"http://localhost:9", "http://localhost:9"},
      {"http://[::1]:9", "http://[::1]:9"},
      {"https://service.example.org//", "https://service.example.org"},
      {"http://example.org", nullptr},
      {"http://127.0.0.1.example.org", nullptr},
      {"http://localhost.example.org", nullptr},
      {"http://10.0.0.1", nullptr},
      {"ftp://127.0.0.1", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    ::setenv("ORVELLINE_SERVICE_URL", c.env, 1);
    auto got = service_base_url();
    EXPECT_EQ(got.ok(), c.want != nullptr) << c.env;
    if (got.ok() && c.want) EXPECT_EQ(got.value(), c.want);
  }
  ::unsetenv("ORVELLINE_SERVICE_URL");
  // With the variable unset, the built-in base must be https.
  auto built_in = service_base_url();
  ASSERT_TRUE(built_in.ok());
  EXPECT_TRUE(built_in.value().starts_with("https://"));
}

}  // namespace
}  // namespace orv
