// An application handle with no display: windows that record what was done
// to them, events and exit requests that are recorded instead of delivered.
#pragma once

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

namespace orv::testing {

// Window double. show and hide change the visibility that is_visible reports, and each call is
// appended to ops in order, so tests can compare the exact sequence.
class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label, bool visible)
      : label_(std::move(label)), visible_(visible) {}
  std::string_view label() const override { return label_; }
  void show() override {
    visible_ = true;
    ops.push_back("show");
  }
  void hide() override {
    visible_ = false;
    ops.push_back("hide");
  }
  // These are recorded only and change no visibility.
  void unminimize() override { ops.push_back("unminimize"); }
  void focus() override { ops.push_back("focus"); }
  bool is_visible() const override { return visible_; }

  std::vector<std::string> ops;

 private:
  std::string label_;
  bool visible_;
};

// App double. emit stores events under mu, post runs the function at once, and only the labels
// "main" and "orv" resolve to windows.
class FakeApp final : public App {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), payload);
  }
  // Running on the caller's thread means anything posted has finished before the caller continues.
  void post(std::function<void()> fn) override { fn(); }
  StateRegistry& state() override { return registry; }
  Window* window(std::string_view label) override {
    if (label == "main") return &main;
    if (label == "orv") return &orv;
    return nullptr;
  }
  // Records the code and returns exit_deliverable; tests set that to false to reach the
  // immediate-exit path.
  bool request_exit(int code) override {
    exit_requests.push_back(code);
    return exit_deliverable;
  }
  // Throws ExitNow so a test can catch the exit instead of the process ending.
  [[noreturn]] void exit_now(int code) override {
    exited_with = code;
    throw ExitNow{};
  }

  struct ExitNow {};
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<int> exit_requests;
  bool exit_deliverable = true;
  int exited_with = -1;
  StateRegistry registry;
  // "main" starts visible and "orv" starts hidden.
  FakeWindow main{"main", true};
  FakeWindow orv{"orv", false};
};

}  // namespace orv::testing
