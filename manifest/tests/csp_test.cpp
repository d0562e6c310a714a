/*
 * Tests the parsing of the configured policy and how page_policy adds 'self' and the digests to
 * "script-src", including how spacing and empty segments are normalized.
 */
#include "manifest/csp.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace orv::manifest {
namespace {

// Turns a policy into a name-to-sources map so comparisons ignore directive order, and fails the
// test when a directive name appears twice.
std::map<std::string, std::vector<std::string>> as_map(std::string_view policy) {
  std::map<std::string, std::vector<std::string>> out;
  for (Directive& d : parse_policy(policy)) {
    EXPECT_FALSE(out.contains(d.name)) << "directive twice: " << d.name;
    out[d.name] = std::move(d.sources);
  }
  return out;
}

TEST(Csp, ConfiguredPolicyHasNineDirectivesAndNoScriptDirective) {
  // Pinning the length and the missing trailing ";" means any edit to the policy text must update
  // this test.
  EXPECT_EQ(kConfiguredPolicy.size(), 201u);
  EXPECT_FALSE(kConfiguredPolicy.ends_with(";"));
  const auto m = as_map(kConfiguredPolicy);
  const std::map<std::string, std::vector<std::string>> expected{
      {"default-src", {"'self'"}},
      {"style-src", {"'self'"}},
      {"font-src", {"'self'"}},
      {"img-src", {"'self'", "data:"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'none'"}},
      {"form-action", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
  };
  EXPECT_EQ(m, expected);
}

TEST(Csp, PagePolicyAddsSelfAndDigestsInOrder) {
  // Digest-shaped strings: "'sha256-", 43 letters and "='" give 8 + 43 + 2 = 53 characters.
  const std::string rules = "'sha256-" + std::string(43, 'A') + "='";
  const std::string app = "'sha256-" + std::string(43, 'B') + "='";
  ASSERT_EQ(rules.size(), 53u);
  const std::string_view digests[] = {rules, app};
  const std::string policy = page_policy(kConfiguredPolicy, digests);
  auto m = as_map(policy);
  EXPECT_EQ(m["script-src"], (std::vector<std::string>{"'self'", rules, app}));
  EXPECT_EQ(m["style-src"], (std::vector<std::string>{"'self'"}));
  // Nine configured directives plus the added "script-src".
  EXPECT_EQ(m.size(), 10u);
  // Written back with single blanks and "; " between directives.
  EXPECT_EQ(policy.find("  "), std::string::npos);
  EXPECT_EQ(policy.find(";;"), std::string::npos);
  // The new directive is written last, after "; ", with 'self' before the digests.
  EXPECT_NE(policy.find("; script-src 'self' " + rules + " " + app), std::string::npos);
}

TEST(Csp, ScriptDirectiveCases) {
  struct Case {
    std::string_view configured;
    std::vector<std::string_view> digests;
    std::string want;
  };
  // The last row shows runs of blanks collapsing, the empty segment between ";;" dropped and
  // trailing blanks removed; with no digests nothing else changes.
  const Case cases[] = {
      {"default-src 'self'", {}, "default-src 'self'"},
      {"default-src 'self'", {"'sha256-x'"}, "default-src 'self'; script-src 'self' 'sha256-x'"},
      {"script-src 'self' blob:", {"'a'", "'b'"}, "script-src 'self' blob: 'a' 'b'"},
      {"script-src blob:", {"'a'"}, "script-src blob: 'self' 'a'"},
      {"  img-src   'self'  data: ;; object-src 'none' ",
       {},
       "img-src 'self' data:; object-src 'none'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(page_policy(c.configured, c.digests), c.want) << c.configured;
  }
}

}  // namespace
}  // namespace orv::manifest
