// The update check at start and the `install_update` command, over the few
// parts of the application state they use.
#pragma once

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/events.h"
#include "base/result.h"
#include "main/update/feed.h"
#include "main/update/updater.h"
#include "platform/installer.h"

namespace orv {

inline constexpr std::string_view kFinishVisitFirst =
    "Finish and send the visit first, then update.";
inline constexpr std::string_view kUpdateDownloadFailed =
    "The update didn't download. Check your connection and try again.";
inline constexpr std::string_view kUpdateNeedsPackagedCopy =
    "Updates install only into Orvelline installed from its package.";

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // No recording current or starting, and no unsent visit.
  virtual bool is_idle_for_update() = 0;
  // A copy of the stored update, taken under its lock.
  virtual std::optional<UpdateOffer> available_update() = 0;
  virtual void set_available_update(UpdateOffer offer) = 0;
  // Atomically sets or clears the installing flag; returns its old value.
  virtual bool exchange_updating(bool value) = 0;
};

// Once per start: a newer version is stored and announced with "update".
// Every failure is silent.
void check_for_update(const UpdaterConfig& config, UpdateHost& host, EventSink& events);

// The command body. `restart` starts the installed program; it returns only
// when that failed.
Result<nlohmann::json> install_update(const UpdaterConfig& config, UpdateHost& host,
                                      Installer& installer, const std::function<Status()>& restart);

}  // namespace orv
