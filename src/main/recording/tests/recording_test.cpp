// Starting, watching and finishing recordings with a scripted sound system,
// the real visit store in a temporary folder and the stand-in service.
#include <barrier>
#include <future>

#include "main/recording/finish_recording.h"
#include "main/recording/live_stats.h"
#include "main/recording/start_recording.h"
#include "main/sending/send_waiting.h"
#include "main/sending/tests/road_fixture.h"
#include "main/shell_services/shell_services.h"
#include "rec/input_devices.h"
#include "rec/tests/fake_audio.h"
#include "store/recovery.h"
#include "store/tests/small_disk.h"

namespace orv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class RecordingTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    // The fake sound system lists one input, named as the default, so a start that names no
    // microphone opens "Desk Mic".
    audio_.set_inputs({mic("Desk Mic", 16000)}, "Desk Mic");
    // A second fake device, switched to the render direction, gives speak() a "Speakers" source to
    // feed next to the microphone.
    FakeDevice speakers = mic("Speakers", 16000);
    speakers.direction = audio::Direction::render;
    audio_.set_output(speakers);
  }
  void TearDown() override {
    // Nothing of a test may outlive it on the runtime's threads.
    if (auto slot = desk().current_recording.lock(); slot->has_value()) {
      (void)stop_recording_thread(**slot);
    }
    // A registration left running in the background by a slow start is awaited here rather than
    // abandoned.
    if (auto parked = *desk().registration_task.lock()) parked->wait();
    // The background sender may still be finishing a pass; the test waits for it to clear the
    // flag.
    ASSERT_TRUE(eventually([&] { return !desk().sender_running.load(); }));
  }

  // Every start in these tests goes through the scripted sound system, never the real one.
  Result<json> start(const StartArgs& args, FileCaps caps = {}) {
    return start_recording(desk(), app(), args, audio_, caps);
  }
  static StartArgs person() {
    StartArgs args;
    args.consent = "written";
    args.patient_id = "pat-ada";
    return args;
  }
  // One second of sound from each open source, queued before any stop.
  void speak(double seconds = 1.0) {
    // Ten passes a second of 1600 samples each: speak(1.0) gives each source 16000 samples,
    // speak(0.8) gives 12800.
    const int passes = static_cast<int>(seconds * 10);
    for (int i = 0; i < passes; ++i) {
      // latest() yields nothing for a device the capture has not opened, so sound reaches only the
      // sources a start actually opened.
      if (auto m = audio_.latest("Desk Mic")) m->deliver(std::vector<float>(1600, 0.25f));
      if (auto s = audio_.latest("Speakers")) s->deliver(std::vector<float>(1600, 0.125f));
    }
  }
  // finish_recording takes the recording by value, so it is moved out and the slot reset, leaving
  // Desk with no current recording, as the stop path does.
  CurrentRecording take_current() {
    auto slot = desk().current_recording.lock();
    EXPECT_TRUE(slot->has_value());
    CurrentRecording taken = std::move(**slot);
    slot->reset();
    return taken;
  }
  std::vector<fs::path> visit_folders() {
    std::vector<fs::path> out;
    // Before the first start the visits folder need not exist yet; that counts as no visits.
    if (!fs::exists(store().visits_dir)) return out;
    for (const auto& e : fs::directory_iterator(store().visits_dir)) out.push_back(e.path());
    return out;
  }
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }

  // A second of sound taken out of Desk, its uploads to be answered by the
  // service's `rule` (null: as usual).
  CurrentRecording recorded_for_uploads(const json& rule) {
    EXPECT_TRUE(start(person()).ok());
    speak();
    // The rule is scripted only after the start, so the appointment registration made during the
    // start is answered as usual and only the later uploads under the wildcard path meet it.
    if (!rule.is_null()) {
      json scripted = rule;
      scripted["path"] = "api/v1/appointments/*";
      scripted["method"] = "POST";
      service().script(scripted);
    }
    return take_current();
  }
  // A capture run to a one-second limit, still in Desk.
  void record_to_limit() {
    // FileCaps{1, 1} caps the capture at one second, and speak(1.5) queues more sound than that,
    // so the limit is surely reached.
    ASSERT_TRUE(start(person(), FileCaps{1, 1}).ok());
    speak(1.5);
    // The capture thread sets limit_reached on its own time; the test polls for it under the Desk
    // lock.
    ASSERT_TRUE(eventually([&] {
      auto slot = desk().current_recording.lock();
      return (*slot)->stats->limit_reached.load();
    }));
  }
  // The tray indicator, finishing with the real automatic stop.
  DeskIndicator indicator() { return DeskIndicator(app(), desk(), auto_stop_hooks_); }
  // Keeps, in their order, only the events with the given name.
  std::vector<std::pair<std::string, json>> events_named(const std::string& name) {
    std::vector<std::pair<std::string, json>> out;
    for (auto& event : events()) {
      if (event.first == name) out.push_back(std::move(event));
    }
    return out;
  }

  FakeAudio audio_;
  // The indicator's hooks use the real auto_stop_task, so taking a recording at its limit runs the
  // same finish a clinician would see.
  const ShellServiceHooks auto_stop_hooks_{.auto_stop = auto_stop_task};
};

