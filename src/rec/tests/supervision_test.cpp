/*
 * Drives MicSupervisor and ComputerSoundKeeper against a FakeAudio whose device list, default
 * device, stream breakage and open failures each test changes between calls. A test opens a
 * supervisor, calls begin at t0, then advances only through explicit step(t) and chunk_arrived(t)
 * calls, so time is whatever the test passes in. step returns a sample rate only when a stream was
 * (re)opened. The effects are read back through CaptureStats (device name, notice, silent samples,
 * the reconnecting flag) under the same mutexes the supervisor writes them with, and through the
 * FakeAudio count of open attempts.
 */
#include "rec/supervision.h"

#include <gtest/gtest.h>

#include "rec/tests/fake_audio.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::mic;

// Shared fixture: start() lists the devices, opens the supervisor and sets its clock origin at t0.
class Supervision : public ::testing::Test {
 protected:
  void start(std::vector<testing::FakeDevice> devices, std::optional<std::string> default_id) {
    audio.set_inputs(std::move(devices), std::move(default_id));
    // ASSERT inside a helper only returns from start(); the calling test goes on after a failed
    // open.
    ASSERT_TRUE(supervisor.open().ok());
    supervisor.begin(t0);
  }
  std::string device_name() {
    // The lock keeps the read consistent with the supervisor's writes to the name.
    std::lock_guard lock(stats.device_name_mu);
    return stats.device_name;
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(stats.notice_mu);
    return stats.notice;
  }
  void prefer(std::optional<std::string> name) {
    std::lock_guard lock(preferred.mu);
    preferred.name = std::move(name);
  }
  // Every call to open on the fake counts, so this also counts failed opens and quiet reopens of
  // the same device.
  std::size_t opens() { return audio.open_attempts().size(); }

  // Every timestamp in these tests is an offset from this fixed origin.
  const SteadyTime t0 = SteadyTime() + 1000s;
  FakeAudio audio;
  CaptureStats stats;
  PreferredDevice preferred;
  ChunkReceiver chunks;
  // Declared last because members are built in declaration order: the supervisor holds references
  // to the four members above it.
  MicSupervisor supervisor{audio, chunks.sender(), stats, preferred};
};

TEST_F(Supervision, StallBoundary) {
  struct Case {
    std::chrono::nanoseconds since_chunk;
    bool reopens;
    std::uint64_t silent;
  };
  // Silence is counted at 16 samples per millisecond: 2 s + 1 ms is 2001 ms × 16 = 32016, and 5 s
  // gives 80000.
  const Case cases[] = {
      {2s, false, 0},           // exactly 2.000 s is not lost
      {2s + 1ms, true, 32016},  // the lost time shows as silence
      {5s, true, 80000},
  };
  // Each case builds its own fake and supervisor, so the time since the last chunk starts from
  // begin(t0) with no history from earlier cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since_chunk.count());
    FakeAudio fresh;
    fresh.set_inputs({mic("A", 44100)}, "A");
    CaptureStats s;
    PreferredDevice p;
    ChunkReceiver r;
    MicSupervisor sup(fresh, r.sender(), s, p);
    ASSERT_TRUE(sup.open().ok());
    sup.begin(t0);
    const auto rate = sup.step(t0 + c.since_chunk);
    EXPECT_EQ(rate.has_value(), c.reopens);
    // Two attempts are the first open plus the reopen after the stall.
    EXPECT_EQ(fresh.open_attempts().size(), c.reopens ? 2u : 1u);
    EXPECT_EQ(s.silent_samples.load(), c.silent);
    EXPECT_FALSE(s.reconnecting_input.load());
    std::lock_guard lock(s.notice_mu);
    EXPECT_EQ(s.notice, std::nullopt);  // a reopen onto the same device says nothing
  }
}

