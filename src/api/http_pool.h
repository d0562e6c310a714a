// libcurl's process-wide state: the global init, and for each thread one
// share of connections, DNS answers and TLS sessions that its requests use.
#pragma once

#include <memory>

typedef void CURLSH;

namespace orv {

class HttpPool {
 public:
  // The one pool of the process. A pool that cannot be built ends the process:
  // there is no client to fall back to.
  static std::shared_ptr<HttpPool> shared();

  HttpPool(const HttpPool&) = delete;
  HttpPool& operator=(const HttpPool&) = delete;

  // The calling thread's share. libcurl does not support one connection
  // cache used by concurrent threads, so kept-alive connections are reused
  // only by the thread that opened them.
  CURLSH* handle() const;

 private:
  HttpPool();
};

}  // namespace orv
