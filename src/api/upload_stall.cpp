/*
 * Keeps a thinned history of sent-byte counts, at most one sample per sixteenth of the window. It
 * reports a stall when the bytes sent since the window's start fall below 1 KiB/s.
 */
#include "api/upload_stall.h"

#include <algorithm>

namespace orv {

UploadStallWatch::UploadStallWatch(std::chrono::milliseconds window, std::uint64_t body_bytes)
    : window_(std::max(window, std::chrono::milliseconds(1))),
      step_(std::max(window_ / 16, std::chrono::milliseconds(1))),
      body_bytes_(body_bytes) {}

bool UploadStallWatch::stalled(std::int64_t total, std::int64_t sent, Clock::time_point now) {
  const bool sending = total > 0 ? sent < total : body_bytes_ > 0;
  if (!sending) {
    samples_.clear();
    return false;
  }
  if (samples_.empty() || now - samples_.back().at >= step_) samples_.push_back({now, sent});
  while (samples_.size() > 1 && samples_[1].at <= now - window_) samples_.pop_front();
  const Sample& oldest = samples_.front();
  if (now - oldest.at < window_) return false;
  // The bytes required over the window at 1 KiB/s. For example, a 10000 ms window needs 10240
  // bytes.
  const std::int64_t needed = static_cast<std::int64_t>(window_.count()) * 1024 / 1000;
  return sent - oldest.sent < needed;
}

}  // namespace orv