TEST_F(Supervision, EvaluatesOnlyWhenDue) {
  start({mic("A"), mic("B")}, "A");
  // A chunk every 100 ms keeps the stream from ever looking stalled, and before the 2 s mark no
  // step evaluates the device list.
  for (auto t = t0 + 100ms; t < t0 + 2s; t += 100ms) {
    supervisor.chunk_arrived(t);
    EXPECT_FALSE(supervisor.step(t).has_value());
  }
  // A newly plugged device takes over at the next routine evaluation.
  audio.set_inputs({mic("A"), mic("B"), mic("USB")}, "A");
  // This chunk keeps the 2 s step from counting as a stall, so only the routine evaluation can
  // explain the switch.
  supervisor.chunk_arrived(t0 + 1900ms);
  // One millisecond short of being due, the new device is still ignored.
  EXPECT_FALSE(supervisor.step(t0 + 1999ms).has_value());
  EXPECT_EQ(supervisor.step(t0 + 2s), 48000u);
  EXPECT_EQ(device_name(), "USB");
  EXPECT_EQ(notice(), "Using USB");
}

TEST_F(Supervision, UnpluggedMicrophoneSwitchesWithNotice) {
  start({mic("A"), mic("B", 16000)}, "A");
  EXPECT_EQ(device_name(), "A");
  // A broken stream is acted on at the very next step, without waiting for the 2 s evaluation.
  audio.latest("A")->break_stream();
  audio.set_inputs({mic("B", 16000)}, "B");
  // The returned value is the rate of the new stream, B's 16000.
  EXPECT_EQ(supervisor.step(t0 + 100ms), 16000u);
  EXPECT_EQ(device_name(), "B");
  EXPECT_EQ(notice(), "A was disconnected. Using B.");
  EXPECT_FALSE(stats.reconnecting_input.load());
  EXPECT_TRUE(audio.latest("B")->alive());
  EXPECT_FALSE(audio.latest("A")->alive());
}

TEST_F(Supervision, OnlyMicrophoneRemovedCountsSilenceAndResumes) {
  start({mic("A")}, "A");
  audio.latest("A")->break_stream();
  audio.set_inputs({}, std::nullopt);
  std::size_t listings_before = opens();
  SteadyTime t = t0;
  for (int pass = 1; pass <= 35; ++pass) {
    t = t0 + pass * 100ms;
    // With no device listed, each pass only counts lost time; nothing is opened and the supervisor
    // does not enter the reconnecting state.
    EXPECT_FALSE(supervisor.step(t).has_value());
  }
  EXPECT_EQ(opens(), listings_before);
  EXPECT_FALSE(stats.reconnecting_input.load());
  EXPECT_EQ(device_name(), "A");
  // 35 passes of 100 ms are 3500 ms, which at 16 samples per millisecond is 56000 silent samples.
  EXPECT_EQ(stats.silent_samples.load(), 3500u * 16);  // 3.5 s of wall time

  audio.set_inputs({mic("A")}, "A");  // plugged back in
  std::optional<std::uint32_t> rate;
  // The loop stops at the first pass that reopens, leaving t at that pass.
  for (int pass = 36; pass <= 50 && !rate; ++pass) {
    t = t0 + pass * 100ms;
    rate = supervisor.step(t);
  }
  ASSERT_TRUE(rate.has_value());
  EXPECT_LE(t - t0, 4500ms);  // retried about every second
  const auto silent = stats.silent_samples.load();
  EXPECT_FALSE(supervisor.step(t + 100ms).has_value());
  EXPECT_EQ(stats.silent_samples.load(), silent);  // healthy again: no more lost time
  // Reconnecting to the same device leaves no notice.
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(Supervision, FailedReopenKeepsReconnecting) {
  auto broken_b = mic("B");
  broken_b.open_fails = true;
  start({mic("A"), broken_b}, "A");
  audio.latest("A")->break_stream();
  audio.set_inputs({broken_b}, "B");
  // B is listed but fails to open, so the supervisor keeps the old name, closes its stream and
  // marks itself reconnecting.
  EXPECT_FALSE(supervisor.step(t0 + 100ms).has_value());
  EXPECT_TRUE(stats.reconnecting_input.load());
  EXPECT_EQ(device_name(), "A");
  EXPECT_FALSE(supervisor.stream_open());
  audio.set_inputs({mic("B")}, "B");
  // Only 900 ms after the failed try at 100 ms, so no retry yet; the step at 1100 ms is past the
  // one-second wait.
  EXPECT_FALSE(supervisor.step(t0 + 1000ms).has_value());  // next try a second later
  EXPECT_TRUE(supervisor.step(t0 + 1100ms).has_value());
  EXPECT_FALSE(stats.reconnecting_input.load());
  EXPECT_EQ(device_name(), "B");
  EXPECT_EQ(notice(), "A was disconnected. Using B.");
}

TEST_F(Supervision, ClinicianRequests) {
  start({mic("A"), mic("B")}, "A");
  // Choosing the device in use: evaluated at once, nothing reopens.
  prefer("A");
  EXPECT_FALSE(supervisor.step(t0 + 100ms).has_value());
  EXPECT_EQ(opens(), 1u);
  // Resume while healthy: the same device is closed and reopened quietly.
  stats.resume_requested.store(true);
  EXPECT_TRUE(supervisor.step(t0 + 200ms).has_value());
  EXPECT_EQ(opens(), 2u);
  // The step consumes the request by clearing the flag.
  EXPECT_FALSE(stats.resume_requested.load());
  EXPECT_EQ(notice(), std::nullopt);
  // Another connected device.
  prefer("B");
  EXPECT_TRUE(supervisor.step(t0 + 300ms).has_value());
  EXPECT_EQ(device_name(), "B");
  EXPECT_EQ(notice(), "Using B");
  // Clearing the preference drops `current`: the default takes over again.
  prefer(std::nullopt);
  // With no preference the default device A is chosen again, with a notice because the device
  // changed.
  EXPECT_TRUE(supervisor.step(t0 + 400ms).has_value());
  EXPECT_EQ(device_name(), "A");
  EXPECT_EQ(notice(), "Using A");
}

TEST_F(Supervision, StartNoticeAndNoMicrophone) {
  prefer("Headset");
  start({mic("Laptop Mic")}, "Laptop Mic");
  // A preferred device that is absent at open is reported in a single sentence naming both
  // devices.
  EXPECT_EQ(notice(), "Your chosen microphone, Headset, isn't connected. Using Laptop Mic.");

  FakeAudio empty;
  CaptureStats s;
  // This supervisor shares the fixture's chunk receiver and the "Headset" preference but sees no
  // inputs at all.
  MicSupervisor none(empty, chunks.sender(), s, preferred);
  auto opened = none.open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), kNoMicrophone);
}