// The visits folder on a real disk of 64 KiB, to be filled up.
class MountedFullDisk : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    // The small disk is set up over the store's visits folder, so every visit written in these
    // tests lands on it.
    disk_ = std::make_unique<SmallDisk>(store().visits_dir);
    // Mounting a tmpfs can need rights the test lacks; the whole fixture is skipped then, not
    // failed.
    if (!disk_->mounted()) GTEST_SKIP() << "mounting a tmpfs is refused here";
  }
  void TearDown() override {
    // A sender still waiting for room ends at its next pass.
    sign_out_locally();
    RecordingTest::TearDown();
    // The disk is dropped only after the recording and sender are done with the folder on it.
    disk_.reset();
  }
  // Fills the disk once the capture has written `samples` samples.
  void fill_once_written(std::uint64_t samples) {
    // The disk is filled only once the capture has written at least `samples` samples, so some
    // sound is already on disk when the next writes fail.
    ASSERT_TRUE(eventually([&] {
      auto slot = desk().current_recording.lock();
      return (*slot)->stats->samples_written.load() >= samples;
    }));
    disk_->fill_leaving(0);
  }

  // A finish that fails on the full disk with the recording kept.
  VisitDir kept_by_a_failed_finish() {
    EXPECT_TRUE(start(person()).ok());
    speak(0.8);
    // 12800 samples is all of speak(0.8): 0.8 × 16000.
    fill_once_written(12800);
    CurrentRecording current = take_current();
    const VisitDir dir = visit_dir_of(current);
    Result<std::string> finished = finish_recording(desk(), app(), std::move(current), true);
    // "sent" stands in for success so that a finish that wrongly succeeds shows up in the mismatch
    // message.
    EXPECT_EQ(finished.ok() ? "sent" : finished.error(), kKeptForNextStart);
    EXPECT_EQ(names_in(dir.folder), kPlainFiles);
    return dir;
  }

  // The unsealed pair a start writes; a kept recording holds exactly these until there is room to
  // seal it.
  const std::set<std::string> kPlainFiles{kRecordingWav, kRecordingMeta};
  // The sender's pauses, short enough to watch it wait for room.
  test::ScopedEnv first_backoff_{"ORVELLINE_SENDER_DELAY_MS", "20"};
  std::unique_ptr<SmallDisk> disk_;
};

