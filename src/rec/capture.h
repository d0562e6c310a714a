// The capture thread of one recording: it opens the files and the streams,
// reports its start once, then in passes of 100 ms turns the chunks of the
// microphone and, for a video visit, the computer's sound into the main file
// and the two tracks, until it is told to stop, reaches the main file's cap
// or cannot write.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/audio.h"
#include "rec/capture_files.h"
#include "rec/capture_stats.h"
#include "rec/preferred_device.h"
#include "rec/stop_signal.h"

namespace orv {

inline constexpr char kRecordingFailed[] = "Recording failed.";

struct CaptureRequest {
  std::filesystem::path main_path;
  std::optional<TrackPaths> tracks;  // video visits
  std::shared_ptr<CaptureStats> stats;
  std::shared_ptr<PreferredDevice> preferred_device;
  bool is_video = false;  // opens the computer-sound stream
  FileCaps caps;
};

// Carries exactly one start report: success, or the clinician's sentence.
using StartReport = std::promise<Status>;

using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

// The thread body. Its result is nothing or the clinician's sentence; a fault
// inside ends it with "Recording failed.".
Status run_capture(audio::AudioSystem& audio, CaptureRequest request, StartReport start_report,
                   StopReceiver stop, NowFunction now = std::chrono::steady_clock::now);

}  // namespace orv
