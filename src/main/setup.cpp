#include "main/setup.h"

#include <cstdlib>
#include <filesystem>

#include "main/desk.h"
#include "manifest/build_settings.h"
#include "shell/paths.h"

namespace orv {

std::string trim_base_url(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

std::string configured_service_url() {
#if defined(ORVELLINE_TEST_HOOKS)
  if (const char* url = std::getenv("ORVELLINE_SERVICE_URL"); url != nullptr && *url != '\0')
    return url;
#endif
  return std::string(manifest::kServiceUrl);
}

Status setup_app(App& app, const StartupParts& parts) {
  // 1. Not created here: the store creates visit folders as it writes them.
  Result<std::string> visits_dir =
      parts.visits_dir ? parts.visits_dir() : Result<std::string>(std::string());
  if (!visits_dir.ok()) return std::move(visits_dir).take_error();
  // 2-5.
  const std::string base_url =
      trim_base_url(parts.service_url ? parts.service_url() : std::string());
  std::shared_ptr<ApiClient> api = parts.make_api ? parts.make_api(app, base_url) : nullptr;
  // 6.
  std::shared_ptr<VisitStore> store = parts.open_store ? parts.open_store(*visits_dir) : nullptr;
  const bool locked = !store || !parts.vault_locked || parts.vault_locked(*store);
  // 8. With a temporary key, interrupted recordings wait for a run with the real one.
  bool recovered = false;
  if (store && !locked && parts.list_visit_dirs && parts.recover_visit) {
    for (const std::string& dir : parts.list_visit_dirs(*store)) {
      std::error_code ec;
      if (!std::filesystem::exists(std::filesystem::path(dir) / "recording.wav", ec)) continue;
      if (parts.recover_visit(*store, dir)) recovered = true;
    }
  }
  // 9, 10.
  const std::uint64_t expired = store && parts.purge_expired ? parts.purge_expired(*store) : 0;
  const std::size_t unsent = store && parts.count_unsent ? parts.count_unsent(*store) : 0;
  // 7, 11. From here on every other part can reach Desk.
  app.state().manage(std::make_shared<Desk>(std::move(api), std::move(store), recovered, expired));
  // 12-16.
  if (parts.build_tray) {
    if (Status tray = parts.build_tray(app); !tray.ok()) return tray;
  }
  if (parts.start_tray_indicator) parts.start_tray_indicator(app);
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
  parts.service_url = configured_service_url;
  // The service client, the visit store, the tray, the sender, the disk probe
  // and the update check are wired here as their parts land.
  return parts;
}

namespace {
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
  for (auto extend : startup_extensions()) extend(parts);
  return parts;
}

}  // namespace orv
