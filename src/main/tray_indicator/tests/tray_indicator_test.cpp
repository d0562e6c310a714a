/*
 * Drives indicator_tick and run_tray_indicator against fakes of the desk, the tray and the event
 * sink, and checks what the tray is told and when expiry runs. FakeDesk models the recording slot:
 * take_recording_at_limit empties it and hands back a callback that counts auto-stops, and
 * recording_current counts each tick that asks it. FakeTray records every call as a string under
 * its mutex, so the threaded test can read the calls after join. Each table case starts from a
 * fresh IndicatorState, so tick parity and the shown state begin at zero.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/tray_indicator/tray_indicator.h"

namespace orv {
namespace {

class FakeDesk final : public IndicatorDesk {
 public:
  // Clears `recording` itself, so the recording_current call later in the same tick already sees
  // the slot empty; with `limit` set but nothing recording, nothing is taken and nothing is
  // counted.
  std::function<void()> take_recording_at_limit() override {
    if (!recording || !limit) return {};
    recording = false;  // taken out of the slot
    return [this] { ++auto_stops; };
  }
  std::optional<std::string> current_visit_folder() override {
    if (!recording) return std::nullopt;
    return folder;
  }
  // Records ticks_seen at the moment of the purge. recording_current runs after the expiry within
  // a tick, so the number equals the ticks completed before, e.g. 999 on the 1000th tick.
  std::uint64_t purge_expired_visits(const std::optional<std::string>& excluded) override {
    purges.push_back({ticks_seen, excluded});
    return purge_result;
  }
  void add_expired(std::uint64_t n) override { expired += n; }
  bool recording_current() override {
    ++ticks_seen;
    return recording;
  }

  std::atomic<bool> recording{false};
  bool limit = false;
  std::string folder = "000001765432100-0a1b2c3d";
  std::uint64_t purge_result = 0;
  std::uint64_t expired = 0;
  int auto_stops = 0;
  // Read by the test thread while the indicator thread increments it in recording_current.
  std::atomic<int> ticks_seen{0};
  std::vector<std::pair<int, std::optional<std::string>>> purges;
};

class FakeTray final : public TrayView {
 public:
  void set_image(TrayImage image) override {
    std::lock_guard lock(mu);
    // Names are looked up by the image's integer value, so this table's order has to follow that
    // of TrayImage's enumerators.
    static const char* names[] = {"idle", "A", "B"};
    calls.push_back(std::string("image ") + names[static_cast<int>(image)]);
  }
  void set_tooltip(std::string_view text) override {
    std::lock_guard lock(mu);
    calls.push_back("tooltip " + std::string(text));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

class FakeEvents final : public EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

// These must equal what indicator_tick passes as kTrayTooltipRecording and kTrayTooltip, with the
// "tooltip " prefix that FakeTray adds.
const std::string kRec = "tooltip Orvelline \u00b7 Recording";
const std::string kIdleTip = "tooltip Orvelline";

TEST(TrayIndicator, BlinksWhileRecordingAndStopsAtTheLimit) {
  struct Step {
    bool recording;  // the slot before the tick
    bool limit;
    std::vector<std::string> tray;  // what the tick changes
    int auto_stops;                 // total after the tick
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In the second case the idle first tick brings state.ticks to 1, so the first recording tick
  // makes it 2 and shows frame A. The third case records on its first tick, so ticks becomes 1 and
  // frame B shows. In the limit cases the slot is emptied before recording_current is read, so
  // that same tick already counts as not recording.
  const std::vector<Case> cases = {
      {"idle changes nothing", {{false, false, {}, 0}, {false, false, {}, 0}}},
      {"recording blinks, tooltip set once, idle on the first tick without it",
       {{false, false, {}, 0},
        {true, false, {"image A", kRec}, 0},
        {true, false, {"image B"}, 0},
        {true, false, {"image A"}, 0},
        {false, false, {"image idle", kIdleTip}, 0},
        {false, false, {}, 0}}},
      {"first recording tick on an odd count shows frame B",
       {{true, false, {"image B", kRec}, 0}, {true, false, {"image A"}, 0}}},
      {"limit reached: taken out, auto-stopped and idle on the same tick",
       {{true, false, {"image B", kRec}, 0},
        {true, true, {"image idle", kIdleTip}, 1},
        {false, true, {}, 1}}},
      {"limit on the very first recording tick shows nothing",
       {{true, true, {}, 1}, {false, false, {}, 1}}},
  };
  for (const auto& c : cases) {
    FakeDesk desk;
    FakeTray tray;
    FakeEvents events;
    IndicatorState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& step = c.steps[i];
      desk.recording = step.recording;
      desk.limit = step.limit;
      // Only the calls of the current tick are compared, so the earlier ones are dropped.
      tray.calls.clear();
      indicator_tick(state, desk, tray, events);
      EXPECT_EQ(tray.calls, step.tray) << c.name << ", tick " << i;
      EXPECT_EQ(desk.auto_stops, step.auto_stops) << c.name << ", tick " << i;
    }
    // No case reaches the 1000th tick, so no expiry event may appear.
    EXPECT_TRUE(events.events.empty()) << c.name;
  }
}

TEST(TrayIndicator, ExpiresOnEveryThousandthTickSparingTheCurrentVisit) {
  struct Case {
    const char* name;
    bool recording_at_expiry;
    std::uint64_t deleted;
  };
  const std::vector<Case> cases = {
      {"idle, two deleted", false, 2},
      {"recording, one deleted", true, 1},
      {"nothing deleted", false, 0},
  };
  for (const auto& c : cases) {
    FakeDesk desk;
    FakeTray tray;
    FakeEvents events;
    IndicatorState state;
    desk.purge_result = c.deleted;
    for (int i = 0; i < 2000; ++i) {
      // Recording only on indices 999 and 1999, the only ticks that expire, so in the recording
      // case the folder is excluded exactly there.
      desk.recording = c.recording_at_expiry && (i == 999 || i == 1999);
      indicator_tick(state, desk, tray, events);
    }
    ASSERT_EQ(desk.purges.size(), 2u) << c.name;
    const std::optional<std::string> excluded =
        c.recording_at_expiry ? std::optional(desk.folder) : std::nullopt;
    EXPECT_EQ(desk.purges[0], std::make_pair(999, excluded)) << c.name;
    EXPECT_EQ(desk.purges[1], std::make_pair(1999, excluded)) << c.name;
    // add_expired runs once per purge that deleted something, so two purges of `deleted` each add
    // up to twice that.
    EXPECT_EQ(desk.expired, 2 * c.deleted) << c.name;
    if (c.deleted == 0) {
      EXPECT_TRUE(events.events.empty()) << c.name;
    } else {
      ASSERT_EQ(events.events.size(), 2u) << c.name;
      for (const auto& e : events.events) {
        EXPECT_EQ(e.first, "expired");
        EXPECT_EQ(e.second, nlohmann::json(c.deleted));
        // The count is emitted as a std::uint64_t, so the JSON holds an unsigned number.
        EXPECT_TRUE(e.second.is_number_unsigned());
      }
    }
  }
}

TEST(TrayIndicator, ThreadTicksUntilStopped) {
  ::setenv("ORVELLINE_TRAY_TICK_MS", "5", 1);
  FakeDesk desk;
  FakeTray tray;
  FakeEvents events;
  desk.recording = true;
  std::jthread thread([&](std::stop_token stop) { run_tray_indicator(desk, tray, events, stop); });
  // Waits up to about two seconds (400 × 5 ms) for four ticks before stopping the thread.
  for (int i = 0; i < 400 && desk.ticks_seen < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  thread.request_stop();
  thread.join();
  std::lock_guard lock(tray.mu);
  ASSERT_GE(tray.calls.size(), 4u);
  // The first recording tick brings ticks to 1 and so shows frame B together with the tooltip; the
  // second brings it to 2 and shows frame A.
  EXPECT_EQ(tray.calls[0], "image B");
  EXPECT_EQ(tray.calls[1], kRec);
  EXPECT_EQ(tray.calls[2], "image A");
}

}  // namespace
}  // namespace orv
