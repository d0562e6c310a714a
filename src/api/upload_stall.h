// The stall rule of an upload: it fails when under 1 KiB/s has moved for a
// whole window while its body is still being sent. Once the body is out, the
// service may take as long as it needs to answer; only the total limit of
// the request applies then.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace orv {

class UploadStallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // `body_bytes` is the body's own size, used until the transfer knows its
  // total (while connecting).
  UploadStallWatch(std::chrono::milliseconds window, std::uint64_t body_bytes);

  // Called with the transfer's progress, at least about once a second; true
  // when the upload has stalled.
  bool stalled(std::int64_t total, std::int64_t sent, Clock::time_point now = Clock::now());

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t sent;
  };

  std::chrono::milliseconds window_;
  std::chrono::milliseconds step_;
  std::uint64_t body_bytes_;
  std::deque<Sample> samples_;  // oldest first, one at or before the window's start
};

}  // namespace orv