TEST_F(RecordingTest, ConcurrentStartsGiveOneRecording) {
  constexpr int kStarts = 6;
  // The barrier releases all six threads at once so their starts really race.
  std::barrier together(kStarts);
  std::vector<std::thread> threads;
  std::atomic<int> refused{0};
  for (int i = 0; i < kStarts; ++i) {
    threads.emplace_back([&] {
      together.arrive_and_wait();
      Result<json> started = start(person());
      // Any error, or a body other than null, counts as a refusal; the expected count is zero.
      if (!started.ok() || !started->is_null()) ++refused;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);  // every call resolves with null
  // However the race falls, exactly one visit folder is made.
  ASSERT_EQ(visit_folders().size(), 1u);
  // The in-progress flag is cleared once the winning start is done.
  EXPECT_FALSE(desk().starting_recording.load());
  CurrentRecording current = take_current();
  // The visit id is the name of its folder.
  EXPECT_EQ(current.visit_folder, visit_folders()[0]);
  EXPECT_EQ(current.visit_id, visit_folders()[0].filename().string());
  speak();
  ASSERT_TRUE(finish_recording(desk(), app(), std::move(current), false).ok());
}

TEST_F(RecordingTest, RefusalsComeInOrderAndChangeNothing) {
  struct Case {
    const char* what;
    bool recording, updating, locked, starting;
    std::optional<std::string> refusal;  // none: resolves with null
  };
  // The first row sets every flag yet resolves with null: a running recording is checked before
  // updates and the lock. Update comes before the locked vault, and a start already in progress
  // also resolves with null.
  const Case cases[] = {
      {"a recording runs", true, true, true, false, std::nullopt},
      {"an update installs", false, true, true, false, kUpdatingNow},
      {"the vault is locked", false, false, true, false, "keychain_locked"},
      {"another start is in progress", false, false, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.recording) *desk().current_recording.lock() = CurrentRecording{"running", nullptr};
    desk().updating = c.updating;
    desk().store->vault_locked = c.locked;
    desk().starting_recording = c.starting;
    Result<json> started = start(person());
    if (c.refusal) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.error(), *c.refusal);
    } else {
      ASSERT_TRUE(started.ok());
      EXPECT_TRUE(started->is_null());
    }
    // Each refusal changes nothing: no folder, the in-progress flag as it was, and no device ever
    // opened.
    EXPECT_TRUE(visit_folders().empty());
    EXPECT_EQ(desk().starting_recording.load(), c.starting);
    EXPECT_TRUE(audio_.open_attempts().empty());
    if (c.recording) {
      EXPECT_EQ((*desk().current_recording.lock())->visit_id, "running");
    }
    // Every flag is reset so the next case sees only its own.
    desk().current_recording.lock()->reset();
    desk().updating = false;
    desk().store->vault_locked = false;
    desk().starting_recording = false;
  }
}

TEST_F(RecordingTest, MetaFromTheArguments) {
  std::string e_acute;
  // Each accented letter is two bytes, so 201 of them are 402 bytes; the expected name keeps the
  // first 400 bytes, 200 whole letters, as 250 ASCII letters are cut to 200.
  for (int i = 0; i < 201; ++i) e_acute += "\xC3\xA9";
  struct Case {
    const char* what;
    StartArgs args;
    Meta expected;  // consent_at is checked apart
  };
  const auto args = [](std::string consent, bool video, std::optional<std::string> name,
                       std::optional<std::string> patient, std::optional<std::string> tpl) {
    StartArgs a;
    a.consent = std::move(consent);
    a.video = video;
    a.patient_name = std::move(name);
    a.patient_id = std::move(patient);
    a.template_id = std::move(tpl);
    return a;
  };
  const auto meta = [](std::string consent, std::string mode, std::optional<std::string> name,
                       std::optional<std::string> patient, std::optional<std::string> tpl) {
    Meta m;
    m.consent = std::move(consent);
    m.mode = std::move(mode);
    m.patient_name = std::move(name);
    m.patient_id = std::move(patient);
    m.template_id = std::move(tpl);
    return m;
  };
  // Only the exact lowercase "written" is kept; any other consent text, including a different case
  // or a trailing space, becomes "verbal". Ids with a dot, empty ids and a 65-byte id are dropped,
  // while a 64-byte id is kept.
  const Case cases[] = {
      {"written", args("written", false, {}, {}, {}), meta("written", "person", {}, {}, {})},
      {"Written", args("Written", false, {}, {}, {}), meta("verbal", "person", {}, {}, {})},
      {"written with a space", args("written ", true, {}, {}, {}),
       meta("verbal", "video", {}, {}, {})},
      {"trimmed name",
       args("verbal", false,
            " \t\xE2\x80\x83"
            "Ada L.\xC2\xA0\n",
            {}, {}),
       meta("verbal", "person", "Ada L.", {}, {})},
      {"spaces only", args("verbal", false, "   \xE3\x80\x80", {}, {}),
       meta("verbal", "person", {}, {}, {})},
      {"250 letters", args("verbal", false, std::string(250, 'a'), {}, {}),
       meta("verbal", "person", std::string(200, 'a'), {}, {})},
      {"201 accented letters", args("verbal", false, e_acute, {}, {}),
       meta("verbal", "person", e_acute.substr(0, 400), {}, {})},
      {"good ids", args("verbal", false, {}, "pat_1-A", "tpl-soap"),
       meta("verbal", "person", {}, "pat_1-A", "tpl-soap")},
      {"id with a dot", args("verbal", false, {}, "pat.1", "tpl.soap"),
       meta("verbal", "person", {}, {}, {})},
      {"empty ids", args("verbal", false, {}, "", ""), meta("verbal", "person", {}, {}, {})},
      {"65-byte id", args("verbal", false, {}, std::string(65, 'p'), std::string(64, 't')),
       meta("verbal", "person", {}, {}, std::string(64, 't'))},
  };
  // consent_at is the start time in whole seconds since the epoch: 1700000000 here.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Meta built = start_meta(c.args, now);
    EXPECT_EQ(built.consent_at, 1700000000u);
    built.consent_at.reset();
    EXPECT_EQ(built, c.expected);
  }
  // A time before the epoch gives a consent_at of 0 rather than a wrapped value.
  EXPECT_EQ(start_meta(StartArgs{}, std::chrono::system_clock::time_point(-std::chrono::seconds(5)))
                .consent_at,
            0u);
}

