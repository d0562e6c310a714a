// The shell's services as the application reaches them: through the real
// command dispatcher and Desk, on a real display and session bus.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "main/desk.h"
#include "main/dispatch/dispatcher.h"
#include "main/shell_services/shell_services.h"
#include "main/tests/fake_app.h"

namespace orv {
namespace {

using testing::FakeApp;
using namespace std::chrono_literals;

struct Outcome {
  bool ok = false;
  std::string text;
};

// Sends a command through the real dispatcher as if from the "main" window. It then waits up to 30
// s, because task commands answer from a worker thread. The promise is shared, so the responder
// may fire after this frame returns.
Outcome call(FakeApp& app, const std::string& name, nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.window = "main";
  c.responder = Responder([promise](bool ok, std::string text) {
    promise->set_value({ok, std::move(text)});
  });
  EXPECT_TRUE(invoke_handler(app, c)) << name;
  EXPECT_EQ(answer.wait_for(30s), std::future_status::ready) << name;
  return answer.get();
}

std::shared_ptr<Desk> make_desk(FakeApp& app) {
  // A Desk with no client, no store, no recovery and zero expired, so every store-dependent hook
  // path answers 0.
  auto desk = std::make_shared<Desk>(nullptr, nullptr, false, 0);
  app.state().manage(desk);
  return desk;
}

CurrentRecording recording(bool at_limit) {
  // Each record gets fresh stats, with limit_reached set from `at_limit`.
  CurrentRecording r{"000001765432100-0a1b2c3d", std::make_shared<CaptureStats>()};
  r.stats->limit_reached = at_limit;
  return r;
}

class ShellCommands : public ::testing::Test {
 protected:
  // The environment is set before gtk_init_check, and a 2000 ms update connect time keeps the
  // unreachable-server case short.
  static void SetUpTestSuite() {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ::setenv("ORVELLINE_UPDATE_CONNECT_MS", "2000", 1);
  }
};

TEST_F(ShellCommands, AnswerThroughTheDispatcher) {
  struct Case {
    const char* name;
    std::string command;
    nlohmann::json args;
    std::function<void(Desk&)> prepare;
    bool ok;
    std::string text;
  };
  const auto nothing = [](Desk&) {};
  const auto offer = [](Desk& d) {
    *d.available_update.lock() =
        AvailableUpdate{"1.2.0", "https://127.0.0.1:1/orvelline.deb", "sig"};
  };
  const std::vector<Case> cases = {
      {"copy a note", "copy_note", {{"text", "Plan: rest."}}, nothing, true, "null"},
      {"open a mail link to nowhere real",
       "open_link",
       {{"url", "mailto:a@localhost"}},
       nothing,
       false,
       "bad_link"},
      {"open a script link",
       "open_link",
       {{"url", "javascript:alert(1)"}},
       nothing,
       false,
       "bad_link"},
      {"nothing opens for the disk", "open_privacy", {{"what", "disk"}}, nothing, true, "null"},
      {"install with nothing offered", "install_update", nlohmann::json::object(), nothing, false,
       "no_update"},
      {"install while recording", "install_update", nlohmann::json::object(),
       [](Desk& d) { *d.current_recording.lock() = recording(false); }, false,
       "Finish and send the visit first, then update."},
      {"install while a recording starts", "install_update", nlohmann::json::object(),
       [&](Desk& d) {
         // An offer is present here, so this case fails only because a recording is starting.
         offer(d);
         d.starting_recording = true;
       },
       false, "Finish and send the visit first, then update."},
      {"install from an unreachable server", "install_update", nlohmann::json::object(), offer,
       false, "The update didn't download. Check your connection and try again."},
      {"install while another installs", "install_update", nlohmann::json::object(),
       [&](Desk& d) {
         offer(d);
         // With an install already running, the command answers success without doing anything,
         // and the flag must stay true.
         d.updating = true;
       },
       true, "null"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto desk = make_desk(app);
    c.prepare(*desk);
    // After every case the updating flag must match its value before the call: a refused or failed
    // install leaves it as it was.
    const bool was_updating = desk->updating;
    const Outcome out = call(app, c.command, c.args);
    EXPECT_EQ(out.ok, c.ok) << c.name << ": " << out.text;
    // Successes answer the text "null"; failures answer the error text itself.
    EXPECT_EQ(out.text, c.ok ? c.text : nlohmann::json(c.text).get<std::string>()) << c.name;
    EXPECT_EQ(desk->updating.load(), was_updating) << c.name;
  }
}

TEST_F(ShellCommands, MistypedArgumentsNeverReachTheBody) {
  FakeApp app;
  make_desk(app);
  for (const char* command : {"copy_note", "open_link", "open_privacy"}) {
    // Each command receives all three names with the number 5, so whichever argument it needs is
    // mistyped; the body's own errors must not appear.
    const Outcome out = call(app, command, {{"text", 5}, {"url", 5}, {"what", 5}});
    EXPECT_FALSE(out.ok) << command;
    EXPECT_NE(out.text, "copy_failed") << command;
    EXPECT_NE(out.text, "bad_link") << command;
  }
}

TEST(DeskIndicator, TakesARecordingAtItsLimitOnlyWhenItCanBeFinished) {
  struct Case {
    const char* name;
    bool at_limit;
    bool can_finish;
    bool taken;
  };
  const Case cases[] = {
      {"at the limit", true, true, true},
      {"below the limit", false, true, false},
      {"at the limit with no way to finish it", true, false, false},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto desk = make_desk(app);
    *desk->current_recording.lock() = recording(c.at_limit);
    std::promise<std::string> finished;
    ShellServiceHooks hooks;
    if (c.can_finish) {
      // auto_stop is set only when the case can finish, and it reports the finished visit id
      // through the promise.
      hooks.auto_stop = [&](App&, CurrentRecording r) { finished.set_value(r.visit_id); };
    }
    DeskIndicator indicator(app, *desk, hooks);
    auto start = indicator.take_recording_at_limit();
    // An empty function means nothing was taken, so the slot still holds the record.
    EXPECT_EQ(static_cast<bool>(start), c.taken) << c.name;
    EXPECT_EQ(desk->current_recording.lock()->has_value(), !c.taken) << c.name;
    EXPECT_EQ(indicator.recording_current(), !c.taken) << c.name;
    if (start) {
      start();
      auto done = finished.get_future();
      // start only spawns the stop on the runtime, so the result is awaited with a timeout.
      ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << c.name;
      EXPECT_EQ(done.get(), "000001765432100-0a1b2c3d") << c.name;
    }
  }
}

TEST(DeskIndicator, ExpiryCountsAndSparesTheCurrentFolder) {
  FakeApp app;
  auto desk = make_desk(app);
  ShellServiceHooks hooks;
  DeskIndicator indicator(app, *desk, hooks);
  EXPECT_EQ(indicator.current_visit_folder(), std::nullopt);
  // No store is present, so nothing is purged and the answer is 0.
  EXPECT_EQ(indicator.purge_expired_visits(std::nullopt), 0u) << "no store: nothing to purge";
  *desk->current_recording.lock() = recording(false);
  EXPECT_EQ(indicator.current_visit_folder(), "000001765432100-0a1b2c3d");
  indicator.add_expired(3);
  indicator.add_expired(2);
  // The two adds accumulate to 3 + 2 = 5.
  EXPECT_EQ(desk->expired_count.load(), 5u);
}

TEST(StartUp, TheAppRunsWithTheServicesSteps) {
  const StartupParts parts = app_startup_parts();
  EXPECT_TRUE(parts.build_tray);
  EXPECT_TRUE(parts.start_tray_indicator);
  EXPECT_TRUE(parts.start_disk_probe);
  EXPECT_TRUE(parts.spawn_update_check);
  std::vector<std::string_view> names;
  for (const Command& c : registered_commands()) names.push_back(c.name);
  for (const char* name : {"copy_note", "open_link", "open_privacy", "install_update"}) {
    // A count of 2 would mean the family was registered twice.
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
  }
}

TEST(DiskState, MapsToTheSnapshotsThreeValues) {
  EXPECT_EQ(desk_disk_state(DiskEncryption::kProtected), true);
  EXPECT_EQ(desk_disk_state(DiskEncryption::kNotProtected), false);
  EXPECT_EQ(desk_disk_state(DiskEncryption::kUndetermined), std::nullopt);
}

TEST_F(ShellCommands, StartUpBuildsTheTrayAndStartsTheBackgroundWork) {
  // The indicator thread runs for the rest of the process, so the app it
  // was given must too.
  static FakeApp& app = *new FakeApp;
  ::setenv("ORVELLINE_UPDATE_URL", "https://127.0.0.1:1/download/latest.json", 1);
  // Only visits_dir and the services' steps are filled, so setup_app skips the rest and builds
  // Desk with a null client and store.
  StartupParts parts;
  const std::string visits = std::string(std::getenv("ORV_TEST_TMP")) + "/visits";
  parts.visits_dir = [visits]() -> Result<std::string> { return visits; };
  // The hooks are given in field order, auto_stop, purge_expired_except, count_unsent and
  // visits_dir, so only visits_dir is set.
  add_shell_services(parts, ShellServiceHooks{{}, {}, {}, parts.visits_dir});
  ASSERT_TRUE(setup_app(app, parts).ok());
  ShellServices& services = shell_services(app);
  ASSERT_TRUE(services.tray);
  EXPECT_TRUE(services.hooks.visits_dir);
  EXPECT_TRUE(app.state().try_get<Desk>());
  // The pause gives the background threads time to run; the event list must stay empty, since an
  // unreachable update feed emits nothing.
  std::this_thread::sleep_for(200ms);
  std::lock_guard lock(app.mu);
  EXPECT_TRUE(app.events.empty()) << "an unreachable feed is silent";
}

}  // namespace
}  // namespace orv
