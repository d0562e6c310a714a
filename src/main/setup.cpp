/*
 * Runs start-up in a fixed order, taking each step from a StartupParts function and skipping any
 * step left empty. The visits folder and the service address are read first, and a failure in
 * either stops start-up before anything is built. The store is then opened and asked whether it is
 * locked, recovered only when it is not, purged of expired visits and counted for unsent ones.
 * Desk is registered in the shell's state before the tray and background steps, which find it
 * there. default_startup_parts fills the store and client steps around one shared credential
 * store, and app_startup_parts then applies every registered StartupExtension on top.
 */
#include "main/setup.h"

#include "api/client.h"
#include "api/session.h"
#include "main/desk.h"
#include "platform/credentials.h"
#include "shell/paths.h"
#include "store/expiry.h"
#include "store/recovery.h"
#include "store/visit_store.h"

namespace orv {

Status setup_app(App& app, const StartupParts& parts) {
  // 1. Not created here: the store creates visit folders as it writes them.
  Result<std::string> visits_dir =
      parts.visits_dir ? parts.visits_dir() : Result<std::string>(std::string());
  if (!visits_dir.ok()) return std::move(visits_dir).take_error();
  // 2-5.
  Result<std::string> base_url =
      parts.service_url ? parts.service_url() : Result<std::string>(std::string());
  if (!base_url.ok()) return std::move(base_url).take_error();
  // With no make_api step, Desk gets a null client; with no service_url step, the address passed
  // here is an empty string.
  std::shared_ptr<ApiClient> api = parts.make_api ? parts.make_api(app, *base_url) : nullptr;
  // 6.
  std::shared_ptr<VisitStore> store = parts.open_store ? parts.open_store(*visits_dir) : nullptr;
  // Counted as locked when there is no store or no vault_locked step, so the recovery below runs
  // only when vault_locked answered false.
  const bool locked = !store || !parts.vault_locked || parts.vault_locked(*store);
  // 8. With a temporary key, interrupted recordings wait for a run with the real one.
  const bool recovered =
      store && !locked && parts.recover_interrupted && parts.recover_interrupted(*store);
  // 9, 10.
  const std::uint64_t expired = store && parts.purge_expired ? parts.purge_expired(*store) : 0;
  const std::size_t unsent = store && parts.count_unsent ? parts.count_unsent(*store) : 0;
  // 7, 11. From here on every other part can reach Desk.
  app.state().manage(std::make_shared<Desk>(std::move(api), std::move(store), recovered, expired));
  // 12-16.
  if (parts.build_tray) {
    // A failed tray is returned after Desk is already registered, and none of the later background
    // steps start.
    if (Status tray = parts.build_tray(app); !tray.ok()) return tray;
  }
  if (parts.start_tray_indicator) parts.start_tray_indicator(app);
  // The sender starts only when at least one unsent visit was counted; with no store or no count
  // step the count is 0, so it never starts.
  if (unsent > 0 && parts.start_sender) parts.start_sender(app);
  if (parts.start_disk_probe) parts.start_disk_probe(app);
  if (parts.spawn_update_check) parts.spawn_update_check(app);
  return {};
}

StartupParts default_startup_parts() {
  StartupParts parts;
  parts.visits_dir = []() -> Result<std::string> {
    Result<std::string> dir = app_data_dir();
    if (!dir.ok()) return dir;
    return *dir + "/visits";
  };
  parts.service_url = service_base_url;
  // One credential store for the session items and the vault key.
  std::shared_ptr<CredentialStore> credentials = make_system_credential_store();
  // The credential store is captured by shared_ptr, so it lives as long as these steps do; the
  // session-ended callback holds `app` by reference, so the app must outlive the client.
  parts.make_api = [credentials](App& app, const std::string& base_url) {
    return std::make_shared<ApiClient>(
        make_api_client(credentials, base_url, [&app] { notify_session_ended(app); }));
  };
  parts.open_store = [credentials](const std::string& visits_dir) {
    return std::make_shared<VisitStore>(open_visit_store(visits_dir, *credentials));
  };
  parts.vault_locked = [](const VisitStore& store) { return store.vault_locked; };
  parts.recover_interrupted = [](const VisitStore& store) {
    return recover_interrupted_visits(store);
  };
  parts.purge_expired = [](const VisitStore& store) -> std::uint64_t {
    // No folder is spared from expiry at start-up.
    return purge_expired_visits(store, std::nullopt);
  };
  parts.count_unsent = [](const VisitStore& store) { return list_unsent_visits(store).size(); };
  // The tray, the sender, the disk probe and the update check are added by
  // their own parts.
  return parts;
}

namespace {
// A function-local static exists before the first StartupExtension constructor in any other
// translation unit pushes into it, whatever the order of static initialisation.
std::vector<void (*)(StartupParts&)>& startup_extensions() {
  static std::vector<void (*)(StartupParts&)> extensions;
  return extensions;
}
}  // namespace

StartupExtension::StartupExtension(void (*extend)(StartupParts&)) {
  startup_extensions().push_back(extend);
}

StartupParts app_startup_parts() {
  StartupParts parts = default_startup_parts();
  // Extensions run in the order they registered, after the defaults, so an extension sees the
  // default steps and can replace any of them.
  for (auto extend : startup_extensions()) extend(parts);
  return parts;
}

}  // namespace orv