TEST_F(RecordingTest, StartWritesTheSealedRecordBeforeAnyAudioAndRegisters) {
  StartArgs args = person();
  args.patient_id.reset();
  args.patient_name = "  Grace  ";
  args.template_id = "tpl-soap";
  args.video = true;
  ASSERT_TRUE(start(args).ok());
  // The folder is read through the vault key, since the record in it is sealed.
  const VisitDir dir{visit_folders().at(0), store().vault_key};
  // A video start writes the record and the main, mic and call WAV files before any sound is
  // delivered.
  EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kRecordingMeta, kRecordingWav,
                                                         kRecordingMicWav, kRecordingCallWav}));
  const std::string id = dir.id();
  EXPECT_TRUE(visit_id_start(id).has_value());
  // The registration answered within its time: the ids are in the record.
  EXPECT_FALSE(desk().registration_task.lock()->has_value());
  const std::optional<Meta> stored = read_meta(dir, dir.file(kRecordingMeta));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->owner, kUser);
  EXPECT_EQ(stored->patient_name, "Grace");
  EXPECT_EQ(stored->mode, "video");
  EXPECT_EQ(stored->template_id, "tpl-soap");
  ASSERT_TRUE(stored->patient_id && stored->appointment_id);
  // The appointment request carries the consent method, the newly made patient id and the
  // template.
  const auto appointment = requests_to("api/v1/appointments", "POST").at(0).json();
  EXPECT_EQ(appointment, json({{"consent", {{"method", "written"}}},
                               {"patientId", *stored->patient_id},
                               {"templateId", "tpl-soap"}}));
  // The preferred microphone travels to the capture as given.
  EXPECT_FALSE((*desk().current_recording.lock())->preferred_device->copy().has_value());
}

TEST_F(RecordingTest, AFailedCaptureLeavesNoFolder) {
  struct Case {
    const char* what;
    std::vector<FakeDevice> inputs;
    bool video;
    std::string refusal;
  };
  FakeDevice broken = mic("Broken", 16000);
  // The device is listed but opening it fails, which is reported as not allowed rather than
  // missing.
  broken.open_fails = true;
  const Case cases[] = {
      {"no microphone", {}, false, kNoMicrophone},
      {"microphone refuses", {broken}, false, kMicrophoneNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    audio_.set_inputs(c.inputs, std::nullopt);
    StartArgs args = person();
    args.video = c.video;
    // Both failures come from the capture thread's start report; nothing of the visit may remain
    // afterwards.
    Result<json> started = start(args);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.refusal);
    EXPECT_TRUE(visit_folders().empty());
    EXPECT_FALSE(desk().current_recording.lock()->has_value());
    EXPECT_FALSE(desk().starting_recording.load());
    // The capture failed before registration, so no appointment was asked for.
    EXPECT_TRUE(requests_to("api/v1/appointments", "POST").empty());
  }
}

TEST_F(RecordingTest, AStalledRegistrationIsParkedAndAwaitedAtTheStop) {
  // A short wait makes the stalled patient registration outlast the start.
  test::ScopedEnv wait("ORVELLINE_REGISTRATION_WAIT_MS", "100");
  service().script({{"path", "api/v1/patients"}, {"method", "POST"}, {"stall", 1.0}, {"times", 1}});
  StartArgs args = person();
  args.patient_id.reset();
  args.patient_name = "Alan";
  ASSERT_TRUE(start(args).ok());
  // The start returned with the registration still running, parked in Desk.
  ASSERT_TRUE(desk().registration_task.lock()->has_value());
  const VisitDir dir{visit_folders().at(0), store().vault_key};
  // The record written at the start has no patient id yet.
  EXPECT_FALSE(read_meta(dir, dir.file(kRecordingMeta))->patient_id);  // still registering

  speak();
  // Finishing awaits the parked registration before sealing, so the sealed record gains both ids.
  Result<std::string> finished = finish_recording(desk(), app(), take_current(), false);
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished.value(), "");
  // The finish leaves no parked task behind.
  EXPECT_FALSE(desk().registration_task.lock()->has_value());
  const std::optional<Meta> sealed = read_meta(dir, dir.file(kVisitMeta));
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(sealed->patient_id && sealed->appointment_id);
  EXPECT_EQ(sealed->patient_name, "Alan");
}

