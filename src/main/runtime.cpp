#include "main/runtime.h"

#include <asio.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace orv {
namespace {

// A pool that keeps `resident` threads and starts another whenever work
// arrives while every thread is busy. Extra threads leave after `keep_alive`
// without work. Threads are detached: the process ends without joining them.
class ElasticPool {
 public:
  ElasticPool(std::size_t resident, std::chrono::milliseconds keep_alive)
      : state_(std::make_shared<State>()) {
    state_->resident = resident;
    state_->keep_alive = keep_alive;
  }

  void submit(std::function<void()> work) {
    std::unique_lock lock(state_->mu);
    state_->queue.push_back(std::move(work));
    if (state_->idle > state_->queue.size() - 1) {
      state_->cv.notify_one();
      return;
    }
    ++state_->threads;
    lock.unlock();
    start_thread();
  }

  std::size_t threads() const {
    std::lock_guard lock(state_->mu);
    return state_->threads;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t resident = 0;
    std::chrono::milliseconds keep_alive{0};
  };

  void start_thread() {
    try {
      std::thread([state = state_] { work(*state); }).detach();
    } catch (const std::system_error&) {
      // A thread that cannot be created leaves work that would never run.
      std::fputs("unable to create a runtime thread\n", stderr);
      std::abort();
    }
  }

  static void work(State& s) {
    std::unique_lock lock(s.mu);
    for (;;) {
      ++s.idle;
      const bool woke = s.cv.wait_for(lock, s.keep_alive, [&] { return !s.queue.empty(); });
      --s.idle;
      if (!woke && s.threads > s.resident) {
        --s.threads;
        return;
      }
      if (s.queue.empty()) continue;
      std::function<void()> job = std::move(s.queue.front());
      s.queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (...) {
        // Work reports its own failures; one that escapes ends only itself.
      }
      lock.lock();
    }
  }

  std::shared_ptr<State> state_;
};

class AsioTimer final : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& io, std::chrono::milliseconds delay) : timer_(io, delay) {}
  void cancel() override {
    cancelled_ = true;
    // The timer object belongs to the io thread; cancel it there.
    asio::post(timer_.get_executor(), [self = weak_from_this()] {
      if (auto t = self.lock()) t->timer_.cancel();
    });
  }

  asio::steady_timer timer_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

struct Runtime::Impl {
  ElasticPool tasks{std::max(2u, std::thread::hardware_concurrency()), std::chrono::seconds(10)};
  ElasticPool blocking{0, std::chrono::seconds(10)};
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);

  Impl() {
    std::thread([this] { io.run(); }).detach();
  }
};

Runtime::Runtime() : impl_(std::make_unique<Impl>()) {}

Runtime& Runtime::get() {
  // Lives until the process ends: detached threads may still use it then.
  static Runtime* runtime = new Runtime();  // NOLINT: intentionally never destroyed
  return *runtime;
}

void Runtime::spawn(std::function<void()> task) {
  impl_->tasks.submit(std::move(task));
}
void Runtime::spawn_blocking(std::function<void()> job) {
  impl_->blocking.submit(std::move(job));
}

std::shared_ptr<Timer> Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<AsioTimer>(impl_->io, delay);
  timer->timer_.async_wait([this, timer, fn = std::move(fn)](const asio::error_code& ec) mutable {
    if (ec || timer->cancelled_) return;
    spawn(std::move(fn));
  });
  return timer;
}

std::size_t Runtime::task_threads() const {
  return impl_->tasks.threads();
}
std::size_t Runtime::blocking_threads() const {
  return impl_->blocking.threads();
}

}  // namespace orv
