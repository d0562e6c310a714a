// libcurl's process-wide state: the global init and one share of connections,
// DNS answers and TLS sessions that every request of every thread uses.
#pragma once

#include <memory>
#include <mutex>

typedef void CURLSH;

namespace orv {

class HttpPool {
 public:
  // The one pool of the process. A pool that cannot be built ends the process:
  // there is no client to fall back to.
  static std::shared_ptr<HttpPool> shared();

  ~HttpPool();
  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  CURLSH* handle() const { return share_; }
  std::mutex& lock_for(unsigned data) { return locks_[data % 16]; }

 private:
  HttpPool();

  CURLSH* share_ = nullptr;
  std::mutex locks_[16];
};

}  // namespace orv
