#include "api/http_pool.h"

#include <curl/curl.h>

#include <cstdlib>

namespace orv {
namespace {

class ThreadShare {
 public:
  ThreadShare() : share_(curl_share_init()) {
    if (share_ == nullptr) std::abort();
    for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
      if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) std::abort();
    }
  }
  ~ThreadShare() { curl_share_cleanup(share_); }
  ThreadShare(const ThreadShare&) = delete;
  ThreadShare& operator=(const ThreadShare&) = delete;

  CURLSH* get() const { return share_; }

 private:
  CURLSH* share_;
};

}  // namespace

std::shared_ptr<HttpPool> HttpPool::shared() {
  static std::shared_ptr<HttpPool> pool(new HttpPool());
  return pool;
}

HttpPool::HttpPool() {
  // curl_global_init is not thread-safe; the static above runs it once.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
}

CURLSH* HttpPool::handle() const {
  // Every easy handle of this thread is cleaned up before the thread ends,
  // so the share is never released while a transfer uses it.
  thread_local ThreadShare share;
  return share.get();
}

}  // namespace orv
