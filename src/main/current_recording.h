// The running capture as `Desk` keeps it: which visit records, its shared
// statistics, and what stopping it needs (the stop signal and the thread),
// the clinician's preferred microphone and the visit's folder. The record is
// moved whole out of Desk before it is finished or thrown away, so each
// recording ends exactly once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "main/recording/capture_thread.h"
#include "rec/capture_stats.h"
#include "rec/preferred_device.h"
#include "rec/stop_signal.h"
#include "store/vault.h"

namespace orv {

struct CurrentRecording {
  std::string visit_id;
  std::shared_ptr<CaptureStats> stats;
  StopSender stop_sender{};
  std::shared_ptr<PreferredDevice> preferred_device{};
  CaptureThread capture_thread{};
  // The visit's folder and the key of what is sealed in it.
  std::filesystem::path visit_folder{};
  VaultKey vault_key{};
};

// Stops the capture and waits for its thread; the capture's own outcome
// ("Recording failed." for a fault). Leaves the visit's folder to the
// caller. Safe under the recording lock: the capture never takes a lock
// of Desk.
Status stop_recording_thread(CurrentRecording& recording);

}  // namespace orv
