// The tray indicator thread: blinks the icon while a visit records, hands a
// recording that reached its limit to the auto-stop, and now and then
// deletes expired unsent visits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/events.h"
#include "shell/tray/tray_view.h"

namespace orv {

// The parts of the application state a tick uses. Each call takes the
// recording lock at most once and never holds it on return.
class IndicatorDesk {
 public:
  virtual ~IndicatorDesk() = default;
  // Under the recording lock: when the current recording has reached its
  // limit, takes it out of the slot. Returns the start of its auto-stop, to
  // be called after the lock is released; empty when nothing was taken.
  virtual std::function<void()> take_recording_at_limit() = 0;
  // The folder name of the current recording, if any.
  virtual std::optional<std::string> current_visit_folder() = 0;
  // Deletes expired unsent visits except `excluded`; returns how many went.
  virtual std::uint64_t purge_expired_visits(const std::optional<std::string>& excluded) = 0;
  virtual void add_expired(std::uint64_t count) = 0;
  virtual bool recording_current() = 0;
};

struct IndicatorState {
  std::uint64_t ticks = 0;
  bool showing_recording = false;
};

// One tick, without its sleep.
void indicator_tick(IndicatorState& state, IndicatorDesk& desk, TrayView& tray, EventSink& events);

// The thread's body: sleeps 600 ms, then ticks, until `stop` is requested
// (which the application never does).
void run_tray_indicator(IndicatorDesk& desk, TrayView& tray, EventSink& events,
                        std::stop_token stop = {});

}  // namespace orv
