// Keeps a capture on a working microphone without stopping the recording: a
// failed, stalled, replaced or newly chosen microphone is reopened from the
// capture thread, and the computer-sound stream of a video visit is rebuilt
// on its own when it fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/audio.h"
#include "rec/capture_stats.h"
#include "rec/chunk_channel.h"
#include "rec/input_devices.h"
#include "rec/preferred_device.h"

namespace orv {

using SteadyTime = std::chrono::steady_clock::time_point;

class MicSupervisor {
 public:
  static constexpr std::chrono::seconds kStall{2};
  static constexpr std::chrono::seconds kHealthyCadence{2};
  static constexpr std::chrono::seconds kLostCadence{1};

  MicSupervisor(audio::AudioSystem& audio, ChunkSender sender, CaptureStats& stats,
                PreferredDevice& preferred)
      : audio_(audio), sender_(std::move(sender)), stats_(stats), preferred_(preferred) {}

  // Chooses and opens the first microphone; the error is the clinician's
  // sentence.
  Status open();
  // Starts the clocks once the capture has reported its start.
  void begin(SteadyTime now);
  void chunk_arrived(SteadyTime now) { last_chunk_ = now; }
  // One step after each pass; returns the new sample rate when the
  // microphone was reopened.
  std::optional<std::uint32_t> step(SteadyTime now);
  void close() { handle_ = InputHandle(); }

  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::string& current_name() const { return current_; }
  bool stream_open() const { return handle_.open(); }
  const StreamError& stream_error() const { return stream_error_; }

 private:
  void publish_device_name();
  void publish_notice(std::optional<std::string> notice);
  void count_lost_time(SteadyTime now, bool lost);

  audio::AudioSystem& audio_;
  ChunkSender sender_;
  CaptureStats& stats_;
  PreferredDevice& preferred_;
  StreamError stream_error_ = make_stream_error();

  InputHandle handle_;
  std::uint32_t sample_rate_ = 0;
  std::string current_;
  bool broken_ = false;  // an error not yet repaired by a reopen

  SteadyTime last_chunk_{};
  SteadyTime next_evaluation_{};
  SteadyTime silence_counted_until_{};
  std::optional<std::string> last_preferred_;
  std::vector<std::string> last_devices_;
  std::optional<std::string> last_default_;
};

// The computer-sound (loopback) stream of a video visit. It has its own
// error flag: its failure must not disturb the microphone, and it is rebuilt
// on the current default output about once a second until that works.
class ComputerSoundKeeper {
 public:
  static constexpr std::chrono::seconds kRetry{1};

  ComputerSoundKeeper(audio::AudioSystem& audio, ChunkSender sender)
      : audio_(audio), sender_(std::move(sender)) {}

  // Returns the stream's sample rate, or the clinician's sentence.
  Result<std::uint32_t> open();
  // Returns the new sample rate when the stream was rebuilt.
  std::optional<std::uint32_t> step(SteadyTime now);
  void close() { handle_ = InputHandle(); }
  const StreamError& stream_error() const { return stream_error_; }

 private:
  audio::AudioSystem& audio_;
  ChunkSender sender_;
  StreamError stream_error_ = make_stream_error();
  InputHandle handle_;
  bool broken_ = false;
  SteadyTime next_attempt_{};
};

}  // namespace orv
