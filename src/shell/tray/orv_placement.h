// Where the small window "orv" opens: centred over the tray icon, above it or
// below it, and always wholly inside the usable part of one monitor. Some
// window managers leave a window where a program puts it, and a tray at the
// right end of a bottom panel would otherwise push a third of it off screen.
// Positions and sizes are in the screen's physical pixels; only the monitors
// come in the toolkit's logical ones.
#pragma once

#include <optional>
#include <span>

#include "shell/tray/tray_view.h"

namespace orv {

// One monitor as the toolkit reports it, in its logical pixels: the whole
// monitor, the part that panels leave free, and how many physical pixels
// make one logical pixel.
struct MonitorArea {
  ScreenRect geometry;
  ScreenRect work_area;
  int scale = 1;
};

// Centred over the icon, above it, or below it when above would leave the
// screen's top. Nothing without a rectangle.
std::optional<WindowPosition> tray_centre_position(const std::optional<TrayRect>& tray,
                                                   int window_width, int window_height);

// Where "orv" goes: next to the icon when its rectangle is known, else where
// the window already is (`current`), in both cases held inside the work area
// of the monitor there. Nothing when there is neither a rectangle nor a
// current position, or no monitor.
std::optional<WindowPosition> orv_position(const std::optional<TrayRect>& tray,
                                           const std::optional<WindowPosition>& current,
                                           int window_width, int window_height,
                                           std::span<const MonitorArea> monitors);

}  // namespace orv
