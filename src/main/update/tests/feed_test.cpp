/*
 * Tests read_feed against a running version of 1.0.0 and the linux-x86_64 target. It also tests
 * compare_semver with parse_semver, on an ordered list and on malformed strings. Each feed case is
 * a status and a body. It must either succeed, with or without an offer, or fail.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/update/feed.h"
#include "main/update/semver.h"

namespace orv {
namespace {

constexpr const char* kTarget = "linux-x86_64";

struct Want {
  std::string version, url, signature;
};

TEST(UpdateFeed, OffersOnlyNewerVersions) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    std::optional<Want> want;  // nullopt: nothing offered
  };
  // The package fields shared by most cases, spliced in after the version.
  const std::string pkg = R"("url":"https://example.org/p.deb","signature":"SIG")";
  // Build metadata is ignored in the comparison, so 1.0.0+build.7 equals the running version,
  // while 1.0.0-rc.1 ranks below it. When both the top level and the target's entry carry a
  // package, the target's wins. An entry for another target alone leaves the top level in use.
  const std::vector<Case> cases = {
      {"no content", 204, "", std::nullopt},
      {"older", 200, R"({"version":"0.9.9",)" + pkg + "}", std::nullopt},
      {"same", 200, R"({"version":"1.0.0",)" + pkg + "}", std::nullopt},
      {"same with build metadata", 200, R"({"version":"1.0.0+build.7",)" + pkg + "}", std::nullopt},
      {"pre-release of the running version", 200, R"({"version":"1.0.0-rc.1",)" + pkg + "}",
       std::nullopt},
      {"newer patch", 200, R"({"version":"1.0.1",)" + pkg + "}",
       Want{"1.0.1", "https://example.org/p.deb", "SIG"}},
      {"newer pre-release", 200, R"({"version":"1.1.0-beta.2",)" + pkg + "}",
       Want{"1.1.0-beta.2", "https://example.org/p.deb", "SIG"}},
      {"newer major, numerically", 200, R"({"version":"10.0.0",)" + pkg + "}",
       Want{"10.0.0", "https://example.org/p.deb", "SIG"}},
      {"target entry wins over the top level", 200,
       R"({"version":"1.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" + pkg +
           R"(,"platforms":{"windows-x86_64":{"url":"https://example.org/w.msi","signature":"W"},)"
           R"("linux-x86_64":{"url":"https://example.org/l.deb","signature":"L"}}})",
       Want{"1.2.0", "https://example.org/l.deb", "L"}},
      {"other targets only: top level", 200,
       R"({"version":"1.2.0",)" + pkg +
           R"(,"platforms":{"windows-x86_64":{"url":"https://example.org/w.msi","signature":"W"}}})",
       Want{"1.2.0", "https://example.org/p.deb", "SIG"}},
      {"no signature is carried as empty", 200,
       R"({"version":"1.2.0","url":"https://example.org/p.deb"})",
       Want{"1.2.0", "https://example.org/p.deb", ""}},
  };
  for (const auto& c : cases) {
    auto got = read_feed(c.status, c.body, "1.0.0", kTarget);
    // Every case here must succeed, whether or not it offers something.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    if (!c.want) {
      EXPECT_FALSE(got->has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << c.name;
    EXPECT_EQ((*got)->version, c.want->version) << c.name;
    EXPECT_EQ((*got)->url, c.want->url) << c.name;
    EXPECT_EQ((*got)->signature, c.want->signature) << c.name;
  }
}

TEST(UpdateFeed, MalformedAnswersFail) {
  struct Case {
    const char* name;
    long status;
    std::string body;
  };
  // 404 and 500 fail, since only 204 and 200 are accepted. The last case fails even though the top
  // level has a url, because the target's entry replaces the top level once it is present.
  const std::vector<Case> cases = {
      {"server error", 500, R"({"version":"2.0.0","url":"https://e/p"})"},
      {"not found", 404, ""},
      {"not JSON", 200, "<html>"},
      {"array", 200, "[]"},
      {"no version", 200, R"({"url":"https://e/p"})"},
      {"version not text", 200, R"({"version":2,"url":"https://e/p"})"},
      {"version with a v", 200, R"({"version":"v2.0.0","url":"https://e/p"})"},
      {"two-part version", 200, R"({"version":"2.0","url":"https://e/p"})"},
      {"leading zero", 200, R"({"version":"01.0.0","url":"https://e/p"})"},
      {"no package anywhere", 200, R"({"version":"2.0.0"})"},
      {"target entry without url", 200,
       R"({"version":"2.0.0","url":"https://e/p","platforms":{"linux-x86_64":{"signature":"S"}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(read_feed(c.status, c.body, "1.0.0", kTarget).ok()) << c.name;
  }
}

TEST(SemVer, OrdersByPrecedence) {
  // Each version ranks strictly below the next.
  const std::vector<std::string> order = {
      "0.9.9",         "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.0.1",
      "1.2.0",         "1.10.0",
      "2.0.0",         "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    const auto a = parse_semver(order[i]), b = parse_semver(order[i + 1]);
    ASSERT_TRUE(a && b) << order[i] << " / " << order[i + 1];
    EXPECT_LT(compare_semver(*a, *b), 0) << order[i] << " < " << order[i + 1];
    EXPECT_GT(compare_semver(*b, *a), 0) << order[i + 1] << " > " << order[i];
  }
  // Each breaks a rule: a wrong number of core parts, an empty pre-release or build, a leading
  // zero in a numeric pre-release, an empty identifier, non-digits in the core, and a major one
  // digit past 64 bits.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "1.0.0-", "1.0.0-01", "1.0.0+", "1..0",
                          "-1.0.0", "1.0.0-a..b", "1.0.x", "184467440737095516160.0.0"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

}  // namespace
}  // namespace orv
