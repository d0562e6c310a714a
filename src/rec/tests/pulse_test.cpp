// Capture against a real PulseAudio server (the test harness starts a
// private one).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>
#include <csignal>
#include <future>

#include "rec/capture.h"
#include "rec/input_devices.h"
#include "rec/mic_check.h"
#include "rec/tests/pulse_fixture.h"
#include "rec/tests/wav_probe.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::CountingAudio;
using testing::PipeMicrophone;
using testing::PulseModule;
using testing::run_output;
using testing::test_tmp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs run_capture on its own thread and keeps handles to it. started resolves with the start
// status, stop asks the run to end, and result holds its final status. stats is the same object
// the request carries, so the test can read progress while the run goes on. The AudioSystem is
// captured by reference and must outlive the run.
struct CaptureRun {
  CaptureRun(audio::AudioSystem& audio, CaptureRequest request) : stats(request.stats) {
    StartReport report;
    started = report.get_future();
    StopReceiver stop_receiver;
    stop = stop_receiver.sender();
    result = std::async(std::launch::async, [&audio, request = std::move(request),
                                             report = std::move(report),
                                             stop_receiver = std::move(stop_receiver)]() mutable {
      return run_capture(audio, std::move(request), std::move(report), std::move(stop_receiver));
    });
  }
  // An ASSERT that returns early still stops and joins the capture thread here; once finish has
  // consumed result, nothing is done.
  ~CaptureRun() {
    if (result.valid()) (void)finish();
  }
  // Call at most once, since the future can be read only once.
  Status finish() {
    stop.send();
    return result.get();
  }
  // Reads the device name under its own mutex, since the capture thread may rewrite it when it
  // switches device.
  std::string device() {
    std::lock_guard lock(stats->device_name_mu);
    return stats->device_name;
  }
  std::optional<std::string> notice() {
    std::lock_guard lock(stats->notice_mu);
    return stats->notice;
  }
  std::shared_ptr<CaptureStats> stats;
  std::future<Status> started;
  StopSender stop;
  std::future<Status> result;
};

// Starts each test from an empty directory, removing files a previous run left behind.
fs::path visit_dir(const std::string& name) {
  fs::path dir = fs::path(test_tmp()) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Only a video request gets the separate microphone and call tracks; mic, when given, is the
// preferred device name.
CaptureRequest request_in(const fs::path& dir, bool video, std::optional<std::string> mic = {}) {
  CaptureRequest request;
  request.main_path = dir / "recording.wav";
  if (video) request.tracks = TrackPaths{dir / "recording-mic.wav", dir / "recording-call.wav"};
  request.stats = std::make_shared<CaptureStats>();
  request.preferred_device = std::make_shared<PreferredDevice>();
  request.preferred_device->name = std::move(mic);
  request.is_video = video;
  return request;
}

// Polls `done` every 20 ms for at most `limit`; returns the time it took.
template <class Done>
std::optional<Clock::duration> wait_until(Done done, Clock::duration limit) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    // Returns the elapsed time, so tests can bound how quickly something happened as well as
    // whether it did.
    if (done()) return Clock::now() - start;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// What libsndfile makes of the same 16-bit samples, with the header's rate
// fields set to ours (libsndfile picks 505-sample blocks only at 8 kHz).
std::vector<std::uint8_t> oracle_encoding(const std::vector<std::int16_t>& samples) {
  // Writes the expected samples through libsndfile as IMA ADPCM at 8000 Hz. It then overwrites the
  // two 4-byte header fields at offsets 24 and 28 with 16000 and 8110, so the file can be compared
  // byte for byte with ours.
  const std::string path = test_tmp() + "/oracle.wav";
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  sf_write_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  auto bytes = testing::read_bytes(path);
  const std::uint32_t rate = 16000, byte_rate = 8110;
  std::memcpy(bytes.data() + 24, &rate, 4);
  std::memcpy(bytes.data() + 28, &byte_rate, 4);
  return bytes;
}

// Decodes any file libsndfile can read into 16-bit samples; for the mono files here, frames equal
// samples. A file that cannot be opened yields an empty vector.
std::vector<std::int16_t> read_samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info.frames));
  sf_read_short(file, samples.data(), info.frames);
  sf_close(file);
  return samples;
}

double rms_of(const std::vector<std::int16_t>& samples) {
  double sum = 0;
  // Normalises each sample to full scale before squaring, so the result is on a 0 to 1 scale; an
  // empty input gives 0.
  for (auto s : samples) sum += static_cast<double>(s) * s / (32768.0 * 32768.0);
  return samples.empty() ? 0 : std::sqrt(sum / samples.size());
}

