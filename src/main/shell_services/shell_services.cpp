/*
 * Adapts Desk and the "orv" window to the narrow interfaces the tray, the indicator and the update
 * flow expect, and installs the start-up steps that build the tray and launch background work.
 * ShellServices is stored once in the app state, created on its first lookup; the tray step copies
 * the hooks into it, and the later steps read them from there. The indicator and the disk probe
 * run on detached threads and the update check runs on the runtime, each reaching Desk through the
 * app state, which setup_app fills before these steps run. Every read of the current recording
 * goes through Desk's locked slot.
 */
#include "main/shell_services/shell_services.h"

#include <thread>

#include "main/desk.h"
#include "main/disk_probe/disk_probe.h"
#include "main/quit.h"
#include "main/runtime.h"
#include "shell/tray/screen_monitors.h"

namespace orv {
namespace {

// The small window "orv" as the tray click drives it.
class OrvWindow final : public PopoverWindow {
 public:
  // Only a reference is held; each tray click builds a new wrapper, which lasts for that click.
  explicit OrvWindow(Window& w) : w_(w) {}
  std::optional<bool> is_visible() override { return w_.is_visible(); }
  void hide() override { w_.hide(); }
  std::optional<std::pair<int, int>> outer_size() override { return w_.outer_size(); }
  std::optional<WindowPosition> position() override {
    const auto at = w_.position();
    if (!at) return std::nullopt;
    return WindowPosition{at->first, at->second};
  }
  std::vector<MonitorArea> monitors() override { return screen_monitors(); }
  Status move_to(WindowPosition p) override {
    // A false from the window becomes the error "cannot move"; show and focus always report
    // success.
    if (!w_.move_to(p.x, p.y)) return fail("cannot move");
    return {};
  }
  Status show() override {
    w_.show();
    return {};
  }
  Status focus() override {
    w_.focus();
    return {};
  }

