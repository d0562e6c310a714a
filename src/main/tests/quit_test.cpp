/*
 * Tests the quit flow against a FakeApp. request_quit either requests exit code 0 or, while a
 * recording runs and no quit is under way, emits "confirm-quit" and brings the main window forward
 * instead. quit_now sets the Desk's quitting flag and requests the exit regardless of recording,
 * and on_run_event must then let that exit through while blocking one that would cut a recording
 * short. Window close and focus events, and the window commands reached through invoke_handler,
 * are covered as well. add_desk builds the Desk that each test shares with the code under test.
 */
#include "main/quit.h"

#include <gtest/gtest.h>

#include "main/desk.h"
#include "main/dispatch/dispatcher.h"
#include "main/tests/fake_app.h"
#include "shell/tray/focus_loss_hide.h"

namespace orv {
namespace {

using testing::FakeApp;

// A running recording is represented by giving current_recording a value; an idle Desk leaves it
// empty.
std::shared_ptr<Desk> add_desk(FakeApp& app, bool recording) {
  auto desk = std::make_shared<Desk>(nullptr, nullptr, false, 0);
  if (recording)
    *desk->current_recording.lock() = CurrentRecording{"v", std::make_shared<CaptureStats>()};
  app.state().manage(desk);
  return desk;
}

TEST(Quit, RequestQuitTable) {
  struct Case {
    bool recording;
    bool quitting;
    bool want_exit;
  };
  // Only "recording and not quitting" asks for confirmation. An idle Desk, or one already
  // quitting, requests exit 0 and ends with quitting set.
  for (const Case c : {Case{false, false, true}, Case{false, true, true}, Case{true, false, false},
                       Case{true, true, true}}) {
    FakeApp app;
    auto desk = add_desk(app, c.recording);
    desk->quitting = c.quitting;
    // Shows the tray window first, so the confirm path can be seen hiding it.
    app.orv.show();
    request_quit(app);
    const std::string what =
        std::string(c.recording ? "recording" : "idle") + (c.quitting ? ", quitting" : "");
    if (c.want_exit) {
      EXPECT_EQ(app.exit_requests, std::vector<int>{0}) << what;
      EXPECT_TRUE(desk->quitting) << what;
      EXPECT_TRUE(app.events.empty()) << what;
    } else {
      EXPECT_TRUE(app.exit_requests.empty()) << what;
      EXPECT_FALSE(desk->quitting) << what;
      ASSERT_EQ(app.events.size(), 1u) << what;
      EXPECT_EQ(app.events[0].first, "confirm-quit");
      EXPECT_TRUE(app.events[0].second.is_null());
      // The main window must be shown, unminimized and focused in that order, and the recording
      // must be left running.
      EXPECT_EQ(app.main.ops, (std::vector<std::string>{"show", "unminimize", "focus"}));
      EXPECT_FALSE(app.orv.is_visible());
      EXPECT_TRUE(desk->current_recording.lock()->has_value()) << "the recording goes on";
    }
  }
}

// No earlier prompt is remembered: each request during a recording emits its own event.
TEST(Quit, RepeatedRequestsDuringARecordingAskEachTime) {
  FakeApp app;
  add_desk(app, true);
  request_quit(app);
  request_quit(app);
  EXPECT_EQ(app.events.size(), 2u);
  EXPECT_TRUE(app.exit_requests.empty());
}

// Because quitting is set, the run loop's later exit event must not be prevented, and no prompt
// may be emitted.
TEST(Quit, QuitNowEndsEvenWhileRecordingAndLetsTheExitPass) {
  FakeApp app;
  auto desk = add_desk(app, true);
  quit_now(app);
  EXPECT_TRUE(desk->quitting);
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
  RunEvent exit{RunEvent::Kind::kExitRequested, 0};
  on_run_event(app, exit);
  EXPECT_FALSE(exit.exit_prevented);
  EXPECT_TRUE(app.events.empty());
}

// When request_exit reports that the exit cannot be delivered, request_quit must call exit_now
// with 0, which the fake turns into a throw.
TEST(Quit, AnUndeliverableExitEndsTheProcessAtOnce) {
  FakeApp app;
  add_desk(app, false);
  app.exit_deliverable = false;
  EXPECT_THROW(request_quit(app), FakeApp::ExitNow);
  EXPECT_EQ(app.exited_with, 0);
}

TEST(Quit, RunEventTable) {
  struct Case {
    bool registered;
    bool recording;
    bool quitting;
    bool prevented;
  };
  // Without a Desk nothing is prevented. Only a registered, recording, not-quitting Desk prevents
  // the exit, and it emits exactly one event.
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, false},
                       Case{true, true, false, true}, Case{true, true, true, false}}) {
    FakeApp app;
    if (c.registered) add_desk(app, c.recording)->quitting = c.quitting;
    RunEvent exit{RunEvent::Kind::kExitRequested, 0};
    on_run_event(app, exit);
    EXPECT_EQ(exit.exit_prevented, c.prevented) << c.registered << c.recording << c.quitting;
    EXPECT_EQ(app.events.size(), c.prevented ? 1u : 0u);
  }
}