TEST_F(RecordingTest, FinishWithoutSendingLeavesExactlyTheSealedFiles) {
  struct Case {
    bool video;
    std::set<std::string> files;
  };
  // Sealing replaces the plain files: an in-person visit keeps one sealed track and its record, a
  // video visit also its mic and call tracks.
  const Case cases[] = {
      {false, {kVisitSealed, kVisitMeta}},
      {true, {kVisitSealed, kMicSealed, kCallSealed, kVisitMeta}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.video ? "video" : "in person");
    forget_events();
    StartArgs args = person();
    args.video = c.video;
    ASSERT_TRUE(start(args).ok());
    speak();
    CurrentRecording current = take_current();
    const VisitDir dir = visit_dir_of(current);
    Result<std::string> finished = finish_recording(desk(), app(), std::move(current), false);
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(finished.value(), "");
    EXPECT_EQ(names_in(dir.folder), c.files);
    EXPECT_TRUE(is_unsent_visit(dir));
    // A finish without sending tells the windows only that recording stopped.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, json>>{{"recording", false}}));
    EXPECT_TRUE(uploads().empty());
    // The folder is removed so the next case's visit is the only one.
    remove_tree(dir.folder);
  }
}

TEST_F(RecordingTest, FinishWithSendUploadsOnceInOrder) {
  ASSERT_TRUE(start(person()).ok());
  speak();
  CurrentRecording current = take_current();
  const VisitDir dir = visit_dir_of(current);
  // The appointment id is read from the record before the finish removes the folder.
  const std::string appointment = *read_meta(dir, dir.file(kRecordingMeta))->appointment_id;
  Result<std::string> finished = finish_recording(desk(), app(), std::move(current), true);
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(finished.value(), appointment);
  // The windows are told in this order: recording stopped, sending began, visits list changed.
  EXPECT_EQ(events(), (std::vector<std::pair<std::string, json>>{
                          {"recording", false}, {"sending", nullptr}, {"visits", nullptr}}));
  const auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, "/api/v1/appointments/" + appointment + "/audio");
  EXPECT_EQ(up[0].body.substr(0, 4), "RIFF");
  EXPECT_EQ(up[0].body.substr(8, 4), "WAVE");
  // 8000 bytes is just under one second at about 8,110 bytes a second.
  EXPECT_GE(up[0].body.size(), 8000u);  // a second of sound at about 8,110 bytes a second
  // A visit that was sent leaves no folder behind.
  EXPECT_FALSE(fs::exists(dir.folder));
  EXPECT_FALSE(desk().sender_running.load());
}

TEST_F(RecordingTest, OnlyRetryableSendFailuresStartTheSender) {
  struct Case {
    const char* what;
    json rule;  // for the uploads; null: none
    bool uploading;
    std::string code;
    bool sender_started;
  };
  // Offline, 503 and 429 are retried by the background sender and delivered once the scripted rule
  // stops applying; 403 and a busy upload leave the visit sealed and unsent.
  const Case cases[] = {
      {"offline", {{"drop", true}, {"times", 3}}, false, "offline", true},
      {"server trouble", {{"status", 503}, {"times", 3}}, false, "server_503", true},
      {"too many requests", {{"status", 429}, {"times", 3}}, false, "server_429", true},
      {"refused", {{"status", 403}, {"times", 1}}, false, "server_403", false},
      {"another upload runs", nullptr, true, "busy", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CurrentRecording current = recorded_for_uploads(c.rule);
    desk().uploading = c.uploading;
    // The count before the finish, so the difference shows whether this finish started a sender.
    const std::uint64_t starts = desk().sender_starts.load();
    const VisitDir dir = visit_dir_of(current);
    Result<std::string> finished = finish_recording(desk(), app(), std::move(current), true);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), c.code);
    EXPECT_EQ(desk().sender_starts.load() - starts, c.sender_started ? 1u : 0u);
    // Cleared so the next case and TearDown see no upload running.
    desk().uploading = false;
    // A started sender delivers the visit; otherwise it waits sealed.
    ASSERT_TRUE(eventually([&] { return !desk().sender_running.load(); }));
    // A started sender delivers and removes the folder; otherwise the folder stays as a sealed,
    // unsent visit.
    EXPECT_EQ(fs::exists(dir.folder), !c.sender_started);
    if (!c.sender_started) {
      EXPECT_TRUE(is_unsent_visit(dir));
    }
    remove_tree(dir.folder);
  }
}

