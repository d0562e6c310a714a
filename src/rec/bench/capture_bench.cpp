// CPU cost of a video visit: a 48 kHz stereo microphone and the computer's
// sound delivered in 10 ms buffers at their real pace, through the capture
// thread into the three files. The share of one core comes from getrusage
// over the whole process, so the delivering threads count too; the capture
// thread's own share is given beside it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <pthread.h>
#include <time.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "rec/capture.h"
#include "rec/input_devices.h"
#include "rec/tests/fake_audio.h"

namespace orv {
namespace {

// User plus system time of the whole process, every thread included, in seconds. Seconds and
// microseconds are summed apart; a microsecond sum above one million still converts correctly
// through the division.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One 10 ms buffer of interleaved stereo with both channels equal: at 48000 Hz that is 480 frames,
// or 960 floats, of a sine at amplitude 0.3.
std::vector<float> stereo_buffer(std::uint32_t rate, double hz) {
  const std::size_t frames = rate / 100;
  std::vector<float> buffer(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    buffer[2 * i] = buffer[2 * i + 1] =
        0.3f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  }
  return buffer;
}

void BM_VideoVisitCpu(benchmark::State& state) {
  const char* env = std::getenv("ORV_BENCH_SECONDS");
  // The run length in seconds, 60 when ORV_BENCH_SECONDS is unset.
  const int seconds = env != nullptr ? std::atoi(env) : 60;
  const auto dir = std::filesystem::temp_directory_path() / "orv-capture-bench";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    testing::FakeAudio audio;
    // One 48 kHz stereo input that is also the chosen device, plus a render device that the video
    // capture opens as the computer's sound.
    audio.set_inputs({testing::mic("Mic", 48000, 2)}, "Mic");
    auto output = testing::mic("Speakers", 48000, 2);
    output.direction = audio::Direction::render;
    audio.set_output(output);

    CaptureRequest request;
    request.main_path = dir / "recording.wav";
    request.tracks = TrackPaths{dir / "recording-mic.wav", dir / "recording-call.wav"};
    request.stats = std::make_shared<CaptureStats>();
    request.preferred_device = std::make_shared<PreferredDevice>();
    // A video visit opens the computer's sound as well, so both sources are mixed into the three
    // files.
    request.is_video = true;
    StartReport report;
    // The future and the stop sender are taken here because the report and receiver are moved into
    // the capture thread.
    auto started = report.get_future();
    StopReceiver stop;
    auto stop_sender = stop.sender();
    // Taken before the thread starts, so the capture's start-up is part of the figure.
    const double cpu_before = cpu_seconds();
    Status result;
    std::thread capture_thread([&] {
      result = run_capture(audio, std::move(request), std::move(report), std::move(stop));
    });
    clockid_t capture_clock{};
    ::pthread_getcpuclockid(capture_thread.native_handle(), &capture_clock);
    // Blocks until the capture reports its start; on failure the thread is joined before skipping.
    if (!started.get().ok()) {
      capture_thread.join();
      state.SkipWithError("capture did not start");
      return;
    }
    const auto mic_buffer = stereo_buffer(48000, 220);
    const auto call_buffer = stereo_buffer(48000, 330);
    auto microphone = audio.latest("Mic");
    auto computer = audio.latest("Speakers");
    // Paced by absolute deadlines: each tick adds 10 ms to `next`, so a late wake-up shortens the
    // next sleep instead of drifting. At 60 seconds that is 6,000 ticks, each delivering 480
    // frames to both devices.
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < seconds * 100; ++tick) {
      microphone->deliver(mic_buffer);
      computer->deliver(call_buffer);
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    timespec thread_cpu{};
    ::clock_gettime(capture_clock, &thread_cpu);
    stop_sender.send();
    capture_thread.join();
    const double cpu = cpu_seconds() - cpu_before;
    // The thread's CPU time over the wall time: for example 0.6 s over 60 s gives 1%.
    state.counters["thread_core_percent"] =
        100.0 * (static_cast<double>(thread_cpu.tv_sec) + thread_cpu.tv_nsec / 1e9) / seconds;
    state.counters["cpu_s"] = cpu;
    // Includes this delivering loop, whose cost alone BM_PacingAlone measures.
    state.counters["core_percent"] = 100.0 * cpu / seconds;
  }
  std::filesystem::remove_all(dir);
}
// One iteration, reported in wall-clock seconds.
BENCHMARK(BM_VideoVisitCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The same visit on the real sound system: run it under the test harness's
// PulseAudio (tests/harness/services --pulse -- BENCH
// --benchmark_filter=Pulse); the server itself is not counted.
void BM_VideoVisitCpuPulse(benchmark::State& state) {
  const char* env = std::getenv("ORV_BENCH_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 60;
  // The harness's sound server provides an input named "TestMic"; without it the benchmark is
  // skipped.
  const auto microphones = list_microphones(audio::system_audio());
  if (std::find(microphones.begin(), microphones.end(), "TestMic") == microphones.end()) {
    state.SkipWithError("not under the test harness's sound server");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "orv-capture-bench-pulse";
  std::filesystem::create_directories(dir);
  const std::string tone = (dir / "tone.wav").string();
  // Two seconds longer than the capture, so the tone plays for the whole recording.
  const std::string length = std::to_string(seconds + 2);
  if (std::system(("sox -n -r 48000 -c 2 " + tone + " synth " + length + " sine 300").c_str()) !=
      0) {
    state.SkipWithError("sox failed");
    return;
  }
  for (auto _ : state) {
    CaptureRequest request;
    request.main_path = dir / "recording.wav";
    request.tracks = TrackPaths{dir / "recording-mic.wav", dir / "recording-call.wav"};
    request.stats = std::make_shared<CaptureStats>();
    request.preferred_device = std::make_shared<PreferredDevice>();
    request.is_video = true;
    StartReport report;
    auto started = report.get_future();
    StopReceiver stop;
    auto stop_sender = stop.sender();
    // Both players run as their own processes, outside the figure.
    (void)std::system(("paplay -d micsink " + tone + " & paplay -d spk " + tone + " &").c_str());
    const double cpu_before = cpu_seconds();
    Status result;
    std::thread capture_thread([&] {
      result = run_capture(audio::system_audio(), std::move(request), std::move(report),
                           std::move(stop));
    });
    if (!started.get().ok()) {
      capture_thread.join();
      state.SkipWithError("capture did not start");
      return;
    }
    // No delivering loop here: the sound server paces the buffers, so only the wall time is waited
    // out.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop_sender.send();
    capture_thread.join();
    const double cpu = cpu_seconds() - cpu_before;
    state.counters["cpu_s"] = cpu;
    state.counters["core_percent"] = 100.0 * cpu / seconds;
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VideoVisitCpuPulse)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The delivering loop alone, pacing itself without a capture: its cost is
// the test rig's, not the capture's, and is subtracted from the figure above.
void BM_PacingAlone(benchmark::State& state) {
  const char* env = std::getenv("ORV_BENCH_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 60;
  // The same pacing as BM_VideoVisitCpu with no capture and nothing delivered.
  for (auto _ : state) {
    const double cpu_before = cpu_seconds();
    auto next = std::chrono::steady_clock::now();
    for (int tick = 0; tick < seconds * 100; ++tick) {
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
    const double cpu = cpu_seconds() - cpu_before;
    state.counters["cpu_s"] = cpu;
    state.counters["core_percent"] = 100.0 * cpu / seconds;
  }
}
BENCHMARK(BM_PacingAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
