// What the X server says about the XEmbed tray: whether one runs, and where
// a window sits; and the name it is told for the icon's window. Kept apart
// because Xlib's macros clash with the application's own names.
#pragma once

#include <optional>
#include <string_view>

#include "shell/tray/tray_view.h"

namespace orv {

bool xembed_tray_present();

// The window's rectangle on the screen in the X server's own, physical
// pixels; nothing when there is no such window.
std::optional<TrayRect> x11_window_rect(unsigned long window);

// Names the window (its WM_CLASS), which trays may use to sort or recognise
// icons; nothing happens when there is no such window.
void name_x11_window(unsigned long window, std::string_view name);

}  // namespace orv
