// A value that can only be reached while its own mutex is held.
#pragma once

#include <mutex>

namespace orv {

template <class T>
class Guarded {
 public:
  class Locked {
   public:
    Locked(std::mutex& mu, T& value) : lock_(mu), value_(value) {}
    T& operator*() { return value_; }
    T* operator->() { return &value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T& value_;
  };

  Locked lock() { return Locked(mu_, value_); }

 private:
  std::mutex mu_;
  T value_{};
};

}  // namespace orv
