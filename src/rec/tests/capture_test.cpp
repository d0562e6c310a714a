/*
 * Runs run_capture on its own thread against FakeAudio and checks the outcomes in fresh temporary
 * folders. Each start failure must reach both the start report and the result as the same
 * clinician sentence, and must leave no fake stream alive. A stop must drain every queued chunk
 * and leave the main file and both track files equally long. Further cases check that CaptureFiles
 * closes the tracks at their cap while the main file goes on, that an audio-system fault ends the
 * capture with kRecordingFailed, and that a full disk ends it while keeping whole blocks identical
 * to an unhindered write.
 */
#include "rec/capture.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include "rec/input_devices.h"
#include "rec/tests/fake_audio.h"
#include "rec/tests/wav_probe.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::mic;
namespace fs = std::filesystem;

// ORV_TEST_TMP overrides the system temporary folder. The process id keeps parallel runs apart,
// and the folder is wiped first so files from an earlier run cannot satisfy a check.
fs::path fresh_dir(const std::string& name) {
  const char* base = std::getenv("ORV_TEST_TMP");
  fs::path dir = fs::path(base != nullptr ? base : fs::temp_directory_path().string()) /
                 ("capture-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// A two-channel render device, used as the default output whose sound a video visit captures.
testing::FakeDevice speakers(std::uint32_t rate = 44100) {
  auto output = mic("Speakers", rate, 2);
  output.direction = audio::Direction::render;
  return output;
}

// One capture thread with its channels.
struct CaptureRun {
  // The thread holds audio by reference, so the FakeAudio must outlive the run. The sender is
  // taken before the receiver moves into the thread.
  CaptureRun(FakeAudio& audio, CaptureRequest request) {
    StartReport report;
    started = report.get_future();
    StopReceiver stop_receiver;
    stop = stop_receiver.sender();
    // A future from std::async waits in its destructor, so destroying a CaptureRun also joins its
    // thread.
    result = std::async(std::launch::async, [&audio, request = std::move(request),
                                             report = std::move(report),
                                             stop_receiver = std::move(stop_receiver)]() mutable {
      return run_capture(audio, std::move(request), std::move(report), std::move(stop_receiver));
    });
  }
  // Asks the thread to stop, then waits for run_capture to return its status.
  Status finish() {
    stop.send();
    return result.get();
  }
  std::future<Status> started;
  StopSender stop;
  std::future<Status> result;
};

CaptureRequest request_in(const fs::path& dir, bool video) {
  CaptureRequest request;
  request.main_path = dir / "recording.wav";
  // Only a video visit gets the separate microphone and call tracks.
  if (video) request.tracks = TrackPaths{dir / "recording-mic.wav", dir / "recording-call.wav"};
  request.stats = std::make_shared<CaptureStats>();
  request.stats->is_video.store(video);
  request.preferred_device = std::make_shared<PreferredDevice>();
  request.is_video = video;
  return request;
}

TEST(Capture, StartFailures) {
  auto broken = mic("Broken");
  broken.open_fails = true;
  auto odd_output = speakers();
  odd_output.config.format = audio::SampleFormat::unsupported;
  struct Case {
    const char* what;
    std::vector<testing::FakeDevice> inputs;
    std::optional<testing::FakeDevice> output;
    bool video;
    bool bad_main;
    bool bad_track;
    std::string sentence;
  };
  const Case cases[] = {
      {"main file", {mic("A")}, {}, false, true, false, kCouldNotSaveStart},
      {"track file", {mic("A")}, speakers(), true, false, true, kCouldNotSaveStart},
      {"no microphone", {}, {}, false, false, false, kNoMicrophone},
      {"every microphone fails", {broken}, {}, false, false, false, kMicrophoneNotAllowed},
      {"no output for a video visit", {mic("A")}, {}, true, false, false, kCannotHearComputer},
      {"output format", {mic("A")}, odd_output, true, false, false, kFormatNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dir = fresh_dir("start");
    FakeAudio audio;
    audio.set_inputs(c.inputs, std::nullopt);
    audio.set_output(c.output);
    auto request = request_in(dir, c.video);
    // A path inside a folder that does not exist makes file creation fail.
    if (c.bad_main) request.main_path = dir / "missing" / "recording.wav";
    if (c.bad_track) request.tracks->computer_sound = dir / "missing" / "recording-call.wav";
    CaptureRun run(audio, std::move(request));
    const Status started = run.started.get();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), c.sentence);
    // The thread's result must repeat the start report's sentence.
    const Status result = run.result.get();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.sentence);
    for (const auto& stream : audio.streams()) EXPECT_FALSE(stream->alive());
  }
}

