/*
 * Drives on_tray_click with a fake popover window that records each call it gets. The tests check
 * which calls a tray event leads to and whether the icon's rectangle is kept in the TraySlot.
 * Further tests cover the focus-loss grace period through an injected clock, the routing of menu
 * ids and the three embedded tray images. Each case builds a fresh slot, window and FocusLossHide,
 * so no state carries from one case to the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "shell/tray/tray_click.h"

namespace orv {
namespace {

// move_to and show fail while focus succeeds, so the recorded calls show that each step is still
// tried after a failed one.
class FakeWindow final : public PopoverWindow {
 public:
  std::optional<bool> is_visible() override { return visible; }
  void hide() override { calls.push_back("hide"); }
  std::optional<std::pair<int, int>> outer_size() override { return std::pair{380, 600}; }
  std::optional<WindowPosition> position() override { return at; }
  std::vector<MonitorArea> monitors() override {
    return {{{0, 0, 1280, 800}, {0, 0, 1280, 772}, 1}};
  }
  Status move_to(WindowPosition p) override {
    calls.push_back("move " + std::to_string(p.x) + "," + std::to_string(p.y));
    return fail("cannot move");
  }
  Status show() override {
    calls.push_back("show");
    return fail("cannot show");
  }
  Status focus() override {
    calls.push_back("focus");
    return {};
  }
  // nullopt stands for a visibility that cannot be read, which on_tray_click treats as hidden and
  // so opens the window.
  std::optional<bool> visible = false;
  std::optional<WindowPosition> at;
  std::vector<std::string> calls;
};

TEST(TrayClick, TogglesOnlyOnALeftRelease) {
  const TrayRect rect{1200, 760, 24, 24};
  using K = TrayEventKind;
  using B = MouseButton;
  struct Case {
    const char* name;
    TrayEvent event;
    std::optional<bool> visible;
    bool stores_rect;
    std::vector<std::string> calls;
    std::optional<WindowPosition> at = std::nullopt;  // where the window is
  };
  // Right of the icon there is no room: held inside the screen.
  const std::vector<std::string> open = {"move 900,160", "show", "focus"};
  // A double click returns before the slot is written, so it stores nothing even with a rectangle.
  // Enter, move and leave store the rectangle but toggle nothing, and a press or a middle or right
  // button goes no further either.
  const std::vector<Case> cases = {
      {"left release, hidden", {K::kClick, B::kLeft, true, rect}, false, true, open},
      {"left release, visible", {K::kClick, B::kLeft, true, rect}, true, true, {"hide"}},
      {"left release, visibility unknown",
       {K::kClick, B::kLeft, true, rect},
       std::nullopt,
       true,
       open},
      {"left release, icon and window position unknown",
       {K::kClick, B::kLeft, true, std::nullopt},
       false,
       false,
       {"show", "focus"}},
      {"left release, icon position unknown: where it was, on screen",
       {K::kClick, B::kLeft, true, std::nullopt},
       false,
       false,
       {"move 900,172", "show", "focus"},
       WindowPosition{1100, 700}},
      {"left press", {K::kClick, B::kLeft, false, rect}, false, true, {}},
      {"right release", {K::kClick, B::kRight, true, rect}, false, true, {}},
      {"middle release", {K::kClick, B::kMiddle, true, rect}, false, true, {}},
      {"double click", {K::kDoubleClick, B::kLeft, true, rect}, false, false, {}},
      {"enter", {K::kEnter, B::kLeft, false, rect}, false, true, {}},
      {"move", {K::kMove, B::kLeft, true, rect}, false, true, {}},
      {"leave", {K::kLeave, B::kLeft, true, rect}, false, true, {}},
  };
  for (const auto& c : cases) {
    TraySlot slot;
    FakeWindow window;
    window.visible = c.visible;
    window.at = c.at;
    FocusLossHide focus_hide;
    on_tray_click(c.event, slot, &window, focus_hide);
    EXPECT_EQ(window.calls, c.calls) << c.name;
    EXPECT_EQ(slot.get().has_value(), c.stores_rect) << c.name;
  }
}

// The slot is written before the check for a null window, so events update it even without a
// window, and each store replaces the one before.
TEST(TrayClick, LatestRectangleWinsAndAMissingWindowIsFine) {
  TraySlot slot;
  FocusLossHide focus_hide;
  on_tray_click({TrayEventKind::kEnter, MouseButton::kLeft, false, TrayRect{1, 2, 3, 4}}, slot,
                nullptr, focus_hide);
  on_tray_click({TrayEventKind::kClick, MouseButton::kLeft, true, TrayRect{5, 6, 7, 8}}, slot,
                nullptr, focus_hide);
  EXPECT_EQ(slot.get(), (TrayRect{5, 6, 7, 8}));
  // An unknown position does not leave an older one to be used.
  on_tray_click({TrayEventKind::kMove, MouseButton::kLeft, false, std::nullopt}, slot, nullptr,
                focus_hide);
  EXPECT_EQ(slot.get(), std::nullopt);
}

// A panel that takes the focus when pressed hides "orv" before the
// activation of that click arrives.
TEST(TrayClick, AnActivationRightAfterALostFocusIsTheClosingClick) {
  using std::chrono::milliseconds;
  // 421 puts the middle of the 380-wide window at 611, the icon's middle (600 + 22 / 2).
  const TrayEvent click{TrayEventKind::kClick, MouseButton::kLeft, true,
                        TrayRect{600, 775, 22, 22}};
  const std::vector<std::string> open = {"move 421,172", "show", "focus"};
  struct Case {
    const char* name;
    std::optional<milliseconds> focus_lost_before;  // nothing: no lost focus
    std::vector<std::string> first, second;         // two activations in a row
  };
  // Within 300 ms, inclusive, the first activation is swallowed and the next one opens the window,
  // so a recorded loss is used up once it is taken.
  const std::vector<Case> cases = {
      {"at once", milliseconds(0), {}, open},
      {"within 300 ms", milliseconds(300), {}, open},
      {"just after 300 ms", milliseconds(301), open, {"hide"}},
      {"1 s later", milliseconds(1000), open, {"hide"}},
      {"no lost focus", std::nullopt, open, {"hide"}},
  };
  for (const auto& c : cases) {
    // The clock lambda reads now by reference, so advancing now after record() sets how long ago
    // the focus was lost.
    std::chrono::steady_clock::time_point now{};
    FocusLossHide focus_hide([&] { return now; });
    if (c.focus_lost_before) {
      focus_hide.record();
      now += *c.focus_lost_before;
    }
    TraySlot slot;
    FakeWindow window;
    window.visible = false;
    on_tray_click(click, slot, &window, focus_hide);
    EXPECT_EQ(window.calls, c.first) << c.name;
    // FakeWindow's show changes nothing, so visibility is set by hand from whether the first
    // activation opened the window.
    window.visible = !c.first.empty();
    window.calls.clear();
    on_tray_click(click, slot, &window, focus_hide);
    EXPECT_EQ(window.calls, c.second) << c.name << ", the next activation";
  }
}

TEST(TrayMenu, RoutesItems) {
  struct Case {
    std::string id;
    int opened, quit;
  };
  // Ids must match exactly: a different case or an empty id calls neither callback.
  const std::vector<Case> cases = {{"open", 1, 0}, {"quit", 0, 1}, {"Open", 0, 0}, {"", 0, 0}};
  for (const auto& c : cases) {
    int opened = 0, quit = 0;
    on_tray_menu_event(
        c.id, [&] { ++opened; }, [&] { ++quit; });
    EXPECT_EQ(opened, c.opened) << c.id;
    EXPECT_EQ(quit, c.quit) << c.id;
  }
}

TEST(TrayImages, AreThreeDistinctPngFiles) {
  const auto idle = tray_png(TrayImage::kIdle), a = tray_png(TrayImage::kRecordingA),
             b = tray_png(TrayImage::kRecordingB);
  for (auto png : {idle, a, b}) {
    // The size check guards the indexing below; bytes 1 to 3 of a PNG signature spell PNG.
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[2], 'N');
    EXPECT_EQ(png[3], 'G');
  }
  // Differing sizes are a cheap check that the images are not the same file.
  EXPECT_NE(idle.size(), a.size());
  EXPECT_NE(a.size(), b.size());
}

}  // namespace
}  // namespace orv
