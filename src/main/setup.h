// Start-up: setup_app builds Desk step by step, registers it with the shell
// and starts everything that runs in the background.
//
// Each step that belongs to another part of the program is a function in
// StartupParts, so the order can be tested with stand-ins and each part is
// wired in one place (default_startup_parts) as it lands. A part left empty
// is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/app.h"

namespace orv {

struct ApiClient;
struct VisitStore;

struct StartupParts {
  // 1. The visits folder: the app's data folder joined with "visits".
  std::function<Result<std::string>()> visits_dir;
  // 2. The service origin of the build with every trailing "/" removed.
  std::function<Result<std::string>()> service_url;
  // 3-5. The service client with its session-lost callback bound to `app`.
  std::function<std::shared_ptr<ApiClient>(App& app, const std::string& base_url)> make_api;
  // 6. The visit store with the vault key read or created (never fails).
  std::function<std::shared_ptr<VisitStore>(const std::string& visits_dir)> open_store;
  std::function<bool(const VisitStore&)> vault_locked;
  // 8. Recovery of every folder holding "recording.wav"; true when at least
  // one visit was recovered.
  std::function<bool(const VisitStore&)> recover_interrupted;
  // 9. Expiry; returns the number of visits deleted.
  std::function<std::uint64_t(const VisitStore&)> purge_expired;
  // 10. The number of unsent visits.
  std::function<std::size_t(const VisitStore&)> count_unsent;
  // 12-16. Publishing and background work.
  std::function<Status(App&)> build_tray;
  std::function<void(App&)> start_tray_indicator;
  std::function<void(App&)> start_sender;
  std::function<void(App&)> start_disk_probe;
  std::function<void(App&)> spawn_update_check;
};

// The parts of this build.
StartupParts default_startup_parts();

// Parts that live in libraries linked whole into the app (like the command
// families) add their steps at start with a static StartupExtension; the
// app runs with the default parts and then every extension, in link order.
class StartupExtension {
 public:
  explicit StartupExtension(void (*extend)(StartupParts&));
};
StartupParts app_startup_parts();

Status setup_app(App& app, const StartupParts& parts);

}  // namespace orv