// The harness's TestMic and a second remap of the same sink's monitor must be listed in that
// order, while the monitor sources themselves are not. TestMic must be the default input and
// Speakers the default output.
TEST(PulseCapture, ListsMicrophonesButNotMonitors) {
  PulseModule second(
      "module-remap-source source_name=mic2 master=micsink.monitor "
      "source_properties=device.description=SecondMic");
  auto& audio = audio::system_audio();
  EXPECT_EQ(list_microphones(audio), (std::vector<std::string>{"TestMic", "SecondMic"}));
  EXPECT_EQ(current_microphone(audio), "TestMic");
  ASSERT_TRUE(audio.default_output().has_value());
  EXPECT_EQ(audio.default_output()->name, "Speakers");
}

TEST(PulseCapture, MainFileMatchesTheReferenceEncoder) {
  PipeMicrophone pipe("pipemic", "PipeMic");
  ASSERT_TRUE(pipe.ready());
  // 24000 samples, a second and a half at the pipe's 16 kHz.
  std::vector<std::int16_t> fed(24000);
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < fed.size(); ++i) {
    // A fixed-seed pseudo-random sequence, so the fed signal is the same on every run.
    noise = noise * 1103515245u + 12345u;
    // A 440 Hz tone of amplitude 12000, plus noise between -1000 and 1000, stays within 13000, so
    // the cast never overflows.
    const double tone = 12000.0 * std::sin(static_cast<double>(i) * 2 * M_PI * 440 / 16000);
    fed[i] = static_cast<std::int16_t>(tone + static_cast<int>((noise >> 16) % 2001) - 1000);
  }
  // The two extremes of the 16-bit range check the ends of the conversion.
  fed[100] = -32768;
  fed[101] = 32767;
  const auto dir = visit_dir("paced");
  {
    // The capture prefers PipeMic by its description and must start on it with no notice.
    CaptureRun run(audio::system_audio(), request_in(dir, false, "PipeMic"));
    ASSERT_TRUE(run.started.get().ok());
    EXPECT_EQ(run.device(), "PipeMic");
    EXPECT_EQ(run.notice(), std::nullopt);
    pipe.play(fed);
    pipe.wait();
    // Waits until the capture has taken every sample before stopping, so the file holds all of
    // them.
    ASSERT_TRUE(wait_until([&] { return run.stats->samples_written.load() >= fed.size(); }, 3s));
    ASSERT_TRUE(run.finish().ok());
    EXPECT_EQ(run.stats->samples_written.load(), fed.size());
  }
  // The capture hands the writer x / 32768, which it stores as x / 32768 * 32767.
  std::vector<std::int16_t> expected(fed.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    // For example, 32767 becomes 32766 and -32768 becomes -32767, because the float product is
    // truncated toward zero.
    expected[i] = static_cast<std::int16_t>(static_cast<float>(fed[i]) / 32768.0f * 32767.0f);
  }
  const auto ours = testing::read_bytes(dir / "recording.wav");
  const auto oracle = oracle_encoding(expected);
  ASSERT_EQ(ours.size(), oracle.size());
  // Bytes 48 to 59 are left out of the comparison; everything before and after them must match.
  EXPECT_TRUE(std::equal(ours.begin() + 60, ours.end(), oracle.begin() + 60));
  EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 48, oracle.begin()));
}

// Plays a six-second stereo tone to the speakers and expects it in the call track of a video
// capture, with all three files declaring the same amount of audio data.
TEST(PulseCapture, VideoVisitRecordsTheComputerSound) {
  const std::string tone = test_tmp() + "/tone.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 " + tone + " synth 6 sine 440 vol 0.5").c_str()),
            0);
  const auto dir = visit_dir("video");
  {
    CaptureRun run(audio::system_audio(), request_in(dir, true));
    ASSERT_TRUE(run.started.get().ok());
    auto played = std::async(std::launch::async, [&] {
      return std::system(("paplay --latency-msec=20 -d spk " + tone).c_str());
    });
    // An idle monitor source may hold back its first fragments for a second
    // or two, longer on a busy machine: the tone outlasts the wait.
    EXPECT_TRUE(wait_until([&] { return run.stats->call_level.load() > 0.5f; }, 5s));
    EXPECT_EQ(played.get(), 0);
    // Lets the tail of the tone reach the files before stopping.
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(run.finish().ok());
  }
  const auto call = read_samples(dir / "recording-call.wav");
  // More than 16000 samples, over a second at 16 kHz.
  EXPECT_GT(call.size(), 16000u);
  EXPECT_GT(rms_of(call), 0.2);  // a 0.5 sine has an rms of 0.35
  // The main file and both tracks must declare the same data length, so the tracks stay aligned.
  const auto main_bytes = testing::declared_data_bytes(dir / "recording.wav");
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-mic.wav"), main_bytes);
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-call.wav"), main_bytes);
}

