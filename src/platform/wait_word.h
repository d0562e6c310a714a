// Sleeping on a word that other threads change, without a lock on the
// waking side: the audio threads wake the capture thread this way, and a
// waker never blocks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace orv::platform {

// Wakes every thread sleeping on `word`.
void wake_all(std::atomic<std::uint32_t>& word);

// Sleeps while `word` still holds `seen`, until a wake or the deadline. May
// return early; the caller checks its condition again.
void wait_while_equal(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                      std::chrono::steady_clock::time_point deadline);

}  // namespace orv::platform
