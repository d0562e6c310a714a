/*
 * Turns incoming chunks into timed sample queues and drains them once per pass into the mixed
 * output and the two per-source outputs. take runs for each chunk and mix once per pass; the three
 * outputs stay valid until the next mix.
 */
#include "rec/capture_mixer.h"

#include "rec/levels.h"

namespace orv {

void CaptureMixer::take(const AudioChunk& chunk) {
  if (chunk.samples.empty()) return;
  const bool microphone = chunk.source == kMicrophoneSource;
  resampled_.clear();
  const std::size_t made =
      (microphone ? mic_resampler_ : call_resampler_).run(chunk.samples, resampled_);
  auto& queue = microphone ? mic_queue_ : call_queue_;
  queue.insert(queue.end(), resampled_.begin(), resampled_.end());

  const double rms = chunk_rms(chunk.samples);
  if (microphone) {
    stats_.input_level.store(level_from_rms(rms));
    if (all_zero(chunk.samples)) {
      stats_.silent_samples.fetch_add(made);
    } else {
      stats_.silent_samples.store(0);
    }
  } else {
    stats_.call_level.store(level_from_rms(rms));
    if (rms < kQuietRms) {  // false for a NaN, which counts as sound
      stats_.call_quiet_samples.fetch_add(made);
    } else {
      stats_.call_quiet_samples.store(0);
    }
  }
  // Keeps only the newest kCallBacklog computer-sound samples, so a queue of 16500 loses its 500
  // oldest.
  if (call_queue_.size() > kCallBacklog) {
    call_queue_.erase(call_queue_.begin(),
                      call_queue_.begin() + static_cast<long>(call_queue_.size() - kCallBacklog));
  }
}

void CaptureMixer::mix() {
  mix_.clear();
  mic_track_.clear();
  call_track_.clear();
  while (!mic_queue_.empty()) {
    const float m = mic_queue_.front();
    mic_queue_.pop_front();
    float c = 0.0f;
    if (!call_queue_.empty()) {
      c = call_queue_.front();
      call_queue_.pop_front();
    }
    mix_.push_back(m + c);
    mic_track_.push_back(m);
    call_track_.push_back(c);
  }
  // Once the microphone samples run out, computer sound beyond kCallWait is written against
  // silence. With 1600 microphone and 6000 computer samples, 1600 pair up, 400 go alone and 4000
  // wait.
  while (call_queue_.size() > kCallWait) {
    const float c = call_queue_.front();
    call_queue_.pop_front();
    mix_.push_back(c);
    mic_track_.push_back(0.0f);
    call_track_.push_back(c);
  }
}

}  // namespace orv
