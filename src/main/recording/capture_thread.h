// The operating-system thread of one capture and the outcome it ends with.
// Joining gives that outcome; a thread that ended by a fault gives
// "Recording failed.". A handle dropped without joining lets the thread run
// to its end on its own.
#pragma once

#include <exception>
#include <future>
#include <thread>
#include <utility>

#include "base/result.h"
#include "rec/capture.h"

namespace orv {

class CaptureThread {
 public:
  CaptureThread() = default;
  CaptureThread(CaptureThread&&) noexcept = default;
  CaptureThread& operator=(CaptureThread&& other) noexcept {
    release();
    thread_ = std::move(other.thread_);
    outcome_ = std::move(other.outcome_);
    return *this;
  }
  ~CaptureThread() { release(); }

  // Throws std::system_error when the system refuses a thread.
  template <class Body>
  static CaptureThread spawn(Body body) {
    std::packaged_task<Status()> task(std::move(body));
    CaptureThread out;
    out.outcome_ = task.get_future();
    out.thread_ = std::thread(std::move(task));
    return out;
  }

  bool running() const { return thread_.joinable(); }

  // Waits for the thread to end. Without a thread (already joined or
  // released) it reports a fault, which callers treat like one.
  Status join() {
    if (!thread_.joinable()) return fail(kRecordingFailed);
    thread_.join();
    try {
      return outcome_.get();
    } catch (...) {
      return fail(kRecordingFailed);
    }
  }

  void release() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
  std::future<Status> outcome_;
};

}  // namespace orv
