/*
 * Tests setup_app, which runs a StartupParts bundle of callbacks in a fixed order and registers a
 * Desk. logging_parts supplies callbacks that append each step's name to a StartupLog and creates
 * visit folders under a per-test temporary root, so tests can check the order, which steps ran and
 * what the Desk ends up holding. Other tests plug the real store steps from default_startup_parts
 * into a locked store, or use the default parts over a missing folder. Tables at the end check
 * trim_base_url and the parse_url plus stay_local_filter pair.
 */
#include "main/setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "api/client.h"
#include "main/desk.h"
#include "main/stay_local.h"
#include "main/tests/fake_app.h"
#include "store/recovery.h"
#include "store/visit_store.h"

namespace orv {
namespace {

using testing::FakeApp;
namespace fs = std::filesystem;

// steps is the order of calls, recovered holds the visit ids whose folder had a recording file,
// and sender_starts counts start_sender calls.
struct StartupLog {
  std::vector<std::string> steps;
  std::vector<std::string> recovered;
  int sender_starts = 0;
};

// Parts that log each step. `dirs` are visit folders; those named in
// `with_recording` get a "recording.wav".
StartupParts logging_parts(StartupLog& run, bool locked, std::size_t unsent, const fs::path& root,
                           std::vector<std::string> dirs, std::vector<std::string> with_recording,
                           Status tray = {}) {
  // locked marks the store's vault as locked and makes purge_expired return 0 instead of 2. unsent
  // is what count_unsent returns, and tray is what build_tray returns, so a failed Status ends
  // start-up at that step.
  for (const std::string& d : dirs) fs::create_directories(root / d);
  for (const std::string& d : with_recording) std::ofstream(root / d / "recording.wav") << "RIFF";
  StartupParts p;
  // The callbacks capture run by reference and root by value, so run must outlive the setup_app
  // call.
  p.visits_dir = [&run, root]() -> Result<std::string> {
    run.steps.push_back("visits_dir");
    return root.string();
  };
  p.service_url = [&run]() -> Result<std::string> {
    run.steps.push_back("service_url");
    return std::string("https://api.example");
  };
  // Logs the base URL it receives; the expected steps show it is the service_url result passed on
  // unchanged.
  p.make_api = [&run](App&, const std::string& base) {
    run.steps.push_back("make_api " + base);
    return std::make_shared<ApiClient>(
        make_api_client(std::make_shared<MemoryCredentialStore>(), base, [] {}));
  };
  p.open_store = [&run, root, locked](const std::string&) {
    run.steps.push_back("open_store");
    auto store = std::make_shared<VisitStore>();
    store->visits_dir = root;
    store->vault_locked = locked;
    return store;
  };
  p.vault_locked = [](const VisitStore& store) { return store.vault_locked; };
  // Records each folder holding kRecordingWav and returns true only if at least one was found. The
  // tests expect setup to store that result as recovered_at_start.
  p.recover_interrupted = [&run](const VisitStore& store) {
    run.steps.push_back("recover_interrupted");
    for (const VisitDir& dir : list_visit_dirs(store)) {
      if (fs::exists(dir.file(kRecordingWav))) run.recovered.push_back(dir.id());
    }
    return !run.recovered.empty();
  };
  p.purge_expired = [&run, locked](const VisitStore&) -> std::uint64_t {
    run.steps.push_back("purge_expired");
    return locked ? 0 : 2;
  };
  p.count_unsent = [&run, unsent](const VisitStore&) {
    run.steps.push_back("count_unsent");
    return unsent;
  };
  // Logs whether a Desk is already registered, which shows that the Desk is registered before the
  // tray is built.
  p.build_tray = [&run, tray](App& app) {
    run.steps.push_back(app.state().try_get<Desk>() ? "build_tray (desk registered)"
                                                    : "build_tray (no desk)");
    return tray;
  };
  p.start_tray_indicator = [&run](App&) { run.steps.push_back("start_tray_indicator"); };
  p.start_sender = [&run](App&) {
    run.steps.push_back("start_sender");
    ++run.sender_starts;
  };
  p.start_disk_probe = [&run](App&) { run.steps.push_back("start_disk_probe"); };
  p.spawn_update_check = [&run](App&) { run.steps.push_back("spawn_update_check"); };
  return p;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id and the test name, so separate runs and separate
    // tests never share it. It is cleared both before and after each test.
    root_ = fs::temp_directory_path() /
            ("orv-setup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

// One unsent visit must start the sender exactly once. Folders a and c hold recordings and b does
// not, so only a and c are recovered.
TEST_F(SetupTest, StepsRunInOrderAndOneUnsentVisitStartsTheSenderOnce) {
  StartupLog run;
  FakeApp app;
  ASSERT_TRUE(
      setup_app(app, logging_parts(run, false, 1, root_, {"a", "b", "c"}, {"a", "c"})).ok());
  const std::vector<std::string> expected{"visits_dir",
                                          "service_url",
                                          "make_api https://api.example",
                                          "open_store",
                                          "recover_interrupted",
                                          "purge_expired",
                                          "count_unsent",
                                          "build_tray (desk registered)",
                                          "start_tray_indicator",
                                          "start_sender",
                                          "start_disk_probe",
                                          "spawn_update_check"};
  EXPECT_EQ(run.steps, expected);
  EXPECT_EQ(run.sender_starts, 1);
  EXPECT_EQ(run.recovered, (std::vector<std::string>{"a", "c"}))
      << "only folders holding recording.wav";
  const auto desk = app.state().try_get<Desk>();
  ASSERT_TRUE(desk);
  EXPECT_TRUE(desk->recovered_at_start);
  // 2 is the value the unlocked purge_expired returns, and it must end up in the Desk.
  EXPECT_EQ(desk->expired_count.load(), 2u);
  EXPECT_NE(desk->api, nullptr);
  EXPECT_NE(desk->store, nullptr);
  EXPECT_FALSE(desk->current_recording.lock()->has_value());
  // Setup must leave every Desk activity flag false.
  EXPECT_FALSE(desk->quitting || desk->uploading || desk->sender_running ||
               desk->starting_recording || desk->updating);
}

// With a locked vault, the test expects nothing recovered, zero expired, no sender and the
// recording file left on disk, while the tray, indicator, disk probe and update check still run.
TEST_F(SetupTest, ALockedVaultRecoversNothingAndStartUpStillCompletes) {
  StartupLog run;
  FakeApp app;
  ASSERT_TRUE(setup_app(app, logging_parts(run, true, 0, root_, {"a"}, {"a"})).ok());
  EXPECT_TRUE(run.recovered.empty());
  EXPECT_EQ(run.sender_starts, 0) << "no unsent visit, no sender";
  const auto desk = app.state().try_get<Desk>();
  ASSERT_TRUE(desk);
  EXPECT_FALSE(desk->recovered_at_start);
  EXPECT_EQ(desk->expired_count.load(), 0u);
  EXPECT_TRUE(fs::exists(root_ / "a" / "recording.wav")) << "left for a run with the real key";
  for (const char* later : {"build_tray (desk registered)", "start_tray_indicator",
                            "start_disk_probe", "spawn_update_check"}) {
    EXPECT_NE(std::find(run.steps.begin(), run.steps.end(), later), run.steps.end()) << later;
  }
}

// A false result from recovery leaves recovered_at_start false, even though a recording file
// exists.
TEST_F(SetupTest, RecoveryThatFindsTooLittleLeavesRecoveredUnset) {
  StartupLog run;
  FakeApp app;
  StartupParts p = logging_parts(run, false, 0, root_, {"a"}, {"a"});
  p.recover_interrupted = [](const VisitStore&) { return false; };
  ASSERT_TRUE(setup_app(app, p).ok());
  EXPECT_FALSE(app.state().get<Desk>().recovered_at_start);
}

// A failing build_tray makes setup_app return its error, with the Desk already registered.
// build_tray is the last step logged, so the sender never starts even though three visits are
// unsent.
TEST_F(SetupTest, ATrayFailureEndsStartUpAfterDeskIsRegistered) {
  StartupLog run;
  FakeApp app;
  const Status s = setup_app(app, logging_parts(run, false, 3, root_, {}, {}, fail("no tray")));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no tray");
  // The Desk stays registered after the failed start-up.
  EXPECT_TRUE(app.state().try_get<Desk>());
  EXPECT_EQ(run.steps.back(), "build_tray (desk registered)");
  EXPECT_EQ(run.sender_starts, 0);
}

TEST_F(SetupTest, TheRealStoreStepsWithALockedVaultLeaveAnInterruptedRecordingAlone) {
  // The real recovery, expiry and unsent count over a store whose key is a
  // temporary one: nothing is touched and start-up completes.
  fs::create_directories(root_ / "000001700000000-0000abcd");
  std::ofstream(root_ / "000001700000000-0000abcd" / kRecordingWav) << std::string(4096, 'x');
  // Only the four store-reading steps come from the real parts. Every other part of p is left
  // empty, and setup is still expected to succeed.
  StartupParts real = default_startup_parts();
  StartupParts p;
  p.visits_dir = [this]() -> Result<std::string> { return root_.string(); };
  p.open_store = [this](const std::string&) {
    auto store = std::make_shared<VisitStore>();
    store->visits_dir = root_;
    store->vault_locked = true;
    return store;
  };
  p.vault_locked = real.vault_locked;
  p.recover_interrupted = real.recover_interrupted;
  p.purge_expired = real.purge_expired;
  p.count_unsent = real.count_unsent;
  int sender_starts = 0;
  p.start_sender = [&](App&) { ++sender_starts; };
  FakeApp app;
  ASSERT_TRUE(setup_app(app, p).ok());
  const auto desk = app.state().try_get<Desk>();
  ASSERT_TRUE(desk);
  EXPECT_FALSE(desk->recovered_at_start);
  EXPECT_EQ(desk->expired_count.load(), 0u);
  EXPECT_EQ(sender_starts, 0);
  // The real recovery must have left the interrupted recording in place.
  EXPECT_TRUE(fs::exists(root_ / "000001700000000-0000abcd" / kRecordingWav));
}

// Uses the default parts with a visits path that does not exist. Setup must succeed, register the
// Desk and leave the path uncreated.
TEST_F(SetupTest, AMissingVisitsFolderCreatesNothing) {
  FakeApp app;
  StartupParts p = default_startup_parts();
  const fs::path visits = root_ / "nowhere" / "visits";
  p.visits_dir = [visits]() -> Result<std::string> { return visits.string(); };
  p.make_api = nullptr;  // no keyring on this test's bus
  p.open_store = [visits](const std::string&) {
    auto store = std::make_shared<VisitStore>();
    store->visits_dir = visits;
    return store;
  };
  ASSERT_TRUE(setup_app(app, p).ok());
  EXPECT_FALSE(fs::exists(visits));
  EXPECT_TRUE(app.state().try_get<Desk>());
}

// Every trailing slash is removed and inner slashes are kept, so an input made only of slashes
// becomes empty.
TEST(BaseUrl, TrailingSlashesAreRemoved) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://api.example", "https://api.example"},
      {"https://api.example/", "https://api.example"},
      {"https://api.example///", "https://api.example"},
      {"https://api.example/v1/", "https://api.example/v1"},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_base_url(in), out) << in;
}

// The table allows only the app's own custom scheme with the host exactly "localhost" in lowercase
// and no port, including port 80 or 0. User info is tolerated. Every other scheme, host or
// lookalike subdomain is refused.
TEST(StayLocal, AllowsOnlyTheAppsOwnOrigin) {
  const std::pair<std::string_view, bool> cases[] = {
      {"orvelline://localhost/", true},
      {"orvelline://localhost/main.html", true},
      {"orvelline://localhost/a/b?q=1#f", true},
      {"orvelline://user:pw@localhost/x", true},
      {"orvelline://localhost:80/", false},
      {"orvelline://localhost:0/", false},
      {"orvelline://LOCALHOST/", false},
      {"orvelline://localhost.evil.com/", false},
      {"orvelline://other/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://orvelline.localhost/", false},
      {"https://orvelline.localhost/", false},
      {"https://api.orvelline.com/api/auth/sign-in", false},
      {"https://orvelline.com/consent-form", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<b>x</b>", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
  };
  for (const auto& [url, want] : cases) {
    const std::optional<ParsedUrl> parsed = parse_url(url);
    // A URL that fails to parse counts as refused.
    EXPECT_EQ(parsed && stay_local_filter(*parsed), want) << url;
  }
  EXPECT_FALSE(parse_url("not a url")) << "no scheme: nothing to allow";
}

}  // namespace
}  // namespace orv
