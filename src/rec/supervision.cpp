/*
 * Keeps the capture's microphone and computer-sound streams working from the capture thread.
 * MicSupervisor::open picks and opens the first microphone and publishes its name and notice into
 * the shared stats. begin then starts the clocks, and chunk_arrived marks each delivered chunk.
 * step runs once per pass: it counts lost time as silence and re-chooses the device when an error,
 * a resume request, a preference change or its cadence calls for it. ComputerSoundKeeper rebuilds
 * the loopback stream after its own error flag fires, at most once per kRetry.
 */
#include "rec/supervision.h"

#include <algorithm>
#include <utility>

#include "rec/choose_microphone.h"
#include "rec/resampler.h"

namespace orv {
namespace {

// One 16 kHz sample lasts 62.5 us.
constexpr std::chrono::nanoseconds kSampleTime{1'000'000'000 / kRecordingRate};

}  // namespace

Status MicSupervisor::open() {
  const auto devices = list_microphones(audio_);
  const auto default_name = current_microphone(audio_);
  const auto preferred = preferred_.copy();
  // At open, the fresh listing and default also serve as the previous ones, and there is no
  // current device and no loss.
  auto choice = choose_microphone(preferred, devices, devices, default_name, default_name,
                                  std::nullopt, false);
  if (!choice) return fail(kNoMicrophone);
  auto opened = choose_input_device(audio_, choice->chosen, devices, sender_, stream_error_);
  // The error from choose_input_device passes through unchanged.
  if (!opened) return std::move(opened).take_error();
  handle_ = std::move(opened->handle);
  sample_rate_ = opened->sample_rate;
  current_ = std::move(opened->name);
  publish_device_name();
  publish_notice(std::move(choice->notice));
  // Remembered so that the first step compares against what open saw.
  last_devices_ = devices;
  last_default_ = default_name;
  return {};
}

void MicSupervisor::begin(SteadyTime now) {
  last_chunk_ = now;
  next_evaluation_ = now + kHealthyCadence;
  silence_counted_until_ = now;
  last_preferred_ = preferred_.copy();
}

std::optional<std::uint32_t> MicSupervisor::step(SteadyTime now) {
  const auto preferred = preferred_.copy();
  // exchange consumes the flag, so one resume request forces exactly one evaluation.
  const bool resume = stats_.resume_requested.exchange(false);
  const bool error = stream_error_->exchange(false);
  if (error) broken_ = true;
  // Example: with the last chunk 2.1 s ago and no error, lost is true because the gap exceeds
  // kStall.
  const bool lost = error || now - last_chunk_ > kStall;
  // broken_ keeps lost time counted as silence after the error flag has been cleared, until a
  // reopen succeeds.
  count_lost_time(now, lost || broken_);

  const bool evaluate = error || resume || preferred != last_preferred_ || now >= next_evaluation_;
  if (!evaluate) return std::nullopt;
  // A lost microphone is re-evaluated every second, a healthy one every two seconds.
  next_evaluation_ = now + (lost ? kLostCadence : kHealthyCadence);

  auto devices = list_microphones(audio_);
  auto default_name = current_microphone(audio_);
  std::optional<std::string> current = current_;
  // Only the copy handed to choose_microphone is cleared; current_ still names the open device for
  // the reopen test below.
  if (last_preferred_ && !preferred) current.reset();  // the preference was just cleared
  auto choice = choose_microphone(preferred, devices, last_devices_, default_name, last_default_,
                                  current, lost);

  std::optional<std::uint32_t> reopened;
  // A resume or a loss reopens the stream even when the choice is the same device.
  if (choice && (choice->chosen != current_ || lost || resume)) {
    // This stays true when the open fails, until a later successful reopen clears it.
    stats_.reconnecting_input.store(true);
    handle_ = InputHandle();
    auto opened = choose_input_device(audio_, choice->chosen, devices, sender_, stream_error_);
    if (opened) {
      handle_ = std::move(opened->handle);
      sample_rate_ = opened->sample_rate;
      // Restarts the stall clock; without this, the next step would see the old gap and call the
      // new stream lost.
      last_chunk_ = now;
      broken_ = false;
      stats_.reconnecting_input.store(false);
      const std::string previous = std::exchange(current_, std::move(opened->name));
      publish_device_name();
      // Reopening the same device republishes the name but leaves the notice alone.
      if (current_ != previous) {
        publish_notice(choice->notice ? std::move(choice->notice)
                                      : fill_placeholders("Using {}", {current_}));
      }
      // The caller gets the new rate, which may differ from the previous stream's rate.
      reopened = sample_rate_;
    } else {
      broken_ = true;  // no stream until a later step opens one
    }
  }
  // Updated even when nothing was reopened, so the next choice compares with this pass's listing.
  last_devices_ = std::move(devices);
  last_default_ = std::move(default_name);
  last_preferred_ = preferred;
  return reopened;
}

// While the microphone is lost the clinician is recording nothing, which the
// silence counter must show just as it shows a muted microphone.
void MicSupervisor::count_lost_time(SteadyTime now, bool lost) {
  // Counting starts at the later of the last chunk and what earlier steps already counted, so no
  // span is added twice.
  const SteadyTime from = std::max(last_chunk_, silence_counted_until_);
  if (!lost || now <= from) return;
  // kSampleTime is exactly 62,500 ns. A 1 ms gap adds 16 samples; a 100 us gap adds 1 sample, and
  // its remaining 37.5 us waits because silence_counted_until_ advances only by whole samples.
  const auto samples = static_cast<std::uint64_t>((now - from) / kSampleTime);
  if (samples == 0) return;
  stats_.silent_samples.fetch_add(samples);
  silence_counted_until_ = from + samples * kSampleTime;
}

void MicSupervisor::publish_device_name() {
  std::lock_guard lock(stats_.device_name_mu);
  stats_.device_name = current_;
}

void MicSupervisor::publish_notice(std::optional<std::string> notice) {
  std::lock_guard lock(stats_.notice_mu);
  stats_.notice = std::move(notice);
}

Result<std::uint32_t> ComputerSoundKeeper::open() {
  const auto output = audio_.default_output();
  // A missing output and a missing config give the same sentence.
  if (!output) return fail(kCannotHearComputer);
  const auto config = audio_.default_config(*output);
  if (!config) return fail(kCannotHearComputer);
  auto opened = build_input_stream(audio_, *output, *config, kComputerSoundSource, sender_,
                                   stream_error_, kCannotHearComputer);
  if (!opened) return std::move(opened).take_error();
  handle_ = std::move(opened->handle);
  // Only a successful open clears broken_.
  broken_ = false;
  return opened->sample_rate;
}

std::optional<std::uint32_t> ComputerSoundKeeper::step(SteadyTime now) {
  // An error drops the stream and makes the retry due at once, in this same step.
  if (stream_error_->exchange(false)) {
    handle_ = InputHandle();
    broken_ = true;
    next_attempt_ = now;
  }
  if (!broken_ || now < next_attempt_) return std::nullopt;
  // Set before trying, so a failed attempt waits kRetry before the next one.
  next_attempt_ = now + kRetry;
  auto rate = open();
  // A failure is not reported; broken_ stays true and the next due step tries again.
  if (!rate) return std::nullopt;
  return *rate;
}

}  // namespace orv
