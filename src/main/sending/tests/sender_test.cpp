// The background sender against the stand-in service, with its pauses
// shortened: the order of sends, skips and back-off, and starts that arrive
// while a sender is ending.
#include "main/sending/sender.h"

#include "main/sending/tests/road_fixture.h"

namespace orv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SenderTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    meta_.appointment_id = "apt-review";
  }
  bool wait_for_sender_end() {
    return eventually([&] { return !desk().sender_running.load(); });
  }
  Meta meta_ = owned_meta();
  test::ScopedEnv first_backoff_{"ORVELLINE_SENDER_DELAY_MS", "20"};
  test::ScopedEnv busy_{"ORVELLINE_SENDER_BUSY_MS", "30"};
};

TEST_F(SenderTest, SendsInOrderAndSkipsVisitsRefusedForGood) {
  Meta other = meta_;
  other.owner = "user-other";
  Meta unowned = meta_;
  unowned.owner.reset();
  const VisitDir first = sealed_visit(1, meta_, bytes_of("one"));
  const VisitDir theirs = sealed_visit(2, other, bytes_of("two"));
  const VisitDir nobody = sealed_visit(3, unowned, bytes_of("three"));
  const VisitDir last = sealed_visit(4, meta_, bytes_of("four"));

  start_sender(app());
  ASSERT_TRUE(eventually([&] { return event_names().size() >= 4; }));
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, json>>{
                          {"sending", nullptr},
                          {"visits", nullptr},
                          {"sent", "apt-review"},
                          {"send-failed", "other_account"},
                          {"send-failed", "owner_unknown"},
                          {"sending", nullptr},
                          {"visits", nullptr},
                          {"sent", "apt-review"},
                      }));
  EXPECT_FALSE(fs::exists(first.folder));
  EXPECT_FALSE(fs::exists(last.folder));
  EXPECT_TRUE(fs::exists(theirs.folder));
  EXPECT_TRUE(fs::exists(nobody.folder));
}

TEST_F(SenderTest, BacksOffOnTheOldestVisitAndStartsTheSeriesAgainAfterASuccess) {
  // Pauses of 40, 80, 160, 320, 640 ms, then the cap of 800 ms. Each pause is
  // at least as long as asked; the two checks from above separate the cap
  // (800, not 1,280) and the reset after a success (40, not 800).
  test::ScopedEnv backoff("ORVELLINE_SENDER_DELAY_MS", "40");
  Meta younger_meta = meta_;
  younger_meta.appointment_id = "apt-signed";
  const VisitDir oldest = sealed_visit(1, meta_, bytes_of("one"));
  const VisitDir younger = sealed_visit(2, younger_meta, bytes_of("two"));
  service().script(
      {{"path", "api/v1/appointments/apt-review/audio"}, {"status", 503}, {"times", 7 * 3}});
  service().script(
      {{"path", "api/v1/appointments/apt-signed/audio"}, {"status", 500}, {"times", 3}});
  start_sender(app());
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_FALSE(fs::exists(oldest.folder));
  EXPECT_FALSE(fs::exists(younger.folder));

  std::vector<RecordingApp::Event> outcome;
  for (auto& e : timed_events()) {
    if (e.name == "send-failed" || e.name == "sent") outcome.push_back(e);
  }
  std::vector<std::string> seen;
  for (const auto& e : outcome) seen.push_back(e.name + ":" + e.payload.get<std::string>());
  std::vector<std::string> expected(7, "send-failed:server_503");
  expected.insert(expected.end(), {"sent:apt-review", "send-failed:server_500", "sent:apt-signed"});
  ASSERT_EQ(seen, expected);
  // The younger visit waited behind the oldest one.
  const auto up = uploads();
  ASSERT_GE(up.size(), 22u);
  for (std::size_t i = 0; i < 22; ++i) {
    EXPECT_EQ(up[i].path, "/api/v1/appointments/apt-review/audio");
  }

  const auto gap = [&](std::size_t i) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(outcome[i + 1].at - outcome[i].at)
        .count();
  };
  const int pauses[] = {40, 80, 160, 320, 640, 800, 800};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_GE(gap(i), pauses[i]) << "pause " << i;
  EXPECT_LT(gap(6), 1200);  // capped
  EXPECT_GE(gap(8), 40);
  EXPECT_LT(gap(8), 700);  // back to the first pause
}

TEST_F(SenderTest, EndsAtOnceWithoutASession) {
  const VisitDir visit = sealed_visit(1, meta_, bytes_of("one"));
  sign_out_locally();
  start_sender(app());
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(uploads().empty());
  EXPECT_TRUE(fs::exists(visit.folder));
}

TEST_F(SenderTest, WaitsQuietlyWhileAnotherUploadRuns) {
  const VisitDir visit = sealed_visit(1, meta_, bytes_of("one"));
  desk().uploading = true;
  start_sender(app());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_TRUE(event_names().empty());
  EXPECT_TRUE(desk().sender_running.load());
  desk().uploading = false;
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sending", "visits", "sent"}));
  EXPECT_FALSE(fs::exists(visit.folder));
}

TEST_F(SenderTest, SecondStartWhileRunningMakesNoSecondSender) {
  const VisitDir visit = sealed_visit(1, meta_, bytes_of("one"));
  service().script({{"path", "api/v1/appointments/apt-review/audio"},
                    {"stall", 0.3},
                    {"status", 200},
                    {"times", 1}});
  start_sender(app());
  ASSERT_TRUE(eventually([&] { return !uploads().empty(); }));
  start_sender(app());
  start_sender(app());
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sending", "visits", "sent"}));
}

TEST_F(SenderTest, AStartWhileTheSenderEndsIsNotLost) {
  // The first run finds nothing to send; while it ends, a visit is sealed and
  // its sender start finds the flag still set. The run must go again, with
  // a fresh skip list, and send it.
  desk().sender_running = true;
  desk().sender_starts = 1;
  int runs = 0;
  run_sender_runs(app(), [&](App& a, Desk& d) {
    ++runs;
    if (runs == 1) {
      sealed_visit(1, meta_, bytes_of("late"));
      start_sender(a);  // finds the flag set: spawns nothing
      return;
    }
    send_unsent_visits(a, d);
  });
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(desk().sender_running.load());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sending", "visits", "sent"}));
  EXPECT_TRUE(list_unsent_visits(store()).empty());
}

TEST_F(SenderTest, ANewStartForgetsTheVisitsSkippedBefore) {
  Meta unowned = meta_;
  unowned.owner.reset();
  const VisitDir visit = sealed_visit(1, unowned, bytes_of("one"));
  start_sender(app());
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"send-failed"}));
  // Claimed meanwhile: the next start tries it again.
  ASSERT_TRUE(write_meta(visit, meta_).ok());
  start_sender(app());
  ASSERT_TRUE(wait_for_sender_end());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"send-failed", "sending", "visits", "sent"}));
}

}  // namespace
}  // namespace orv::testing
