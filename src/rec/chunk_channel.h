// An unbounded channel from the sound system's threads to one consumer.
// Sending never blocks and takes no lock: a stream callback links a node with
// one atomic exchange, bumps a counter and wakes the consumer sleeping on it,
// so a slow consumer can never hold up the audio thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "platform/wait_word.h"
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
    sent_.fetch_add(1, std::memory_order_release);
    platform::wake_all(sent_);
  }

  // A producer caught between its exchange and its link has not sent yet;
  // its wake follows the link.
  std::optional<T> try_pop() {
    Node* next = tail_->next.load(std::memory_order_acquire);
    if (next == nullptr) return std::nullopt;
    std::unique_ptr<Node> old(tail_);
    tail_ = next;
    T value = std::move(*next->value);
    next->value.reset();
    return value;
  }

  std::optional<T> pop_until(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      const std::uint32_t seen = sent_.load(std::memory_order_acquire);
      if (auto value = try_pop()) return value;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      platform::wait_while_equal(sent_, seen, deadline);
    }
  }

  std::atomic<bool> receiver_alive{true};

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    std::optional<T> value;
  };

  std::atomic<Node*> head_{nullptr};
  Node* tail_ = nullptr;                // consumer only; an emptied node heads the list
  std::atomic<std::uint32_t> sent_{0};  // bumped after every link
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