std::string module_of_source(const std::string& source_name) {
  // The trailing space in the pattern keeps source_name=mic from also matching mic2.
  return run_output("pactl list short modules | grep 'source_name=" + source_name + " ' | cut -f1");
}

// Puts the harness's test microphone back, whatever a test did to it.
struct RestoreTestMic {
  // Reloads the test microphone only if no module provides it, so a test that never unplugged it
  // leaves no duplicate behind.
  ~RestoreTestMic() {
    if (module_of_source("mic").empty()) {
      (void)std::system(
          "pactl load-module module-remap-source source_name=mic master=micsink.monitor "
          "source_properties=device.description=TestMic >/dev/null");
    }
  }
};

// Unloads the module behind TestMic mid-capture and expects a switch to SecondMic within two
// seconds. The switch must bring the unplug notice and leave no lingering reconnecting state.
TEST(PulseCapture, UnpluggedMicrophoneSwitchesToTheOther) {
  RestoreTestMic restore;
  PulseModule second(
      "module-remap-source source_name=mic2 master=micsink.monitor "
      "source_properties=device.description=SecondMic");
  const auto dir = visit_dir("unplug");
  CaptureRun run(audio::system_audio(), request_in(dir, false));
  ASSERT_TRUE(run.started.get().ok());
  ASSERT_EQ(run.device(), "TestMic");
  // Found by source name, since the module index is assigned by the server.
  const std::string module = module_of_source("mic");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(std::system(("pactl unload-module " + module).c_str()), 0);
  const auto took = wait_until([&] { return run.device() == "SecondMic"; }, 5s);
  ASSERT_TRUE(took.has_value());
  EXPECT_LT(*took, 2s);  // about a second, with room for a busy machine
  EXPECT_EQ(run.notice(), "TestMic was disconnected. Using SecondMic.");
  EXPECT_FALSE(run.stats->reconnecting_input.load());
  EXPECT_TRUE(run.finish().ok());
}

std::string module_of_sink(const std::string& sink_name) {
  return run_output("pactl list short modules | grep 'sink_name=" + sink_name + " ' | cut -f1");
}

// Puts the harness's speakers back as the default output.
struct RestoreSpeakers {
  // Recreates the spk sink if it is gone and makes it the default again.
  ~RestoreSpeakers() {
    if (module_of_sink("spk").empty()) {
      (void)std::system(
          "pactl load-module module-null-sink sink_name=spk "
          "sink_properties=device.description=Speakers >/dev/null");
    }
    (void)std::system("pactl set-default-sink spk");
  }
};

// Moves the default output to a new sink and removes the one being recorded. The call stream must
// be reopened on the new output while the microphone stays as it was.
TEST(PulseCapture, LostComputerSoundIsRebuiltWithoutTouchingTheMicrophone) {
  RestoreSpeakers restore;
  PulseModule headphones(
      "module-null-sink sink_name=phones "
      "sink_properties=device.description=Headphones");
  const std::string tone = test_tmp() + "/phones.wav";
  ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 " + tone + " synth 6 sine 500 vol 0.5").c_str()),
            0);
  CountingAudio audio(audio::system_audio());
  const auto dir = visit_dir("lostcall");
  CaptureRun run(audio, request_in(dir, true));
  ASSERT_TRUE(run.started.get().ok());
  // Opens are counted from here on, so any later open is the rebuild.
  const int opens = audio.opens.load();
  // Changing the default first means that when spk is removed, the default output is already
  // phones.
  ASSERT_EQ(std::system("pactl set-default-sink phones"), 0);  // the stream stays on the speakers
  ASSERT_EQ(std::system(("pactl unload-module " + module_of_sink("spk")).c_str()), 0);
  // Rebuilt on the new default output within about a second.
  ASSERT_TRUE(wait_until([&] { return audio.opens.load() > opens; }, 3s).has_value());
  auto played = std::async(std::launch::async, [&] {
    return std::system(("paplay --latency-msec=20 -d phones " + tone).c_str());
  });
  EXPECT_TRUE(wait_until([&] { return run.stats->call_level.load() > 0.5f; }, 5s));
  EXPECT_EQ(played.get(), 0);
  // The microphone stream kept its device and raised no notice.
  EXPECT_EQ(run.device(), "TestMic");
  EXPECT_EQ(run.notice(), std::nullopt);
  EXPECT_FALSE(run.stats->reconnecting_input.load());
  EXPECT_TRUE(run.finish().ok());
}

