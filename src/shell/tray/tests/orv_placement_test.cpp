/*
 * Table tests for tray_centre_position and orv_position, each case named in its failure message.
 * The expected positions follow from centring the window on the icon, moving it below when above
 * would pass the screen's top, and then holding it inside the work area of the monitor nearest the
 * chosen point, with monitors scaled from logical to physical pixels first.
 */
#include "shell/tray/orv_placement.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>
#include <vector>

namespace orv {

// Lets gtest print a WindowPosition as (x, y) in failure messages; it sits in namespace orv so
// that lookup by argument type finds it.
void PrintTo(const WindowPosition& p, std::ostream* os) {
  *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

TEST(TrayCentre, CentresOverTheIconOrBelowAtTheTop) {
  struct Case {
    const char* name;
    std::optional<TrayRect> tray;
    int w, h;
    std::optional<WindowPosition> want;
  };
  // For "bottom tray", x is 1200 + 24/2 - 380/2 = 1022 and y is 760 - 600 = 160. For "one pixel
  // short above", 599 - 600 = -1 is below zero, so y becomes 599 + 20 = 619. Odd sizes truncate:
  // 25/2 is 12 and 381/2 is 190.
  const std::vector<Case> cases = {
      {"bottom tray", TrayRect{1200, 760, 24, 24}, 380, 600, WindowPosition{1022, 160}},
      {"odd sizes truncate each half", TrayRect{100, 700, 25, 22}, 381, 601,
       WindowPosition{-78, 99}},
      {"exactly room above", TrayRect{500, 600, 20, 20}, 380, 600, WindowPosition{320, 0}},
      {"top tray opens below", TrayRect{1200, 0, 24, 24}, 380, 600, WindowPosition{1022, 24}},
      {"one pixel short above", TrayRect{500, 599, 20, 20}, 380, 600, WindowPosition{320, 619}},
      {"icon left of the screen edge", TrayRect{-10, 700, 20, 20}, 380, 600,
       WindowPosition{-190, 100}},
      {"no rectangle yet", std::nullopt, 380, 600, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tray_centre_position(c.tray, c.w, c.h), c.want) << c.name;
  }
}

// A 1280 x 800 monitor with a 28-pixel panel at the given edge.
MonitorArea monitor_with_panel(const char* edge) {
  const std::string_view e = edge;
  // Geometry and work area start equal; a bottom or top panel then takes 28 pixels, the left panel
  // 48, and any other edge leaves the whole monitor.
  MonitorArea m{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1};
  if (e == "bottom") m.work_area = {0, 0, 1280, 772};
  if (e == "top") m.work_area = {0, 28, 1280, 772};
  if (e == "left") m.work_area = {48, 0, 1232, 800};
  return m;
}

TEST(OrvPosition, LiesWhollyInsideTheWorkAreaOfTheIconsMonitor) {
  const MonitorArea bottom = monitor_with_panel("bottom"), top = monitor_with_panel("top"),
                    left = monitor_with_panel("left");
  // At scale 2 the toolkit reports logical pixels: this is 2560 x 1600.
  const MonitorArea bottom_at_2{{0, 0, 1280, 800}, {0, 0, 1280, 772}, 2};
  // Placed right of the first monitor, so its physical area covers x from 1280 to 3199.
  const MonitorArea wide{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1052}, 1};
  struct Case {
    const char* name;
    std::vector<MonitorArea> monitors;
    std::optional<TrayRect> tray;
    std::optional<WindowPosition> current;
    int w, h;
    std::optional<WindowPosition> want;
  };
  // For "right end of a bottom panel", the icon's centre is (1266, 786), giving (1076, 175), which
  // is held to x ≤ 1280 - 380 = 900 and y ≤ 772 - 600 = 172. For "a point on neither", the centre
  // (600, 1011) lies 212 below the left monitor (squared distance 44944) and 680 left of the wide
  // one (462400), so the left monitor wins and y = 400 is held down to 172.
  const std::vector<Case> cases = {
      {"right end of a bottom panel",
       {bottom},
       TrayRect{1255, 775, 22, 22},
       {},
       380,
       600,
       WindowPosition{900, 172}},
      {"left end of a bottom panel",
       {bottom},
       TrayRect{3, 775, 22, 22},
       {},
       380,
       600,
       WindowPosition{0, 172}},
      {"middle of a bottom panel",
       {bottom},
       TrayRect{629, 775, 22, 22},
       {},
       380,
       600,
       WindowPosition{450, 172}},
      {"right end of a top panel",
       {top},
       TrayRect{1255, 3, 22, 22},
       {},
       380,
       600,
       WindowPosition{900, 28}},
      {"left side panel", {left}, TrayRect{13, 700, 22, 22}, {}, 380, 600, WindowPosition{48, 100}},
      {"left side panel, icon near the top",
       {left},
       TrayRect{13, 40, 22, 22},
       {},
       380,
       600,
       WindowPosition{48, 62}},
      {"no position (Activate 0 0): where it was",
       {bottom},
       std::nullopt,
       WindowPosition{500, 100},
       380,
       600,
       WindowPosition{500, 100}},
      {"no position: where it was, held inside",
       {bottom},
       std::nullopt,
       WindowPosition{1100, 700},
       380,
       600,
       WindowPosition{900, 172}},
      {"no position: off the left and top",
       {top},
       std::nullopt,
       WindowPosition{-190, 0},
       380,
       600,
       WindowPosition{0, 28}},
      {"no position and none of its own",
       {bottom},
       std::nullopt,
       std::nullopt,
       380,
       600,
       std::nullopt},
      {"scale 2, right end of a bottom panel",
       {bottom_at_2},
       TrayRect{2510, 1550, 44, 44},
       {},
       760,
       1200,
       WindowPosition{1800, 344}},
      {"scale 2, left end",
       {bottom_at_2},
       TrayRect{6, 1550, 44, 44},
       {},
       760,
       1200,
       WindowPosition{0, 344}},
      {"two monitors, right end of the left one",
       {bottom, wide},
       TrayRect{1255, 775, 22, 22},
       {},
       380,
       600,
       WindowPosition{900, 172}},
      {"two monitors, left end of the right one",
       {bottom, wide},
       TrayRect{1283, 1055, 22, 22},
       {},
       380,
       600,
       WindowPosition{1280, 452}},
      {"two monitors, right end of the right one",
       {bottom, wide},
       TrayRect{3175, 1055, 22, 22},
       {},
       380,
       600,
       WindowPosition{2820, 452}},
      {"two monitors, a point on neither goes to the nearest",
       {bottom, wide},
       TrayRect{589, 1000, 22, 22},
       {},
       380,
       600,
       WindowPosition{410, 172}},
      {"larger than the work area keeps its top-left corner",
       {bottom},
       TrayRect{640, 775, 0, 0},
       {},
       1400,
       900,
       WindowPosition{0, 0}},
      {"no monitor: cannot be placed", {}, TrayRect{1255, 775, 22, 22}, {}, 380, 600, std::nullopt},
  };
  // The size-larger-than-area case lands at (0, 0) because the upper limits 1280 - 1400 and 772 -
  // 900 are negative and the start of the area wins.
  for (const auto& c : cases) {
    EXPECT_EQ(orv_position(c.tray, c.current, c.w, c.h, c.monitors), c.want) << c.name;
  }
}

}  // namespace
}  // namespace orv
