// A channel of empty messages that asks a worker thread to end. The worker
// also learns when every sending end is gone.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace orv {

namespace detail {
struct StopCore {
  std::mutex mu;
  unsigned pending = 0;  // guarded by mu
  unsigned senders = 0;  // guarded by mu
};
}  // namespace detail

class StopSender {
 public:
  StopSender() = default;
  StopSender(const StopSender& other) : core_(other.core_) { join(); }
  StopSender& operator=(const StopSender&) = delete;
  StopSender(StopSender&& other) noexcept = default;
  StopSender& operator=(StopSender&& other) noexcept {
    leave();
    core_ = std::move(other.core_);
    return *this;
  }
  ~StopSender() { leave(); }

  void send() const {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->pending;
  }

 private:
  friend class StopReceiver;
  explicit StopSender(std::shared_ptr<detail::StopCore> core) : core_(std::move(core)) { join(); }
  void join() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    ++core_->senders;
  }
  void leave() {
    if (!core_) return;
    std::lock_guard lock(core_->mu);
    --core_->senders;
  }
  std::shared_ptr<detail::StopCore> core_;
};

class StopReceiver {
 public:
  StopReceiver() : core_(std::make_shared<detail::StopCore>()) {}
  StopSender sender() const { return StopSender(core_); }

  // Takes one message if there is one.
  bool take() {
    std::lock_guard lock(core_->mu);
    if (core_->pending == 0) return false;
    --core_->pending;
    return true;
  }
  bool senders_gone() {
    std::lock_guard lock(core_->mu);
    return core_->senders == 0;
  }

 private:
  std::shared_ptr<detail::StopCore> core_;
};

}  // namespace orv