TEST_F(Supervision, ComputerSoundFailsOnItsOwn) {
  start({mic("A")}, "A");
  auto output = mic("Speakers", 44100, 2);
  output.direction = audio::Direction::render;
  audio.set_output(output);
  ComputerSoundKeeper call(audio, chunks.sender());
  ASSERT_EQ(call.open().value(), 44100u);

  audio.latest("Speakers")->break_stream();
  audio.set_output(std::nullopt);
  EXPECT_FALSE(call.step(t0 + 100ms).has_value());
  // A failure on the output side must not raise the microphone's stream error or cause a mic
  // reopen.
  EXPECT_FALSE(supervisor.stream_error()->load());  // the microphone is untouched
  EXPECT_FALSE(supervisor.step(t0 + 100ms).has_value());
  EXPECT_TRUE(audio.latest("A")->alive());

  output.config.sample_rate = 48000;
  audio.set_output(output);
  // The keeper retried at 100 ms, so 900 ms is too early and 1100 ms is the next try, picking up
  // the new 48000 rate.
  EXPECT_FALSE(call.step(t0 + 900ms).has_value());  // about once a second
  EXPECT_EQ(call.step(t0 + 1100ms), 48000u);
  EXPECT_TRUE(audio.latest("Speakers")->alive());
  EXPECT_FALSE(call.step(t0 + 3s).has_value());  // healthy: nothing to do
}

TEST(ComputerSound, StartSentences) {
  FakeAudio audio;
  ChunkReceiver chunks;
  // With no output device set, open fails with kCannotHearComputer.
  ComputerSoundKeeper call(audio, chunks.sender());
  auto none = call.open();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kCannotHearComputer);
  auto output = mic("Speakers");
  output.direction = audio::Direction::render;
  output.config.format = audio::SampleFormat::unsupported;
  audio.set_output(output);
  auto odd = call.open();
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), kFormatNotSupported);
  // A supported format that still fails to open reports kCannotHearComputer, not a format error.
  output.config.format = audio::SampleFormat::f32;
  output.open_fails = true;
  audio.set_output(output);
  EXPECT_EQ(call.open().error(), kCannotHearComputer);
}

}  // namespace
}  // namespace orv
