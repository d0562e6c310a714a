// When the small window "orv" last hid because it lost the keyboard focus.
// On panels that take the focus when pressed, the press on the tray icon
// hides "orv" before the activation of that same click arrives; without
// this memory the activation would show it again and a second click on the
// icon could never close it.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace orv {

class FocusLossHide {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // An activation this soon after the hide belongs to the click that hid it.
  static constexpr std::chrono::milliseconds kSameClick{300};

  explicit FocusLossHide(Clock now = &std::chrono::steady_clock::now) : now_(std::move(now)) {}

  // "orv" has just hidden on a lost focus.
  void record();
  // True when an activation now is the click that hid "orv"; each hide
  // answers true once, so the next click opens the window again.
  bool take_closing_click();

 private:
  Clock now_;
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> hidden_at_;
};

}  // namespace orv
