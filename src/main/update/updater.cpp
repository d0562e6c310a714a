/*
 * Turns the build's manifest constants into an UpdaterConfig, and an Updater built from it reads
 * the feed over https or, for an offer, downloads the package, checks its minisign signature
 * against the parsed key and hands those same bytes to the Installer. The constructor is private,
 * so build must succeed before check or download_and_install can be called.
 */
#include "main/update/updater.h"

#include <stdlib.h>

#include "main/update/https_get.h"
#include "manifest/identity.h"
#include "manifest/updater.h"

namespace orv {
namespace {

// 1u << 20 is 1,048,576 bytes, the most the feed answer may be; packages get the far larger
// kPackageLimit.
constexpr std::size_t kFeedLimit = 1u << 20;

}  // namespace

UpdaterConfig updater_config_from_build() {
  UpdaterConfig config{manifest::update_endpoint(), std::string(manifest::kUpdatePubkey),
                       std::string(manifest::kVersion), std::string(update_target())};
#if defined(ORVELLINE_TEST_HOOKS)
  // A test build reaches only the feed it is given: never the maker's site.
  const char* url = std::getenv("ORVELLINE_UPDATE_URL");
  // An unset variable leaves feed_url empty, which build then refuses as not https.
  config.feed_url = url != nullptr ? url : "";
  if (const char* key = std::getenv("ORVELLINE_UPDATE_PUBKEY"); key != nullptr && *key != '\0')
    config.public_key = key;
#endif
  return config;
}

Result<Updater> Updater::build(const UpdaterConfig& config) {
  // Checked before the key, so a bad address fails even with a good key.
  if (!config.feed_url.starts_with("https://")) return fail("update feed is not https");
  auto key = parse_minisign_key(config.public_key);
  if (!key) return std::move(key).take_error();
  return Updater(config, *key);
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  auto answer = https_get(config_.feed_url, update_transfer_limits(kFeedLimit));
  if (!answer) return std::move(answer).take_error();
  // The downloaded bytes are read as text in place, without a copy.
  const std::string_view body(reinterpret_cast<const char*>(answer->body.data()),
                              answer->body.size());
  return read_feed(answer->status, body, config_.running_version, config_.target);
}

Status Updater::download_and_install(const UpdateOffer& offer, Installer& installer) const {
  // Refused before any download starts.
  if (offer.signature.empty()) return fail("the update carries no signature");
  auto answer = https_get(offer.url, update_transfer_limits(kPackageLimit));
  if (!answer) return std::move(answer).take_error();
  // Any status but 200 fails, e.g. 404 gives "package answered 404".
  if (answer->status != 200) return fail("package answered " + std::to_string(answer->status));
  // Checked here as well, so a broken package never asks for a password.
  if (Status ok = verify_minisign(answer->body, offer.signature, key_); !ok) return ok;
  return installer.install(answer->body, offer.signature);
}

}  // namespace orv
