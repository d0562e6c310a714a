/*
 * Copies each GDK monitor's geometry, work area and integer scale factor into MonitorArea values,
 * still in logical pixels; orv_position multiplies them by the scale to reach physical pixels.
 */
#include "shell/tray/screen_monitors.h"

#include <gdk/gdk.h>

namespace orv {

std::vector<MonitorArea> screen_monitors() {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // A null monitor is skipped, so the result can hold fewer entries than the count.
    if (monitor == nullptr) continue;
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    out.push_back({{geometry.x, geometry.y, geometry.width, geometry.height},
                   {work_area.x, work_area.y, work_area.width, work_area.height},
                   gdk_monitor_get_scale_factor(monitor)});
  }
  return out;
}

}  // namespace orv