TEST_F(RecordingTest, AutoStopAtTheLimitSendsAndTellsTheWindows) {
  record_to_limit();
  Desk& d = desk();
  const json stats = rec_stats(d);
  EXPECT_EQ(stats["limit"], true);
  // Elapsed stops at exactly the one-second cap even though 1.5 s of sound was queued.
  EXPECT_EQ(stats["elapsed"], 1.0);
  const VisitDir dir = visit_dir_of(**d.current_recording.lock());

  // Taking the recording at its limit removes it from Desk at once, before the returned task runs.
  std::function<void()> auto_stop = indicator().take_recording_at_limit();
  ASSERT_TRUE(auto_stop);
  EXPECT_EQ(rec_stats(d), json({{"recording", false}}));
  // A second call finds nothing: the recording was already taken.
  EXPECT_FALSE(indicator().take_recording_at_limit());  // taken once only
  auto_stop();
  // The auto-stop runs its send on its own time; the test waits for all five events.
  ASSERT_TRUE(eventually([&] { return event_names().size() >= 5; }));
  const auto seen = events();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"auto-stopped", "recording", "sending", "visits", "sent"}));
  // The "sent" event carries the same value Desk keeps as the last sent visit.
  EXPECT_EQ(seen[4].second, *d.last_sent.lock());
  EXPECT_FALSE(fs::exists(dir.folder));
}

// The windows wait on the sending steps until told how the send ended. A
// send refused as "busy" is the running upload's business, as it is for the
// background sender.
TEST_F(RecordingTest, AnAutoStopWhoseSendFailsTellsTheWindowsOnce) {
  struct Case {
    const char* what;
    json rule;  // for the uploads; null: none
    bool uploading;
    std::optional<std::string> told;  // the one "send-failed"
    bool sent_later;                  // by the background sender
  };
  const Case cases[] = {
      {"refused", {{"status", 403}, {"times", 1}}, false, "server_403", false},
      {"offline for a moment", {{"drop", true}, {"times", 3}}, false, "offline", true},
      {"another upload runs", nullptr, true, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_events();
    CurrentRecording current = recorded_for_uploads(c.rule);
    desk().uploading = c.uploading;
    const VisitDir dir = visit_dir_of(current);
    // The auto-stop task is called directly with a recording already taken out of Desk.
    auto_stop_task(app(), std::move(current));
    desk().uploading = false;
    ASSERT_TRUE(eventually([&] { return !desk().sender_running.load(); }));

    const auto names = event_names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "auto-stopped");
    EXPECT_EQ(names[1], "recording");
    std::vector<std::pair<std::string, json>> told;
    if (c.told) told.emplace_back("send-failed", *c.told);
    // At most one "send-failed" is told, and none for a busy refusal.
    EXPECT_EQ(events_named("send-failed"), told);
    // Only the offline case is delivered later by the background sender.
    EXPECT_EQ(events_named("sent").size(), c.sent_later ? 1u : 0u);
    EXPECT_EQ(is_unsent_visit(dir), !c.sent_later);
    remove_tree(dir.folder);
  }
}

TEST_F(MountedFullDisk, AnAutoStopThatCannotSealTellsTheWindows) {
  record_to_limit();
  const VisitDir dir = visit_dir_of(**desk().current_recording.lock());
  // The disk is filled after the capture stopped at its limit, so only the sealing meets a full
  // disk.
  disk_->fill_leaving(0);
  std::function<void()> auto_stop = indicator().take_recording_at_limit();
  ASSERT_TRUE(auto_stop);
  auto_stop();
  ASSERT_TRUE(eventually([&] { return event_names().size() >= 3; }));
  // The windows learn that the recording was kept for the next start, and no sending step is told.
  EXPECT_EQ(
      events(),
      (std::vector<std::pair<std::string, json>>{
          {"auto-stopped", nullptr}, {"recording", false}, {"send-failed", kKeptForNextStart}}));
  // The unsealed pair is kept untouched.
  EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}));
}