// Feeds half a second and then stops writing, which stalls the source without removing it. After
// more than two seconds with no chunk, the capture reopens the same device.
TEST(PulseCapture, StalledMicrophoneIsReopened) {
  PipeMicrophone pipe("stallmic", "StallMic");
  ASSERT_TRUE(pipe.ready());
  CountingAudio audio(audio::system_audio());
  const auto dir = visit_dir("stall");
  CaptureRun run(audio, request_in(dir, false, "StallMic"));
  ASSERT_TRUE(run.started.get().ok());
  pipe.play_constant(1000, 0.5);
  pipe.wait();
  const int opens = audio.opens.load();
  // No chunk for more than 2 s: the same device is opened again.
  ASSERT_TRUE(wait_until([&] { return audio.opens.load() > opens; }, 5s).has_value());
  EXPECT_EQ(run.device(), "StallMic");
  EXPECT_EQ(run.notice(), std::nullopt);
  // 3277 is about a tenth of full scale, which the meter shows as about 0.4, so the reopened
  // stream carries data.
  pipe.play_constant(3277, 0.5);
  pipe.wait();
  EXPECT_TRUE(wait_until([&] { return run.stats->input_level.load() > 0.39f; }, 2s));
  EXPECT_TRUE(run.finish().ok());
}

TEST(PulseCapture, LosingTheOnlyMicrophoneCountsSilenceUntilItReturns) {
  const std::string tone = test_tmp() + "/feed.wav";
  ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 " + tone + " synth 12 sine 300 vol 0.3").c_str()),
            0);
  // Starts paplay in the background and returns its process id from the shell's $!.
  const std::string player =
      run_output("paplay --latency-msec=20 -d micsink " + tone + " >/dev/null 2>&1 & echo $!");
  ASSERT_FALSE(player.empty());
  // Ends the player when the test ends, however it ends.
  struct StopPlayer {
    std::string pid;
    ~StopPlayer() { ::kill(std::stoi(pid), SIGTERM); }
  } stop_player{player};
  RestoreTestMic restore;
  CountingAudio audio(audio::system_audio());
  const auto dir = visit_dir("lost");
  CaptureRun run(audio, request_in(dir, false));
  ASSERT_TRUE(run.started.get().ok());
  // Confirms the tone is reaching the capture before the microphone is removed.
  EXPECT_TRUE(wait_until([&] { return run.stats->input_level.load() > 0.5f; }, 3s));
  ASSERT_EQ(std::system(("pactl unload-module " + module_of_source("mic")).c_str()), 0);

  // While no microphone exists, the capture stays on TestMic and counts the missing time as
  // silence rather than reconnecting.
  std::this_thread::sleep_for(3500ms);
  // At 16000 samples a second, 3.5 s would be 56000; the bound of 48000 allows for the time taken
  // to notice the loss.
  EXPECT_GE(run.stats->silent_samples.load(), 3u * 16000);  // grows with wall time
  EXPECT_FALSE(run.stats->reconnecting_input.load());
  EXPECT_EQ(run.device(), "TestMic");

  const int opens = audio.opens.load();
  ASSERT_EQ(std::system("pactl load-module module-remap-source source_name=mic "
                        "master=micsink.monitor source_properties=device.description=TestMic "
                        ">/dev/null"),
            0);
  // The return counts as handled once the device has been opened again and the silence counter has
  // been cleared.
  EXPECT_TRUE(wait_until(
      [&] { return audio.opens.load() > opens && run.stats->silent_samples.load() == 0; }, 4s));
  EXPECT_EQ(run.device(), "TestMic");
  EXPECT_TRUE(run.finish().ok());
}

// Feeds a pipe microphone with known signals and expects the mic check meter to show their levels.
TEST(PulseMicCheck, MeterShowsTheLevel) {
  PipeMicrophone pipe("checkmic", "CheckMic");
  ASSERT_TRUE(pipe.ready());
  MicCheckSlot slot;
  auto check = start_mic_check_thread(audio::system_audio(), "CheckMic");
  ASSERT_TRUE(check.ok()) << check.error();
  slot.check.emplace(std::move(*check));
  auto level = [&] { return mic_check_level(slot).get<double>(); };

  pipe.play_constant(3277, 1.0);  // 0.1 of full scale
  // A tenth of full scale must read 0.4, within 0.01.
  EXPECT_TRUE(wait_until([&] { return std::abs(level() - 0.4) < 0.01; }, 3s)) << level();
  pipe.wait();
  std::vector<std::int16_t> square(16000);
  // A full-scale square wave that flips every 20 samples, a 400 Hz tone at 16 kHz, which must read
  // exactly 1.0.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 20) % 2 ? 32767 : -32767;
  pipe.play(square);
  EXPECT_TRUE(wait_until([&] { return level() == 1.0; }, 3s)) << level();
  pipe.wait();
  EXPECT_TRUE(mic_check_stop(slot).is_null());
}

// Points libpulse at another server for the life of the object.
class ServerOverride {
 public:
  // Sets the server address and ORV_PULSE_TIMEOUT_MS to 500 for the whole process; the destructor
  // removes both, so the change does not leak into later tests.
  explicit ServerOverride(const std::string& server) {
    ::setenv("PULSE_SERVER", server.c_str(), 1);
    ::setenv("ORV_PULSE_TIMEOUT_MS", "500", 1);
  }
  ~ServerOverride() {
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("ORV_PULSE_TIMEOUT_MS");
  }
};

// Runs against a socket path with nothing behind it, and against a socket that never answers.
// Listing, default lookup, capture start and mic check must all fail as "no microphone", and each
// round must take under ten seconds.
TEST(PulseCapture, MissingOrHungServerFailsWithinADeadline) {
  // A socket that accepts connections and never answers.
  const std::string hung_path = test_tmp() + "/hung.sock";
  const int hung = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", hung_path.c_str());
  ASSERT_EQ(::bind(hung, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket listens but never calls accept, so a connect succeeds into the backlog and then
  // gets no reply.
  ASSERT_EQ(::listen(hung, 16), 0);

  for (const std::string& server : {"unix:" + test_tmp() + "/nothing-here", "unix:" + hung_path}) {
    SCOPED_TRACE(server);
    ServerOverride override_server(server);
    auto& audio = audio::system_audio();
    const auto start = Clock::now();
    EXPECT_TRUE(list_microphones(audio).empty());
    EXPECT_EQ(current_microphone(audio), std::nullopt);
    const auto dir = visit_dir("noserver");
    CaptureRun run(audio, request_in(dir, false));
    const Status started = run.started.get();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), kNoMicrophone);
    auto check = start_mic_check_thread(audio, std::nullopt);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), kNoMicrophone);
    EXPECT_LT(Clock::now() - start, 10s);
  }
  ::close(hung);
}

// Freezes the sound server (SIGSTOP) until dropped: it still accepts
// connections but answers nothing.
class FrozenServer {
 public:
  // Reads the server's pid from PULSE_PID; without it nothing is frozen and frozen() reports
  // false.
  FrozenServer() {
    const char* pid = std::getenv("PULSE_PID");
    pid_ = pid != nullptr ? std::atoi(pid) : 0;
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  ~FrozenServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;
  bool frozen() const { return pid_ > 0; }

 private:
  int pid_ = 0;
};

// With the server frozen mid-capture, a stop must still end the run successfully within five
// seconds.
TEST(PulseCapture, FrozenServerNeverWedgesStopping) {
  ::setenv("ORV_PULSE_TIMEOUT_MS", "500", 1);
  const auto dir = visit_dir("frozen");
  {
    CaptureRun run(audio::system_audio(), request_in(dir, true));
    ASSERT_TRUE(run.started.get().ok());
    // Declared inside the block after run, so it is destroyed first and the server resumes before
    // run's destructor.
    FrozenServer frozen;
    ASSERT_TRUE(frozen.frozen());
    std::this_thread::sleep_for(2500ms);  // the supervision now asks a server that never answers
    const auto start = Clock::now();
    run.stop.send();
    // A bounded wait, so a hung stop fails the test instead of blocking it forever.
    ASSERT_EQ(run.result.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(run.result.get().ok());
    EXPECT_LT(Clock::now() - start, 5s);
  }
  ::unsetenv("ORV_PULSE_TIMEOUT_MS");
  // Once the server has resumed and the override is removed, it must answer a listing again.
  EXPECT_FALSE(list_microphones(audio::system_audio()).empty());  // and recovers afterwards
}

}  // namespace
}  // namespace orv
