#include "api/http_pool.h"

#include <curl/curl.h>

#include <cstdlib>

namespace orv {
namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* pool) {
  static_cast<HttpPool*>(pool)->lock_for(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* pool) {
  static_cast<HttpPool*>(pool)->lock_for(data).unlock();
}

}  // namespace

std::shared_ptr<HttpPool> HttpPool::shared() {
  static std::shared_ptr<HttpPool> pool(new HttpPool());
  return pool;
}

HttpPool::HttpPool() {
  // curl_global_init is not thread-safe; the static above runs it once.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  share_ = curl_share_init();
  if (share_ == nullptr) std::abort();
  curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
  curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (curl_share_setopt(share_, CURLSHOPT_SHARE, data) != CURLSHE_OK) std::abort();
  }
}

HttpPool::~HttpPool() {
  curl_share_cleanup(share_);
}

}  // namespace orv