TEST(Capture, DrainsOnStopAndKeepsFilesEquallyLong) {
  const auto dir = fresh_dir("drain");
  FakeAudio audio;
  audio.set_inputs({mic("Mic", 48000)}, "Mic");
  audio.set_output(speakers(44100));
  auto request = request_in(dir, true);
  auto stats = request.stats;
  CaptureRun run(audio, std::move(request));
  ASSERT_TRUE(run.started.get().ok());
  auto microphone = audio.latest("Mic");
  auto computer = audio.latest("Speakers");
  // 1.5 s of both sources handed over at once, then the stop: every chunk
  // still queued must reach the files.
  for (int i = 0; i < 150; ++i) {
    // At 48 kHz, 480 frames give 160 samples at 16 kHz.
    microphone->deliver(std::vector<float>(480, 0.25f));
    // The 882 values are 441 frames on two channels; at 44.1 kHz these also give 160 samples, so
    // both sources advance together.
    computer->deliver(std::vector<float>(2 * 441, 0.125f));
  }
  ASSERT_TRUE(run.finish().ok());
  // 150 chunks of 160 samples make 24,000 samples, all written although the stop comes right after
  // the deliveries.
  EXPECT_EQ(stats->samples_written.load(), 150u * 160);
  // 4 x 0.25 reaches the cap of 1, and 4 x 0.125 gives the call level of 0.5.
  EXPECT_FLOAT_EQ(stats->input_level.load(), 1.0f);
  EXPECT_FLOAT_EQ(stats->call_level.load(), 0.5f);
  const auto main_bytes = testing::declared_data_bytes(dir / "recording.wav");
  // Blocks hold 505 samples in 256 bytes, and a partial last block counts whole: 24,000 samples
  // need 48 blocks, or 12,288 bytes.
  EXPECT_EQ(main_bytes, (24000u + 504) / 505 * 256);
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-mic.wav"), main_bytes);
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-call.wav"), main_bytes);
  EXPECT_FALSE(stats->disk_full.load());
  EXPECT_FALSE(microphone->alive());
  EXPECT_FALSE(computer->alive());
}

TEST(Capture, TrackCapClosesTracksAndMainGoesOn) {
  const auto dir = fresh_dir("cap");
  auto stats = std::make_shared<CaptureStats>();
  auto files = CaptureFiles::create(
      dir / "recording.wav", TrackPaths{dir / "recording-mic.wav", dir / "recording-call.wav"},
      stats, FileCaps{3, 1});
  ASSERT_TRUE(files.ok());
  const std::vector<float> pass(1600, 0.5f);
  int passes = 0;
  // The bound of 100 passes ends a run that never reaches the limit.
  while (!stats->limit_reached.load() && passes < 100) {
    ASSERT_TRUE(files->write(pass, pass, pass));
    ++passes;
    // Each pass writes 1,600 samples. After ten passes the tracks hold 16,000 samples, and the
    // eleventh pass crosses the track cap.
    EXPECT_EQ(stats->tracks_capped.load(), passes >= 11) << passes;  // 16,000 samples, then more
  }
  // Thirty passes give 48,000 samples; the limit flag comes on at the thirty-first, whose samples
  // are not counted.
  EXPECT_EQ(passes, 31);  // 48,000 samples fill the main file; the next pass hits the cap
  EXPECT_FALSE(files->tracks_open());
  ASSERT_TRUE(files->finish_main().ok());
  EXPECT_EQ(stats->samples_written.load(), 48000u);
  // 16,000 samples take 32 blocks, or 8,192 bytes.
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-mic.wav"), (16000u + 504) / 505 * 256);
  EXPECT_EQ(testing::declared_data_bytes(dir / "recording-call.wav"), (16000u + 504) / 505 * 256);
}

