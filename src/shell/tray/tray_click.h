// What a click on the tray icon does: remember where the icon is and toggle
// the small window "orv" next to it. Toolkit-free so it is tested directly.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/tray/focus_loss_hide.h"
#include "shell/tray/orv_placement.h"
#include "shell/tray/tray_view.h"

namespace orv {

enum class TrayEventKind { kClick, kDoubleClick, kEnter, kMove, kLeave };
enum class MouseButton { kLeft, kMiddle, kRight };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::kClick;
  MouseButton button = MouseButton::kLeft;
  bool released = false;
  std::optional<TrayRect> rect;  // nothing when the host cannot tell where the icon is
};

// The window positioner's last known tray rectangle.
class TraySlot {
 public:
  void store(const std::optional<TrayRect>& rect) {
    std::lock_guard lock(mu_);
    rect_ = rect;
  }
  std::optional<TrayRect> get() const {
    std::lock_guard lock(mu_);
    return rect_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<TrayRect> rect_;
};

class PopoverWindow {
 public:
  virtual ~PopoverWindow() = default;
  virtual std::optional<bool> is_visible() = 0;  // nullopt: cannot be read
  virtual void hide() = 0;
  virtual std::optional<std::pair<int, int>> outer_size() = 0;
  virtual std::optional<WindowPosition> position() = 0;  // nullopt: cannot be read
  virtual std::vector<MonitorArea> monitors() = 0;       // the screen it may go on
  virtual Status move_to(WindowPosition position) = 0;
  virtual Status show() = 0;
  virtual Status focus() = 0;
};

// `orv` is null when the window does not exist. `focus_hide` tells whether a
// lost focus has just hidden it.
void on_tray_click(const TrayEvent& event, TraySlot& slot, PopoverWindow* orv,
                   FocusLossHide& focus_hide);

// "open" shows the main window, "quit" asks to quit; other ids do nothing.
void on_tray_menu_event(std::string_view id, const std::function<void()>& show_main_window,
                        const std::function<void()>& request_quit);

}  // namespace orv
