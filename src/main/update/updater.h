// The self-updater: reads the feed, downloads the offered package, verifies
// its minisign signature and hands exactly the verified bytes to the
// installer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.h"
#include "main/update/feed.h"
#include "main/update/minisign.h"
#include "platform/installer.h"

namespace orv {

// The largest package the updater downloads and the install step accepts.
inline constexpr std::size_t kPackageLimit = 512u << 20;

struct UpdaterConfig {
  std::string feed_url;
  std::string public_key;
  std::string running_version;
  std::string target;
};

// The feed and key of the manifest; test builds may replace both from the
// environment (ORVELLINE_UPDATE_URL, ORVELLINE_UPDATE_PUBKEY), and without
// ORVELLINE_UPDATE_URL they have no feed at all, so the check ends silently.
UpdaterConfig updater_config_from_build();

class Updater {
 public:
  // Fails when the key does not read or the feed is not an https address.
  static Result<Updater> build(const UpdaterConfig& config);

  // The offered update when the feed names a newer version, else nullopt.
  Result<std::optional<UpdateOffer>> check() const;

  // Downloads, verifies and hands the verified bytes with their signature
  // to the installer, which checks them again where only root can reach.
  Status download_and_install(const UpdateOffer& offer, Installer& installer) const;

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  MinisignKey key_;
};

}  // namespace orv