TEST(Capture, AFaultEndsTheCaptureWithASentence) {
  const auto dir = fresh_dir("fault");
  FakeAudio audio;
  audio.set_inputs({mic("Mic")}, "Mic");
  auto request = request_in(dir, false);
  auto stats = request.stats;
  CaptureRun run(audio, std::move(request));
  ASSERT_TRUE(run.started.get().ok());
  audio.set_throws(true);
  // Makes the next step list the devices at once, where the throwing fake faults, instead of
  // waiting for the cadence.
  stats->resume_requested.store(true);  // the next pass lists the devices
  ASSERT_EQ(run.result.wait_for(10s), std::future_status::ready);
  const Status result = run.result.get();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kRecordingFailed);

  // A fault before the start report leaves it unsent.
  CaptureRun early(audio, request_in(dir, false));
  // The fake is still throwing, so the fault hits before the report. The promise is destroyed
  // unset, and get throws std::future_error.
  EXPECT_THROW(early.started.get(), std::future_error);
  EXPECT_EQ(early.result.get().error(), kRecordingFailed);
}

// A folder whose disk holds 64 KiB: a small tmpfs, or, where mounting is
// refused, a file-size limit on this process.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& dir) : dir_(dir) {
    // Mounting needs privileges; when it fails, the file-size limit is used instead.
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) {
      // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
      // test process.
      std::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      rlimit small = saved_;
      // The limit applies to every file this process writes, not only those in dir, until the
      // destructor restores it.
      small.rlim_cur = 64 * 1024;
      ::setrlimit(RLIMIT_FSIZE, &small);
    }
  }
  ~FullDisk() {
    if (mounted_) {
      ::umount(dir_.c_str());
    } else {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  fs::path dir_;
  bool mounted_ = false;
  rlimit saved_{};
};

TEST(Capture, FullDiskStopsTheCaptureAndKeepsWhatWasWritten) {
  const auto dir = fresh_dir("full");
  // 200,000 samples need about 397 blocks of 256 bytes, more than 64 KiB holds.
  std::vector<float> signal(200000);
  for (std::size_t i = 0; i < signal.size(); ++i) {
    signal[i] = 0.5f * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
  }
  std::vector<std::uint8_t> written;
  std::shared_ptr<CaptureStats> stats;
  {
    FullDisk full(dir);
    FakeAudio audio;
    audio.set_inputs({mic("Mic", 16000)}, "Mic");
    auto request = request_in(dir, false);
    stats = request.stats;
    CaptureRun run(audio, std::move(request));
    ASSERT_TRUE(run.started.get().ok());
    auto microphone = audio.latest("Mic");
    // Delivered at 16 kHz, so the samples reach the writer at their own rate.
    for (std::size_t at = 0; at < signal.size(); at += 1000) {
      microphone->deliver(std::span<const float>(signal).subspan(at, 1000));
    }
    // The capture ends by itself; the final header may or may not fit.
    ASSERT_EQ(run.result.wait_for(20s), std::future_status::ready);
    (void)run.result.get();
    // Read inside the scope, before the tmpfs is unmounted.
    written = testing::read_bytes(dir / "recording.wav");
  }
  EXPECT_TRUE(stats->disk_full.load());

  // Every whole block on the full disk is what a roomy disk holds there.
  const auto roomy_dir = fresh_dir("roomy");
  {
    // The same signal, written where space is ample, gives the reference bytes.
    auto writer =
        AdpcmWriter::create(roomy_dir / "recording.wav", std::make_shared<CaptureStats>(), 10800);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->push(signal).ok());
    ASSERT_TRUE(writer->finish().ok());
  }
  const auto roomy = testing::read_bytes(roomy_dir / "recording.wav");
  ASSERT_GT(written.size(), 60u);
  // Counts the whole 256-byte blocks after the 60-byte header; a partial last block is left out.
  const std::size_t blocks = (written.size() - 60) / 256;
  // At least 200 blocks, or 51,200 bytes, must have been kept.
  EXPECT_GE(blocks, 200u);
  ASSERT_LE(60 + blocks * 256, roomy.size());
  // Each kept block must match the reference byte for byte.
  EXPECT_TRUE(
      std::equal(written.begin() + 60, written.begin() + 60 + blocks * 256, roomy.begin() + 60));
  // The header never claims more than the disk holds.
  EXPECT_LE(testing::le32(written, 56), blocks * 256);
}

}  // namespace
}  // namespace orv