 private:
  Window& w_;
};

Status build_tray(App& app, ShellServices& services) {
  // Shared with the window-event hook, which records when "orv" hides on a
  // lost focus.
  if (!app.state().try_get<FocusLossHide>()) app.state().manage(std::make_shared<FocusLossHide>());
  // Both callbacks hold `app` and `services` by reference, so both must outlive the tray icon.
  auto tray = build_tray_icon({
      [&app](std::string_view id) {
        on_tray_menu_event(
            id, [&app] { show_main_window(app); }, [&app] { request_quit(app); });
      },
      [&app, &services](const TrayEvent& event) {
        // The window is looked up on each click; when "orv" does not exist, on_tray_click gets a
        // null window.
        Window* window = app.window("orv");
        std::optional<OrvWindow> orv;
        if (window != nullptr) orv.emplace(*window);
        on_tray_click(event, services.tray_slot, orv ? &*orv : nullptr,
                      app.state().get<FocusLossHide>());
      },
  });
  // On failure services.tray stays empty, and start_tray_indicator then returns without starting a
  // thread.
  if (!tray) return std::move(tray).take_error();
  services.tray = std::move(*tray);
  // Nothing is torn down at exit, so the icon's files are removed here.
  app.at_exit([&services] { services.tray->remove_icon_files(); });
  return {};
}

}  // namespace

ShellServices& shell_services(App& app) {
  if (auto existing = app.state().try_get<ShellServices>()) return *existing;
  app.state().manage(std::make_shared<ShellServices>());
  return app.state().get<ShellServices>();
}

// Protected maps to true and not protected to false; undetermined falls through to an empty value.
std::optional<bool> desk_disk_state(DiskEncryption e) {
  switch (e) {
    case DiskEncryption::kProtected:
      return true;
    case DiskEncryption::kNotProtected:
      return false;
    case DiskEncryption::kUndetermined:
      break;
  }
  return std::nullopt;
}

bool DeskUpdateHost::is_idle_for_update() {
  auto recording = desk_.current_recording.lock();
  // Busy while a recording exists or is starting; the slot lock stays held through the unsent
  // count below.
  if (recording->has_value() || desk_.starting_recording.load()) return false;
  // The unsent visits are read while the recording lock is held, so no
  // recording can start and finish in between.
  const std::size_t unsent =
      desk_.store && hooks_.count_unsent ? hooks_.count_unsent(*desk_.store) : 0;
  // With no store or no count hook the count is 0, so idleness then depends only on the recording
  // state.
  return unsent == 0;
}

std::optional<UpdateOffer> DeskUpdateHost::available_update() {
  auto slot = desk_.available_update.lock();
  if (!slot->has_value()) return std::nullopt;
  // The offer is rebuilt from the stored version, URL and signature; its two remaining fields are
  // left empty.
  return UpdateOffer{(*slot)->version, (*slot)->url, (*slot)->signature, std::nullopt,
                     std::nullopt};
}

void DeskUpdateHost::set_available_update(UpdateOffer offer) {
  auto slot = desk_.available_update.lock();
  *slot =
      AvailableUpdate{std::move(offer.version), std::move(offer.url), std::move(offer.signature)};
}

bool DeskUpdateHost::exchange_updating(bool value) {
  return desk_.updating.exchange(value);
}

std::function<void()> DeskIndicator::take_recording_at_limit() {
  // Without a way to finish it, a recording is left where it is rather
  // than taken out and lost.
  if (!hooks_.auto_stop) return {};
  // The record is move-only; a shared cell carries it into the task.
  std::shared_ptr<CurrentRecording> taken;
  {
    auto slot = desk_.current_recording.lock();
    if (slot->has_value() && (*slot)->stats && (*slot)->stats->limit_reached.load()) {
      // The record is moved out and the slot reset under the lock, so every later reader sees no
      // current recording.
      taken = std::make_shared<CurrentRecording>(std::move(**slot));
      slot->reset();
    }
  }
  if (!taken) return {};
  // Calling the returned function only spawns the stop on the runtime; `app` is captured by
  // reference, so it must outlive that task.
  return [&app = app_, stop = hooks_.auto_stop, taken] {
    Runtime::get().spawn([&app, stop, taken] { stop(app, std::move(*taken)); });
  };
}

std::optional<std::string> DeskIndicator::current_visit_folder() {
  auto slot = desk_.current_recording.lock();
  if (!slot->has_value()) return std::nullopt;
  return (*slot)->visit_id;
}

std::uint64_t DeskIndicator::purge_expired_visits(const std::optional<std::string>& excluded) {
  if (!desk_.store || !hooks_.purge_expired_except) return 0;
  return hooks_.purge_expired_except(*desk_.store, excluded);
}

void DeskIndicator::add_expired(std::uint64_t count) {
  // Adds to the running total: 3 then 2 gives 5.
  desk_.expired_count.fetch_add(count);
}

bool DeskIndicator::recording_current() {
  return desk_.current_recording.lock()->has_value();
}

void add_shell_services(StartupParts& parts, ShellServiceHooks hooks) {
  parts.build_tray = [hooks](App& app) -> Status {
    ShellServices& services = shell_services(app);
    // The hooks reach ShellServices only here, so the indicator, disk probe and update check see
    // them only after this step has run.
    services.hooks = hooks;
    return build_tray(app, services);
  };
  parts.start_tray_indicator = [](App& app) {
    ShellServices& services = shell_services(app);
    if (!services.tray) return;
    // The detached thread keeps references to `app` and `services` for the rest of the process.
    std::thread([&app, &services] {
      DeskIndicator desk(app, app.state().get<Desk>(), services.hooks);
      run_tray_indicator(desk, *services.tray, app);
    }).detach();
  };
  parts.start_disk_probe = [](App& app) {
    ShellServices& services = shell_services(app);
    std::thread([&app, &services] {
      // Stays undetermined when there is no visits_dir hook, the folder cannot be read or the
      // probe never calls back, and Desk then stores an empty state.
      DiskEncryption state = DiskEncryption::kUndetermined;
      if (services.hooks.visits_dir) {
        if (auto dir = services.hooks.visits_dir()) {
          probe_disk_encryption(*dir, [&](DiskEncryption e) { state = e; });
        }
      }
      *app.state().get<Desk>().disk_encryption.lock() = desk_disk_state(state);
    }).detach();
  };
  parts.spawn_update_check = [](App& app) {
    Runtime::get().spawn([&app] {
      // The host is built inside the task and reads the hooks from ShellServices by reference.
      DeskUpdateHost host(app.state().get<Desk>(), shell_services(app).hooks);
      check_for_update(updater_config_from_build(), host, app);
    });
  };
}

}  // namespace orv
