#include "shell/tray/tray_click.h"

namespace orv {

std::optional<WindowPosition> tray_centre_position(const std::optional<TrayRect>& tray,
                                                   int window_width, int window_height) {
  if (!tray) return std::nullopt;
  WindowPosition p;
  p.x = tray->x + tray->width / 2 - window_width / 2;
  p.y = tray->y - window_height;
  if (p.y < 0) p.y = tray->y + tray->height;
  return p;
}

void on_tray_click(const TrayEvent& event, TraySlot& slot, PopoverWindow* orv) {
  if (event.kind == TrayEventKind::kDoubleClick) return;
  // An event that cannot tell where the icon is empties the slot: the
  // window is then shown where it is, not at a place made up from nothing.
  slot.store(event.rect);
  if (event.kind != TrayEventKind::kClick || event.button != MouseButton::kLeft || !event.released)
    return;
  if (orv == nullptr) return;
  if (orv->is_visible().value_or(false)) {
    orv->hide();
    return;
  }
  // Each step is tried even when the one before failed: a window shown where
  // it was is better than none.
  if (const auto size = orv->outer_size()) {
    if (const auto at = tray_centre_position(slot.get(), size->first, size->second))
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
