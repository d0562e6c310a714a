// An unbounded channel from the sound system's threads to one consumer.
// Sending never blocks and takes no lock: a stream callback links a node with
// one atomic exchange and wakes the consumer through a semaphore, so a slow
// consumer can never hold up the audio thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

#include "rec/audio_chunk.h"

namespace orv {

namespace detail {

template <class T>
class ChannelCore {
 public:
  ChannelCore() {
    auto stub = std::make_unique<Node>();
    tail_ = stub.release();
    head_.store(tail_);
  }
  ChannelCore(const ChannelCore&) = delete;
  ChannelCore& operator=(const ChannelCore&) = delete;
  ~ChannelCore() {
    std::unique_ptr<Node> node(tail_);
    while (node) node.reset(node->next.load(std::memory_order_acquire));
  }

  void push(T value) {
    auto node = std::make_unique<Node>();
    node->value.emplace(std::move(value));
    Node* raw = node.release();
    Node* prev = head_.exchange(raw, std::memory_order_acq_rel);
    prev->next.store(raw, std::memory_order_release);
    ready_.release();
  }

  std::optional<T> try_pop() {
    if (!ready_.try_acquire()) return std::nullopt;
    return take();
  }

  template <class Clock, class Duration>
  std::optional<T> pop_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!ready_.try_acquire_until(deadline)) return std::nullopt;
    return take();
  }

  std::atomic<bool> receiver_alive{true};

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
  };

  // A token was taken, so a value is linked or about to be: a producer may
  // sit between its exchange and its link for a few instructions.
  T take() {
    Node* next = tail_->next.load(std::memory_order_acquire);
    while (next == nullptr) {
      std::this_thread::yield();
      next = tail_->next.load(std::memory_order_acquire);
    }
    std::unique_ptr<Node> old(tail_);
    tail_ = next;
    T value = std::move(*next->value);
    next->value.reset();
    return value;
  }

  std::atomic<Node*> head_{nullptr};
  Node* tail_ = nullptr;  // consumer only; an emptied node heads the list
  std::counting_semaphore<> ready_{0};
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
 public:
  // Returns false, dropping the value, when the receiver is gone.
  bool send(T value) const {
    if (!core_->receiver_alive.load(std::memory_order_acquire)) return false;
    core_->push(std::move(value));
    return true;
  }

 private:
  friend class Receiver<T>;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() : core_(std::make_shared<detail::ChannelCore<T>>()) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (core_) core_->receiver_alive.store(false, std::memory_order_release);
  }

  Sender<T> sender() const { return Sender<T>(core_); }
  std::optional<T> try_receive() { return core_->try_pop(); }
  // Waits until a value comes or the deadline of the steady clock passes.
  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    return core_->pop_until(deadline);
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

using ChunkSender = Sender<AudioChunk>;
using ChunkReceiver = Receiver<AudioChunk>;

}  // namespace orv
