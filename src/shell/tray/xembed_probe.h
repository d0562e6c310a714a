// Whether an XEmbed system tray manager runs on the default display. Kept
// apart because Xlib's macros clash with the application's own names.
#pragma once

namespace orv {

bool xembed_tray_present();

}  // namespace orv
