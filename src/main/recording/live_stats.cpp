/*
 * Reads and steers the running capture through the CaptureStats and PreferredDevice held by the
 * current recording. Each function keeps the recording lock for its whole run, so a stop cannot
 * take the record out meanwhile. With no recording, or no stats or device in it, each function
 * does nothing or gives the idle reply.
 */
#include "main/recording/live_stats.h"

#include <cmath>

#include "main/desk.h"

namespace orv {
namespace {

constexpr std::uint64_t kSampleRate = 16000;

nlohmann::json level(float value) {
  // Widened to double before the check; a NaN or infinite level becomes null, since JSON has no
  // number for it.
  const double widened = value;
  return std::isfinite(widened) ? nlohmann::json(widened) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json rec_stats(Desk& desk) {
  auto slot = desk.current_recording.lock();
  if (!slot->has_value() || !(*slot)->stats) return {{"recording", false}};
  CaptureStats& stats = *(*slot)->stats;
  // nlohmann's object is a sorted map, so the keys leave in byte order.
  nlohmann::json out = nlohmann::json::object();
  out["recording"] = true;
  // At 16000 samples a second, 24000 samples read as 1.5 seconds.
  out["elapsed"] = static_cast<double>(stats.samples_written.load()) / 16000.0;
  out["you"] = level(stats.input_level.load());
  out["patient"] = level(stats.call_level.load());
  out["video"] = stats.is_video.load();
  // Integer division truncates: 24000 quiet samples read as 1 second, not 1.5.
  out["patientQuietSecs"] = stats.call_quiet_samples.load() / kSampleRate;
  out["reconnecting"] = stats.reconnecting_input.load();
  out["tracksCapped"] = stats.tracks_capped.load();
  out["diskFull"] = stats.disk_full.load();
  {
    // The device name and the notice are strings the capture may replace, so each is read under
    // its own mutex, nested inside the recording lock.
    std::lock_guard lock(stats.device_name_mu);
    out["device"] = stats.device_name;
  }
  {
    std::lock_guard lock(stats.notice_mu);
    out["note"] = stats.notice ? nlohmann::json(*stats.notice) : nlohmann::json(nullptr);
  }
  out["limit"] = stats.limit_reached.load();
  out["warnAt"] = kWarnAtSeconds;
  out["limitAt"] = kLimitAtSeconds;
  out["silentSecs"] = stats.silent_samples.load() / kSampleRate;
  return out;
}

void set_mic(Desk& desk, std::optional<std::string> name) {
  auto slot = desk.current_recording.lock();
  if (!slot->has_value() || !(*slot)->preferred_device) return;
  PreferredDevice& preferred = *(*slot)->preferred_device;
  std::lock_guard lock(preferred.mu);
  preferred.name = std::move(name);
}

void resume_capture(Desk& desk) {
  auto slot = desk.current_recording.lock();
  if (slot->has_value() && (*slot)->stats) (*slot)->stats->resume_requested.store(true);
}

}  // namespace orv
