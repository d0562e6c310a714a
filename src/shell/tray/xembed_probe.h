// What the X server says about the XEmbed tray: whether one runs, and where
// a window sits. Kept apart because Xlib's macros clash with the
// application's own names.
#pragma once

#include <optional>

#include "shell/tray/tray_view.h"

namespace orv {

bool xembed_tray_present();

// The window's rectangle on the screen in the X server's own, physical
// pixels; nothing when there is no such window.
std::optional<TrayRect> x11_window_rect(unsigned long window);

}  // namespace orv
