// The application handle: what the rest of the program may ask of the
// web-view shell. No GTK or WebKit type appears here, so a port to another
// platform replaces only the shell's implementation file.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "base/events.h"
#include "base/result.h"
#include "shell/call.h"
#include "shell/state.h"
#include "shell/url.h"

namespace orv {

// A window of the manifest. Main thread only; every operation is best-effort.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string_view label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  // The window positioner: the outer size, the top-left corner and its
  // move, in physical pixels. Shells without positioning keep these.
  virtual std::optional<std::pair<int, int>> outer_size() const { return std::nullopt; }
  virtual std::optional<std::pair<int, int>> position() const { return std::nullopt; }
  virtual bool move_to(int x, int y) { return false; }
};

struct WindowEvent {
  enum class Kind { kCloseRequested, kFocusLost, kFocusGained };
  Kind kind;
  bool close_prevented = false;  // set by the hook to keep the window
  void prevent_close() { close_prevented = true; }
};

struct RunEvent {
  enum class Kind { kExitRequested };
  Kind kind = Kind::kExitRequested;
  int code = 0;
  bool exit_prevented = false;
  void prevent_exit() { exit_prevented = true; }
};

class App : public EventSink {
 public:
  // Any thread. Sends the event to every page of both windows; a name with
  // characters outside letters, digits and "-/:_" is dropped.
  void emit(std::string_view event, const nlohmann::json& payload) override = 0;
  // Any thread. Runs `fn` on the main thread, after the current callback.
  virtual void post(std::function<void()> fn) = 0;
  virtual StateRegistry& state() = 0;

  // Main thread. Null when no window has the label.
  virtual Window* window(std::string_view label) = 0;
  // Any thread. Asks the event loop to end with `code`; the run-event hook
  // may still prevent it. False when the request cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Ends the process at once, after the shell's own clean-up.
  [[noreturn]] virtual void exit_now(int code) = 0;
  // Any thread. Adds `fn` to that clean-up: it runs when the process ends
  // through the shell (an exit request that passes, or exit_now), on the
  // thread that ends it. Shells that never end the process keep this.
  virtual void at_exit(std::function<void()> fn) {}
};

// True when an event name may be sent to the pages.
bool valid_event_name(std::string_view name);

struct ShellHooks {
  // Runs once on the first turn of the loop, after both windows exist. A
  // failure ends the start with a message naming it.
  std::function<Status(App&)> setup;
  std::function<void(App&, Window&, WindowEvent&)> window_event;
  std::function<void(App&, RunEvent&)> run_event;
  // Takes over the call and returns true, or returns false leaving it
  // unanswered for the shell to refuse.
  std::function<bool(App&, Call&)> invoke;
  // Asked before any view navigates; false cancels the navigation.
  std::function<bool(const ParsedUrl&)> navigation_filter;
  // A second start of the program asked this instance to come forward.
  std::function<void(App&)> activate;
};

}  // namespace orv
