/*
 * Runs the tray indicator. Each tick first hands a recording that reached its limit to its
 * auto-stop. On every 1000th tick it purges expired visits while sparing the one recording. Then
 * it blinks or resets the tray icon. run_tray_indicator owns the IndicatorState and calls the tick
 * once per period until its stop token is set.
 */
#include "main/tray_indicator/tray_indicator.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/tunable.h"

namespace orv {

void indicator_tick(IndicatorState& state, IndicatorDesk& desk, TrayView& tray, EventSink& events) {
  // Done before recording_current, so a recording taken out here already shows as idle on this
  // same tick.
  if (auto start_auto_stop = desk.take_recording_at_limit()) start_auto_stop();

  // About every ten minutes; the expiry at start-up runs on its own.
  if (state.ticks % 1000 == 999) {
    const auto excluded = desk.current_visit_folder();
    if (const std::uint64_t deleted = desk.purge_expired_visits(excluded); deleted > 0) {
      desk.add_expired(deleted);
      events.emit("expired", deleted);
    }
  }

  const bool recording = desk.recording_current();
  ++state.ticks;
  if (recording) {
    // The frame follows the parity of the count after the increment: ticks 1 gives B, 2 gives A.
    tray.set_image(state.ticks % 2 == 0 ? TrayImage::kRecordingA : TrayImage::kRecordingB);
    if (!state.showing_recording) tray.set_tooltip(kTrayTooltipRecording);
    state.showing_recording = true;
  } else if (state.showing_recording) {
    tray.set_image(TrayImage::kIdle);
    tray.set_tooltip(kTrayTooltip);
    state.showing_recording = false;
  }
}

void run_tray_indicator(IndicatorDesk& desk, TrayView& tray, EventSink& events,
                        std::stop_token stop) {
  const auto period = tunable("ORVELLINE_TRAY_TICK_MS", std::chrono::milliseconds(600));
  IndicatorState state;
  std::mutex mu;
  // Nothing notifies `wake`. Each wait ends when the period passes or when `stop` is requested,
  // and the check after the wait skips the tick in the second case.
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mu);
      if (wake.wait_for(lock, stop, period, [] { return false; })) break;
    }
    if (stop.stop_requested()) break;
    indicator_tick(state, desk, tray, events);
  }
}

}  // namespace orv
