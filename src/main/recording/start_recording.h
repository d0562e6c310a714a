// Starting a recording: the checks, the visit's record and folder, the
// capture thread and its start report, and the registration that runs
// beside the capture.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "main/recording/capture_thread.h"
#include "main/recording/visit_meta.h"
#include "platform/audio.h"
#include "rec/capture_files.h"
#include "rec/capture_stats.h"
#include "rec/preferred_device.h"
#include "rec/stop_signal.h"

namespace orv {

class App;
struct Desk;

inline constexpr char kUpdatingNow[] = "Updating Orvelline. One moment.";
inline constexpr char kCouldNotStart[] = "Recording could not start.";

// A capture that reported its start. Dropped while it still owns its
// thread, it stops and joins it, so nothing is left writing into a folder
// that is about to be removed.
struct RunningCapture {
  StopSender stop_sender;
  std::shared_ptr<CaptureStats> stats;
  std::shared_ptr<PreferredDevice> preferred_device;
  CaptureThread capture_thread;

  RunningCapture() = default;
  RunningCapture(RunningCapture&&) noexcept = default;
  RunningCapture& operator=(RunningCapture&&) noexcept = default;
  ~RunningCapture();
};

struct RecordingFiles {
  std::filesystem::path main;
  std::optional<TrackPaths> tracks;  // video visits
};

// Blocks until the capture thread reports: the running capture, or the
// clinician's sentence. Throws std::system_error when no thread can be made.
Result<RunningCapture> start_recording_thread(audio::AudioSystem& audio,
                                              const RecordingFiles& files, bool video,
                                              std::optional<std::string> mic, FileCaps caps = {});

// How long a start waits for its registration before leaving it to finish
// in the background (ORVELLINE_REGISTRATION_WAIT_MS in test builds).
std::chrono::milliseconds registration_wait();

// The command body. Null when started, and when a recording is current or
// another start is in progress; otherwise the rejection text.
Result<nlohmann::json> start_recording(Desk& desk, App& app, const StartArgs& args,
                                       audio::AudioSystem& audio, FileCaps caps = {});

}  // namespace orv
