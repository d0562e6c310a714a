#include "shell/tray/tray_click.h"

namespace orv {

void on_tray_click(const TrayEvent& event, TraySlot& slot, PopoverWindow* orv,
                   FocusLossHide& focus_hide) {
  if (event.kind == TrayEventKind::kDoubleClick) return;
  // An event that cannot tell where the icon is empties the slot: the
  // window is then shown where it is (kept on screen), not at a place made
  // up from nothing.
  slot.store(event.rect);
  if (event.kind != TrayEventKind::kClick || event.button != MouseButton::kLeft || !event.released)
    return;
  if (orv == nullptr) return;
  if (orv->is_visible().value_or(false)) {
    orv->hide();
    return;
  }
  // The press of this click took the focus and so hid the window already.
  if (focus_hide.take_closing_click()) return;
  // Each step is tried even when the one before failed: a window shown where
  // it was is better than none.
  if (const auto size = orv->outer_size()) {
    if (const auto at =
            orv_position(slot.get(), orv->position(), size->first, size->second, orv->monitors()))
      (void)orv->move_to(*at);
  }
  (void)orv->show();
  (void)orv->focus();
}

void on_tray_menu_event(std::string_view id, const std::function<void()>& show_main_window,
                        const std::function<void()>& request_quit) {
  if (id == kTrayMenuOpen) {
    show_main_window();
  } else if (id == kTrayMenuQuit) {
    request_quit();
  }
}

}  // namespace orv
