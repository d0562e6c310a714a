// The async runtime: tasks, blocking work and timers, created on first use.
//
// Task commands call the service with blocking HTTP and may wait for other
// threads, so neither pool has a fixed size: when every thread is busy a new
// one starts, and threads beyond the resident ones leave after a quiet spell.
// No task can starve or deadlock another by waiting.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace orv {

class Timer {
 public:
  virtual ~Timer() = default;
  // The callback will not run unless it has already started.
  virtual void cancel() = 0;
};

class Runtime {
 public:
  static Runtime& get();

  // Runs a task detached; any number run at once.
  void spawn(std::function<void()> task);
  // Runs blocking work (joining a capture, waiting on a device) detached.
  void spawn_blocking(std::function<void()> job);

  // Runs `f` on the blocking pool; the future holds its result or exception.
  template <class F>
  auto blocking(F f) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(f));
    std::future<R> out = job->get_future();
    spawn_blocking([job] { (*job)(); });
    return out;
  }

  // Runs `fn` as a task once `delay` has passed.
  std::shared_ptr<Timer> after(std::chrono::milliseconds delay, std::function<void()> fn);

  // Threads alive now in each pool (for tests).
  std::size_t task_threads() const;
  std::size_t blocking_threads() const;

  struct Impl;

 private:
  Runtime();
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv
