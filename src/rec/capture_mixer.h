// The audio side of one capture pass: chunks of both sources are brought to
// 16 kHz, measured, queued, and mixed into the main file's samples and the
// two tracks of a video visit. The microphone drives the timeline; computer
// sound waits for it up to a quarter second.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "rec/audio_chunk.h"
#include "rec/capture_stats.h"
#include "rec/resampler.h"

namespace orv {

class CaptureMixer {
 public:
  static constexpr std::size_t kCallBacklog = 16000;  // most computer sound ever queued
  static constexpr std::size_t kCallWait = 4000;      // most carried from pass to pass
  static constexpr double kQuietRms = 0.002;

  explicit CaptureMixer(CaptureStats& stats) : stats_(stats) {}

  void reset_microphone(std::uint32_t sample_rate) { mic_resampler_.reset(sample_rate); }
  void reset_computer_sound(std::uint32_t sample_rate) { call_resampler_.reset(sample_rate); }

  // Resamples, measures and queues one chunk.
  void take(const AudioChunk& chunk);
  // Moves what the queues allow into the three output buffers, emptied first.
  void mix();

  std::span<const float> mix_out() const { return mix_; }
  std::span<const float> mic_out() const { return mic_track_; }
  std::span<const float> call_out() const { return call_track_; }
  std::size_t queued_microphone() const { return mic_queue_.size(); }
  std::size_t queued_computer_sound() const { return call_queue_.size(); }

 private:
  CaptureStats& stats_;
  Resampler mic_resampler_;
  Resampler call_resampler_;
  std::deque<float> mic_queue_;
  std::deque<float> call_queue_;
  std::vector<float> resampled_;
  std::vector<float> mix_;
  std::vector<float> mic_track_;
  std::vector<float> call_track_;
};

}  // namespace orv