TEST_F(MountedFullDisk, AFailedFinishSaysWhetherTheRecordingWasKept) {
  struct Case {
    const char* what;
    double seconds;
    const char* text;
    bool kept;
  };
  // 0.2 s is too little to keep: the clinician is asked to record again and the folder is removed.
  // 0.8 s and 1.0 s are kept for the next start.
  const Case cases[] = {
      {"most of a second of sound", 0.8, kKeptForNextStart, true},
      // Its last block finds no room: the capture fails too.
      {"a second of sound", 1.0, kKeptForNextStart, true},
      {"too little sound to keep", 0.2, kRecordAgain, false},
  };
  // No sender may seal what this test keeps for the next start.
  sign_out_locally();
  std::vector<VisitDir> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget_events();
    // Each case starts with room again; the previous case left the disk full.
    disk_->make_room();
    ASSERT_TRUE(start(person()).ok());
    speak(c.seconds);
    // The disk fills once all queued sound is written: c.seconds × 16000 samples, 3200 for 0.2 s.
    fill_once_written(static_cast<std::uint64_t>(c.seconds * 16000));
    CurrentRecording current = take_current();
    const VisitDir dir = visit_dir_of(current);
    Result<std::string> finished = finish_recording(desk(), app(), std::move(current), true);
    ASSERT_FALSE(finished.ok());
    EXPECT_EQ(finished.error(), c.text);
    // A failed finish tells the windows only that recording stopped.
    EXPECT_EQ(event_names(), std::vector<std::string>{"recording"});
    if (c.kept) {
      EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kRecordingWav, kRecordingMeta}));
      kept.push_back(dir);
    } else {
      EXPECT_FALSE(fs::exists(dir.folder));
    }
  }
  // With room again, the next start seals what was kept.
  disk_->make_room();
  // With room, the recovery run at a start seals every kept recording into an unsent visit.
  EXPECT_TRUE(recover_interrupted_visits(store()));
  for (const VisitDir& dir : kept) EXPECT_TRUE(is_unsent_visit(dir)) << dir.id();
}

TEST_F(RecordingTest, AVisitNamingATemplateTheClinicRemovedReachesTheService) {
  // The new-visit form fetched the list; then the clinic removed a template.
  ApiResult<json> listed =
      api_json(*desk().api, RequestMethod::Get, "api/v1/templates", RequestBody::empty());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed.value()["templates"][0]["id"], "tpl-soap");
  // The template is removed after the list was fetched, so the form still offers it.
  service().remove_template("tpl-soap");

  StartArgs args = person();
  args.template_id = "tpl-soap";
  ASSERT_TRUE(start(args).ok());
  speak();
  Result<std::string> sent = finish_recording(desk(), app(), take_current(), true);
  ASSERT_TRUE(sent.ok()) << sent.error();
  const std::vector<json> made = appointments_made();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["id"], sent.value());
  // The service made the appointment with no template, and the visit was still sent.
  EXPECT_TRUE(made[0]["templateId"].is_null());
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_TRUE(visit_folders().empty());
}

TEST_F(MountedFullDisk, SendAgainSealsAKeptRecordingOnceThereIsRoom) {
  // Only Send again works here: the background sender counts as running.
  desk().sender_running = true;
  const VisitDir kept = kept_by_a_failed_finish();

  // Still no room: the clinician is told again, and nothing is lost.
  Result<std::string> refused = send_waiting_visits(desk(), app());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kKeptForNextStart);
  EXPECT_EQ(names_in(kept.folder), kPlainFiles);
  EXPECT_TRUE(uploads().empty());

  // Room again, and the next visit recording: only the kept one is sealed.
  disk_->make_room();
  ASSERT_TRUE(start(person()).ok());
  speak();
  const fs::path recording = (*desk().current_recording.lock())->visit_folder;
  // Two sends race; between them the kept visit is uploaded once.
  std::future<Result<std::string>> first =
      std::async(std::launch::async, [&] { return send_waiting_visits(desk(), app()); });
  Result<std::string> second = send_waiting_visits(desk(), app());
  Result<std::string> one = first.get();
  ASSERT_TRUE(one.ok() || second.ok()) << one.error() << " / " << second.error();
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(fs::exists(kept.folder));
  // The recording in progress is not sealed or sent; its plain WAV stays.
  EXPECT_TRUE(fs::exists(recording / kRecordingWav));
  // With the kept visit sent and only the current recording left, there is nothing unsent.
  Result<std::string> after = send_waiting_visits(desk(), app());
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), "nothing_unsent");

  ASSERT_TRUE(finish_recording(desk(), app(), take_current(), false).ok());
  // Cleared so TearDown's wait for the sender can end.
  desk().sender_running = false;
}

