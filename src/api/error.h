// Why one service request failed, and the short codes the front end turns
// into words.
#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace orv {

struct ApiError {
  enum class Kind { SignedOut, NoClinic, Offline, Server };
  Kind kind;
  std::uint16_t status = 0;  // only for Server

  static ApiError signed_out() { return {Kind::SignedOut}; }
  static ApiError no_clinic() { return {Kind::NoClinic}; }
  static ApiError offline() { return {Kind::Offline}; }
  static ApiError server(std::uint16_t status) { return {Kind::Server, status}; }

  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// "signed_out", "no_clinic", "offline" or "server_" and the status.
std::string error_code(const ApiError& error);

// Whether a failure with this code may succeed when tried again later: only
// "offline", "server_429" and the 5xx codes. Compared byte for byte.
bool retryable(std::string_view code);

// A service call's outcome: its value or the ApiError.
template <class T>
class [[nodiscard]] ApiResult {
 public:
  ApiResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  ApiResult(ApiError error) : v_(std::in_place_index<1>, error) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const ApiError& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  std::string code() const { return error_code(error()); }

 private:
  std::variant<T, ApiError> v_;
};

}  // namespace orv
