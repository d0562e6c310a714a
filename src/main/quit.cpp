#include "main/quit.h"

#include "main/desk.h"
#include "manifest/windows.h"
#include "shell/tray/focus_loss_hide.h"

namespace orv {
namespace {

bool recording_is_current(Desk& desk) {
  return desk.current_recording.lock()->has_value();
}

void end_app(App& app, Desk* desk) {
  if (desk) desk->quitting.exchange(true);
  if (!app.request_exit(0)) app.exit_now(0);
}

}  // namespace

void on_window_event(App& app, Window& window, WindowEvent& event) {
  const bool is_main = window.label() == manifest::kMainLabel;
  const bool is_tray = window.label() == manifest::kTrayLabel;
  switch (event.kind) {
    case WindowEvent::Kind::kCloseRequested:
      // "orv" too: a destroyed popover could never be shown again this run.
      if (is_main || is_tray) {
        event.prevent_close();
        window.hide();
      }
      break;
    case WindowEvent::Kind::kFocusLost:
      // A window hidden by a tray click loses the focus too; only a window
      // still shown is hidden by the loss itself, and then a tray click
      // arriving right after is the one that took the focus.
      if (is_tray && window.is_visible()) {
        window.hide();
        if (auto focus_hide = app.state().try_get<FocusLossHide>()) focus_hide->record();
      }
      break;
    case WindowEvent::Kind::kFocusGained:
      break;
  }
}

void on_run_event(App& app, RunEvent& event) {
  if (event.kind != RunEvent::Kind::kExitRequested) return;
  std::shared_ptr<Desk> desk = app.state().try_get<Desk>();
  if (!desk) return;  // before start-up finished nothing can be recording
  if (!recording_is_current(*desk) || desk->quitting.load()) return;
  event.prevent_exit();
  request_quit(app);
}

void request_quit(App& app) {
  std::shared_ptr<Desk> desk = app.state().try_get<Desk>();
  if (desk && recording_is_current(*desk) && !desk->quitting.load()) {
    show_main_window(app);
    app.emit("confirm-quit", nullptr);
    return;
  }
  end_app(app, desk.get());
}

void quit_now(App& app) {
  end_app(app, app.state().try_get<Desk>().get());
}

void show_main_window(App& app) {
  if (Window* main = app.window(manifest::kMainLabel)) {
    main->show();
    main->unminimize();
    main->focus();
  }
  if (Window* tray = app.window(manifest::kTrayLabel)) tray->hide();
}

}  // namespace orv
