// The statistics a running capture shares with the rest of the app. Counters
// and flags are single words read without a lock; the two texts have their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace orv {

struct CaptureStats {
  std::mutex device_name_mu;
  std::string device_name;  // guarded by device_name_mu
  std::mutex notice_mu;
  std::optional<std::string> notice;  // guarded by notice_mu

  std::atomic<std::uint64_t> samples_written{0};
  std::atomic<std::uint64_t> silent_samples{0};
  std::atomic<std::uint64_t> call_quiet_samples{0};
  std::atomic<float> input_level{0.0f};
  std::atomic<float> call_level{0.0f};
  std::atomic<bool> limit_reached{false};
  std::atomic<bool> is_video{false};
  std::atomic<bool> reconnecting_input{false};
  std::atomic<bool> resume_requested{false};
  std::atomic<bool> tracks_capped{false};
  std::atomic<bool> disk_full{false};
};

}  // namespace orv
