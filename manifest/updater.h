// Settings of the self-updater: one feed on the maker's web site, the key
// that verifies every package, and the install mode.
#pragma once

#include <string>
#include <string_view>

#include "manifest/build_settings.h"

namespace orv::manifest {

// The feed URL: the site setting followed by "/download/latest.json".
inline std::string update_endpoint() {
  std::string site(kSiteUrl);
  while (!site.empty() && site.back() == '/') site.pop_back();
  return site + "/download/latest.json";
}

inline constexpr std::string_view kUpdatePubkey = kUpdatePublicKey;
// On Linux the package manager has no passive mode; the value is kept so the
// update check reads the same settings on every platform.
inline constexpr std::string_view kInstallMode = "passive";

}  // namespace orv::manifest
