#include "main/update/update_flow.h"

namespace orv {

void check_for_update(const UpdaterConfig& config, UpdateHost& host, EventSink& events) {
  auto updater = Updater::build(config);
  if (!updater) return;
  auto found = updater->check();
  if (!found || !*found) return;
  const std::string version = (*found)->version;
  host.set_available_update(std::move(**found));
  events.emit("update", version);
}

Result<nlohmann::json> install_update(const UpdaterConfig& config, UpdateHost& host,
                                      Installer& installer,
                                      const std::function<Status()>& restart) {
  if (!host.is_idle_for_update()) return fail(std::string(kFinishVisitFirst));
  auto offer = host.available_update();
  if (!offer) return fail("no_update");
  if (host.exchange_updating(true)) return nlohmann::json(nullptr);

  // A recording may have started between the idle check and the swap; once
  // the flag is set no new one can, so one more look settles it.
  if (!host.is_idle_for_update()) {
    host.exchange_updating(false);
    return fail(std::string(kFinishVisitFirst));
  }

  auto updater = Updater::build(config);
  const Status installed =
      updater ? updater->download_and_install(*offer, installer) : Status(fail("no updater"));
  if (!installed) {
    host.exchange_updating(false);
    // Trying again cannot help a copy that users may change, or one that is
    // not the package's: say so instead.
    if (installed.error() == kProgramNotRootOnly || installed.error() == kProgramNotFromPackage)
      return fail(std::string(kUpdateNeedsPackagedCopy));
    return fail(std::string(kUpdateDownloadFailed));
  }
  if (!host.is_idle_for_update()) {
    host.exchange_updating(false);
    return fail(std::string(kFinishVisitFirst));
  }
  // Returns only when the new program could not be started; the old one
  // then keeps running and recordings may start again.
  (void)restart();
  host.exchange_updating(false);
  return nlohmann::json(nullptr);
}

}  // namespace orv
