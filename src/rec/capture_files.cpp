/*
 * Opens the writers of one capture and routes each pass's samples to them. A failed write becomes
 * the disk-full flag, and the tracks' cap closes them early. create must succeed before write;
 * close_tracks may run any number of times, and finish_main ends the main file.
 */
#include "rec/capture_files.h"

namespace orv {

Result<CaptureFiles> CaptureFiles::create(const std::filesystem::path& main_path,
                                          const std::optional<TrackPaths>& tracks,
                                          std::shared_ptr<CaptureStats> stats, FileCaps caps) {
  auto main = AdpcmWriter::create(main_path, stats, caps.main_seconds);
  if (!main) return fail(kCouldNotSaveStart);
  // Both track writers share this fresh stats object, so the cap flag that write checks is common
  // to the pair and separate from the main file's stats.
  auto track_stats = std::make_shared<CaptureStats>();
  CaptureFiles files(std::move(*main), std::move(stats), track_stats);
  if (tracks) {
    auto mic = AdpcmWriter::create(tracks->microphone, track_stats, caps.track_seconds);
    if (!mic) return fail(kCouldNotSaveStart);
    auto call = AdpcmWriter::create(tracks->computer_sound, track_stats, caps.track_seconds);
    if (!call) return fail(kCouldNotSaveStart);
    files.mic_track_.emplace(std::move(*mic));
    files.call_track_.emplace(std::move(*call));
  }
  return files;
}

bool CaptureFiles::write(std::span<const float> mix, std::span<const float> microphone,
                         std::span<const float> computer_sound) {
  bool ok = true;
  if (tracks_open()) {
    // Short-circuits: after a failed microphone push, the computer-sound push is skipped for this
    // pass.
    ok = mic_track_->push(microphone).ok() && call_track_->push(computer_sound).ok();
  }
  if (tracks_open() && track_stats_->limit_reached.load()) {
    close_tracks();
    stats_->tracks_capped.store(true);
  }
  if (!main_.push(mix).ok()) ok = false;
  if (!ok) stats_->disk_full.store(true);
  return ok;
}

void CaptureFiles::close_tracks() {
  if (!tracks_open()) return;
  (void)mic_track_->finish();
  (void)call_track_->finish();
  mic_track_.reset();
  call_track_.reset();
}

Status CaptureFiles::finish_main() {
  if (!main_.finish().ok()) return fail(kCouldNotSave);
  return {};
}

}  // namespace orv
