/*
 * Reads from the X server, through GDK's own Xlib display, whether an XEmbed tray runs and where a
 * window sits on the screen, and sets a window's class name. Each function gets that display from
 * x_display and gives up (false, nothing) when GDK is not on X11. Requests about a window run
 * inside a GDK error trap.
 */
#include "shell/tray/xembed_probe.h"

#include <gdk/gdkx.h>

#include <string>

namespace orv {
namespace {

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace

bool xembed_tray_present() {
  Display* x = x_display();
  if (x == nullptr) return false;
  // For screen 0 the name is "_NET_SYSTEM_TRAY_S0"; a tray exists exactly when that selection has
  // an owner.
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != None;
}

std::optional<TrayRect> x11_window_rect(unsigned long window) {
  Display* x = x_display();
  if (x == nullptr || window == None) return std::nullopt;
  // The tray may drop the window at any moment; its error must not end us.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  Window root = None, child = None;
  int at_x = 0, at_y = 0, root_x = 0, root_y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  // XGetGeometry gives the size, and translating the window's corner (0, 0) into root coordinates
  // gives its position on the screen.
  const bool known =
      XGetGeometry(x, window, &root, &at_x, &at_y, &width, &height, &border, &depth) != 0 &&
      XTranslateCoordinates(x, window, root, 0, 0, &root_x, &root_y, &child) != 0;
  const bool failed = gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0;
  if (!known || failed || width == 0 || height == 0) return std::nullopt;
  return TrayRect{root_x, root_y, static_cast<int>(width), static_cast<int>(height)};
}

void name_x11_window(unsigned long window, std::string_view name) {
  Display* x = x_display();
  if (x == nullptr || window == None) return;
  std::string text(name);
  // XClassHint takes non-const char pointers, so the name is copied first; the same text serves as
  // both instance and class.
  XClassHint hint{text.data(), text.data()};
  gdk_x11_display_error_trap_push(gdk_display_get_default());
  XSetClassHint(x, window, &hint);
  gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
}

}  // namespace orv
