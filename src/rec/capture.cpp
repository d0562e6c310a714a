#include "rec/capture.h"

#include <thread>

#include "rec/capture_mixer.h"
#include "rec/chunk_channel.h"
#include "rec/supervision.h"

namespace orv {
namespace {

constexpr std::chrono::milliseconds kPass{100};

class StartReporter {
 public:
  explicit StartReporter(StartReport report) : report_(std::move(report)) {}
  void send(Status status) {
    if (sent_) return;
    sent_ = true;
    report_.set_value(std::move(status));  // a starter that gave up is no matter
  }

 private:
  StartReport report_;
  bool sent_ = false;
};

Status failed_start(StartReporter& reporter, Status status) {
  reporter.send(status);
  return status;
}

Status capture(audio::AudioSystem& audio, CaptureRequest& request, StartReporter& reporter,
               StopReceiver& stop, const NowFunction& now) {
  CaptureStats& stats = *request.stats;
  auto files = CaptureFiles::create(request.main_path, request.tracks, request.stats, request.caps);
  if (!files) return failed_start(reporter, std::move(files).take_error());

  ChunkReceiver chunks;
  MicSupervisor microphone(audio, chunks.sender(), stats, *request.preferred_device);
  if (auto opened = microphone.open(); !opened) return failed_start(reporter, std::move(opened));

  CaptureMixer mixer(stats);
  std::optional<ComputerSoundKeeper> computer_sound;
  if (request.is_video) {
    computer_sound.emplace(audio, chunks.sender());
    auto rate = computer_sound->open();
    if (!rate) return failed_start(reporter, std::move(rate).take_error());
    mixer.reset_computer_sound(*rate);
  }

  reporter.send({});
  mixer.reset_microphone(microphone.sample_rate());
  microphone.begin(now());

  for (;;) {
    const bool last = stop.take();
    // The window sleeps to its end and then takes everything that came: the
    // same chunks land in the same pass as with a wake per chunk, with ten
    // wake-ups a second instead of one per buffer. The last pass does not
    // wait.
    if (!last) std::this_thread::sleep_for(kPass);
    while (auto chunk = chunks.try_receive()) {
      if (chunk->source == kMicrophoneSource) microphone.chunk_arrived(now());
      mixer.take(*chunk);
    }
    mixer.mix();
    if (!files->write(mixer.mix_out(), mixer.mic_out(), mixer.call_out())) break;
    if (last || stats.limit_reached.load()) break;
    if (auto rate = microphone.step(now())) mixer.reset_microphone(*rate);
    if (computer_sound) {
      if (auto rate = computer_sound->step(now())) mixer.reset_computer_sound(*rate);
    }
  }

  microphone.close();
  files->close_tracks();
  Status result = files->finish_main();
  computer_sound.reset();
  return result;
}

}  // namespace

Status run_capture(audio::AudioSystem& audio, CaptureRequest request, StartReport start_report,
                   StopReceiver stop, NowFunction now) {
  StartReporter reporter(std::move(start_report));
  if (!request.stats) request.stats = std::make_shared<CaptureStats>();
  if (!request.preferred_device) request.preferred_device = std::make_shared<PreferredDevice>();
  try {
    return capture(audio, request, reporter, stop, now);
  } catch (...) {
    // A fault before the start report leaves it unsent, so the starter tells
    // the clinician the recording could not start.
    return fail(kRecordingFailed);
  }
}

}  // namespace orv