TEST(WindowEvents, CloseHidesBothWindowsAndFocusLossHidesOnlyTheTray) {
  using K = WindowEvent::Kind;
  struct Case {
    std::string label;
    bool visible;
    K kind;
    bool prevented;
    std::vector<std::string> ops;
    bool focus_loss_hide;  // a tray click at once would be the one that closed it
  };
  // Closing either known window hides it and prevents the close. Losing focus hides only a visible
  // tray window and records that hide in FocusLossHide. An unknown label is left alone.
  const Case cases[] = {
      {"main", true, K::kCloseRequested, true, {"hide"}, false},
      {"orv", true, K::kCloseRequested, true, {"hide"}, false},
      {"main", true, K::kFocusLost, false, {}, false},
      {"orv", true, K::kFocusLost, false, {"hide"}, true},
      // Hidden by a tray click, it loses the focus afterwards.
      {"orv", false, K::kFocusLost, false, {}, false},
      {"orv", true, K::kFocusGained, false, {}, false},
      {"other", true, K::kCloseRequested, false, {}, false},
  };
  for (const Case& c : cases) {
    FakeApp app;
    auto focus_hide = std::make_shared<FocusLossHide>();
    app.state().manage(focus_hide);
    testing::FakeWindow w(c.label, c.visible);
    WindowEvent e{c.kind};
    on_window_event(app, w, e);
    const std::string what = c.label + (c.visible ? "" : " (hidden)");
    EXPECT_EQ(e.close_prevented, c.prevented) << what;
    EXPECT_EQ(w.ops, c.ops) << what;
    // take_closing_click reports whether a focus-loss hide was recorded, which lets a tray click
    // that follows at once be told apart.
    EXPECT_EQ(focus_hide->take_closing_click(), c.focus_loss_hide) << what;
  }
  // Before the tray is built nothing records the hide, and nothing fails.
  FakeApp app;
  app.orv.show();
  WindowEvent lost{WindowEvent::Kind::kFocusLost};
  on_window_event(app, app.orv, lost);
  // The tray window is still hidden, even though no FocusLossHide is registered to record the
  // hide.
  EXPECT_FALSE(app.orv.is_visible());
}

// Each window command must answer "null" on success. e2e_log declares one key, line, and is
// rejected without it.
TEST(WindowCommands, AnswerNullAndE2eLogNeedsItsLine) {
  FakeApp app;
  auto desk = add_desk(app, false);
  struct Case {
    std::string name;
    nlohmann::json args;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"e2e_log", {{"line", "anything at all"}}, true, "null"},
      {"e2e_log", nlohmann::json::object(), false,
       "invalid args `line` for command `e2e_log`: command e2e_log missing required key line"},
      {"open_main", nlohmann::json::object(), true, "null"},
      {"quit_now", nlohmann::json::object(), true, "null"},
  };
  for (const Case& c : cases) {
    std::optional<std::pair<bool, std::string>> answer;
    Call call;
    call.name = c.name;
    call.args = c.args;
    call.responder =
        Responder([&](bool ok, std::string text) { answer.emplace(ok, std::move(text)); });
    // answer is checked right after invoke_handler returns, so each of these commands is expected
    // to answer synchronously.
    ASSERT_TRUE(invoke_handler(app, call)) << c.name;
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->first, c.ok) << c.name;
    EXPECT_EQ(answer->second, c.text) << c.name;
  }
  // After the loop, open_main must have shown the main window, and quit_now must have set quitting
  // and requested exit 0.
  EXPECT_EQ(app.main.ops, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_TRUE(desk->quitting);
  EXPECT_EQ(app.exit_requests, std::vector<int>{0});
}

}  // namespace
}  // namespace orv
