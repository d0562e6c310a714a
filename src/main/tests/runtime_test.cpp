/*
 * Tests the Runtime singleton's task spawning, blocking futures and timers. The first test starts
 * several times more jobs than there are hardware threads, each holding until all have started, so
 * it passes only if every spawned job can run at the same time. The other tests check that
 * blocking passes values and exceptions to its future, and that after-timers respect their delay
 * and cancellation.
 */
#include "main/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv {
namespace {

// Many more tasks than cores, each waiting until all have started: a fixed
// pool would deadlock here.
TEST(Runtime, WaitingTasksNeverStarveEachOther) {
  for (const bool blocking : {false, true}) {
    // With 8 hardware threads this gives 35 jobs; if hardware_concurrency returns 0, it gives 3.
    const int n = static_cast<int>(std::thread::hardware_concurrency()) * 4 + 3;
    std::mutex mu;
    std::condition_variable cv;
    int started = 0, finished = 0;
    for (int i = 0; i < n; ++i) {
      auto job = [&] {
        std::unique_lock lock(mu);
        ++started;
        cv.notify_all();
        // wait_for releases mu while it waits. The 20-second cap lets a stuck job end, so the
        // outer check can report how many finished.
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == n; });
        ++finished;
        cv.notify_all();
      };
      blocking ? Runtime::get().spawn_blocking(job) : Runtime::get().spawn(job);
    }
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == n; }))
        << (blocking ? "blocking" : "tasks") << ": " << finished << " of " << n;
  }
}

TEST(Runtime, BlockingResultsAndExceptionsReachTheWaiter) {
  EXPECT_EQ(Runtime::get().blocking([] { return 42; }).get(), 42);
  std::future<int> f = Runtime::get().blocking([]() -> int { throw std::runtime_error("x"); });
  EXPECT_THROW(f.get(), std::runtime_error);
}

TEST(Runtime, TimersFireAfterTheirDelayUnlessCancelled) {
  std::atomic<int> fired{0};
  const auto start = std::chrono::steady_clock::now();
  std::promise<std::chrono::steady_clock::time_point> at;
  auto done = at.get_future();
  auto keep = Runtime::get().after(std::chrono::milliseconds(50), [&] {
    ++fired;
    at.set_value(std::chrono::steady_clock::now());
  });
  // Cancelled before its 30 ms delay passes. The later 100 ms sleep gives it time to fire, and
  // fired staying at 1 shows that it did not.
  auto cancelled = Runtime::get().after(std::chrono::milliseconds(30), [&] { fired += 100; });
  cancelled->cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_GE(done.get() - start, std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(fired.load(), 1);
}

}  // namespace
}  // namespace orv
