#include "shell/tray/orv_placement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace orv {
namespace {

ScreenRect physical(const ScreenRect& logical, int scale) {
  const int s = std::max(1, scale);
  return {logical.x * s, logical.y * s, logical.width * s, logical.height * s};
}

// How far a point lies outside a rectangle, squared; 0 inside it.
std::int64_t distance_squared(const ScreenRect& r, int x, int y) {
  const std::int64_t dx = x < r.x ? r.x - x : x >= r.x + r.width ? x - (r.x + r.width - 1) : 0;
  const std::int64_t dy = y < r.y ? r.y - y : y >= r.y + r.height ? y - (r.y + r.height - 1) : 0;
  return dx * dx + dy * dy;
}

// The work area of the monitor that holds the point, or of the nearest one
// when none does (a point in the gap beside a shorter monitor).
std::optional<ScreenRect> work_area_at(std::span<const MonitorArea> monitors, int x, int y) {
  std::optional<ScreenRect> best;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (const MonitorArea& m : monitors) {
    const std::int64_t d = distance_squared(physical(m.geometry, m.scale), x, y);
    if (d < best_distance) {
      best_distance = d;
      best = physical(m.work_area, m.scale);
    }
  }
  return best;
}

// A window larger than the area keeps to the area's top-left corner.
int held_between(int at, int size, int start, int length) {
  return std::max(start, std::min(at, start + length - size));
}

}  // namespace

std::optional<WindowPosition> tray_centre_position(const std::optional<TrayRect>& tray,
                                                   int window_width, int window_height) {
  if (!tray) return std::nullopt;
  WindowPosition p;
  p.x = tray->x + tray->width / 2 - window_width / 2;
  p.y = tray->y - window_height;
  if (p.y < 0) p.y = tray->y + tray->height;
  return p;
}

std::optional<WindowPosition> orv_position(const std::optional<TrayRect>& tray,
                                           const std::optional<WindowPosition>& current,
                                           int window_width, int window_height,
                                           std::span<const MonitorArea> monitors) {
  std::optional<WindowPosition> at;
  int point_x = 0, point_y = 0;
  if (tray) {
    at = tray_centre_position(tray, window_width, window_height);
    point_x = tray->x + tray->width / 2;
    point_y = tray->y + tray->height / 2;
  } else if (current) {
    at = current;
    point_x = current->x + window_width / 2;
    point_y = current->y + window_height / 2;
  }
  if (!at) return std::nullopt;
  const std::optional<ScreenRect> area = work_area_at(monitors, point_x, point_y);
  if (!area) return std::nullopt;
  return WindowPosition{held_between(at->x, window_width, area->x, area->width),
                        held_between(at->y, window_height, area->y, area->height)};
}

}  // namespace orv
