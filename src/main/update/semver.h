// Semantic versions, compared by their precedence (build metadata ignored),
// so that only a truly newer release counts as an update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release
};

// Strict "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nullopt for anything else.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0 or >0 as `a` has lower, equal or higher precedence than `b`.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace orv
