// The application shell's services wired into start-up and the command
// table: the tray and its indicator, the disk-encryption probe, the update
// check and installation, the clipboard and link commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "main/current_recording.h"
#include "main/setup.h"
#include "main/tray_indicator/tray_indicator.h"
#include "main/update/update_flow.h"
#include "manifest/identity.h"
#include "platform/disk_encryption.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "shell/tray/tray_icon.h"

namespace orv {

struct Desk;

// Steps of other parts of the program that these services call; an empty
// one is skipped as the Part's stand-in allows (see each use).
struct ShellServiceHooks {
  // Finishes a recording taken out of Desk at its length limit.
  std::function<void(App&, CurrentRecording)> auto_stop;
  // Deletes expired unsent visits, sparing the named folder.
  std::function<std::uint64_t(const VisitStore&, const std::optional<std::string>& excluded)>
      purge_expired_except;
  // The number of unsent visits (folders whose "visit.sealed" exists and
  // whose "visit.meta" reads).
  std::function<std::size_t(const VisitStore&)> count_unsent;
  // The visits folder, for the disk-encryption probe.
  std::function<Result<std::string>()> visits_dir;
};

// Registered in the shell's state by the tray step of start-up.
struct ShellServices {
  ShellServiceHooks hooks;
  std::unique_ptr<Opener> opener = make_system_opener();
  std::unique_ptr<Installer> installer = make_system_installer(std::string(manifest::kPackageName));
  TraySlot tray_slot;
  std::unique_ptr<TrayIcon> tray;
};

// Fills the tray, indicator, disk-probe and update-check steps of `parts`.
void add_shell_services(StartupParts& parts, ShellServiceHooks hooks);

// The services' state; registered on first use.
ShellServices& shell_services(App& app);

// Desk seen through the update flow's narrow view.
class DeskUpdateHost final : public UpdateHost {
 public:
  DeskUpdateHost(Desk& desk, const ShellServiceHooks& hooks) : desk_(desk), hooks_(hooks) {}
  bool is_idle_for_update() override;
  std::optional<UpdateOffer> available_update() override;
  void set_available_update(UpdateOffer offer) override;
  bool exchange_updating(bool value) override;

 private:
  Desk& desk_;
  const ShellServiceHooks& hooks_;
};

// Desk seen through the tray indicator's narrow view.
class DeskIndicator final : public IndicatorDesk {
 public:
  DeskIndicator(App& app, Desk& desk, const ShellServiceHooks& hooks)
      : app_(app), desk_(desk), hooks_(hooks) {}
  std::function<void()> take_recording_at_limit() override;
  std::optional<std::string> current_visit_folder() override;
  std::uint64_t purge_expired_visits(const std::optional<std::string>& excluded) override;
  void add_expired(std::uint64_t count) override;
  bool recording_current() override;

 private:
  App& app_;
  Desk& desk_;
  const ShellServiceHooks& hooks_;
};

// The disk-encryption state as Desk keeps it: empty while not determined.
std::optional<bool> desk_disk_state(DiskEncryption e);

}  // namespace orv