TEST_F(MountedFullDisk, TheBackgroundSenderSendsAKeptRecordingOnceThereIsRoom) {
  const VisitDir kept = kept_by_a_failed_finish();
  // The finish started the sender, which waits for room however long it takes.
  ASSERT_TRUE(desk().sender_running.load());
  // The sender is still running half a second later: it waits for room instead of giving up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(desk().sender_running.load());
  EXPECT_EQ(names_in(kept.folder), kPlainFiles);

  disk_->make_room();
  // Once there is room, the waiting sender seals, uploads and removes the kept visit on its own.
  ASSERT_TRUE(eventually([&] { return !fs::exists(kept.folder); }));
  ASSERT_TRUE(eventually([&] { return !desk().sender_running.load(); }));
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_EQ(events_named("sent").size(), 1u);
  EXPECT_TRUE(events_named("send-failed").empty());
}

TEST_F(RecordingTest, NoAutoStopBeforeTheLimit) {
  ASSERT_TRUE(start(person()).ok());
  // Below the limit nothing is taken, and the recording stays current.
  EXPECT_FALSE(indicator().take_recording_at_limit());
  EXPECT_TRUE(desk().current_recording.lock()->has_value());
}

TEST_F(RecordingTest, LiveStatisticsAndControls) {
  // When idle, the stats say only that nothing is recording, and the controls below change
  // nothing.
  EXPECT_EQ(rec_stats(desk()).dump(), R"({"recording":false})");
  set_mic(desk(), "Other");  // idle: nothing to change
  resume_capture(desk());

  auto stats = std::make_shared<CaptureStats>();
  auto preferred = std::make_shared<PreferredDevice>();
  preferred->name = "Desk Mic";
  *desk().current_recording.lock() = CurrentRecording{"v", stats, StopSender(), preferred};
  // Fresh stats give zeros and false throughout, with the same limitAt and warnAt in both dumps.
  EXPECT_EQ(
      rec_stats(desk()).dump(),
      R"({"device":"","diskFull":false,"elapsed":0.0,"limit":false,"limitAt":10800,"note":null,)"
      R"("patient":0.0,"patientQuietSecs":0,"reconnecting":false,"recording":true,"silentSecs":0,)"
      R"("tracksCapped":false,"video":false,"warnAt":9900,"you":0.0})");

  // 24000 samples give 1.5 s elapsed, and 16000 silent samples give 1 silent second. 15999 quiet
  // call samples fall just short of a second and give 0.
  stats->samples_written = 24000;
  stats->silent_samples = 16000;
  stats->call_quiet_samples = 15999;
  stats->input_level = 0.5f;
  // A NaN call level is shown as null.
  stats->call_level = std::numeric_limits<float>::quiet_NaN();
  stats->is_video = true;
  stats->reconnecting_input = true;
  stats->tracks_capped = true;
  stats->disk_full = true;
  stats->limit_reached = true;
  stats->device_name = "USB Mic";
  stats->notice = "Your chosen microphone, Desk Mic, isn't connected. Using USB Mic.";
  EXPECT_EQ(rec_stats(desk()).dump(),
            R"({"device":"USB Mic","diskFull":true,"elapsed":1.5,"limit":true,"limitAt":10800,)"
            R"("note":"Your chosen microphone, Desk Mic, isn't connected. Using USB Mic.",)"
            R"("patient":null,"patientQuietSecs":0,"reconnecting":true,"recording":true,)"
            R"("silentSecs":1,"tracksCapped":true,"video":true,"warnAt":9900,"you":0.5})");
  // An infinite level is shown as null as well.
  stats->input_level = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(rec_stats(desk())["you"].is_null());

  // With no name the preference is cleared; an empty name is kept as an empty string.
  set_mic(desk(), std::nullopt);
  EXPECT_FALSE(preferred->copy().has_value());
  set_mic(desk(), "");
  EXPECT_EQ(preferred->copy(), "");
  resume_capture(desk());
  // Resuming while recording sets the request flag for the capture thread to see.
  EXPECT_TRUE(stats->resume_requested.load());
  // Reset so TearDown finds no recording to stop: these stats have no capture thread behind them.
  desk().current_recording.lock()->reset();
}

}  // namespace
}  // namespace orv::testing
