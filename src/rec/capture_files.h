// The files of one capture: the main file, and for a video visit the
// microphone and computer-sound tracks, which stop at their own cap while
// the main file goes on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "rec/capture_stats.h"
#include "rec/wav/adpcm_writer.h"

namespace orv {

struct TrackPaths {
  std::filesystem::path microphone;
  std::filesystem::path computer_sound;
};

// How long the files may grow, in seconds.
struct FileCaps {
  std::uint64_t main_seconds = 10800;
  std::uint64_t track_seconds = 6000;
};

class CaptureFiles {
 public:
  // Creates every file; the error is the clinician's sentence.
  static Result<CaptureFiles> create(const std::filesystem::path& main_path,
                                     const std::optional<TrackPaths>& tracks,
                                     std::shared_ptr<CaptureStats> stats, FileCaps caps = {});

  // Writes one pass. False when a write failed: the disk is full, and the
  // capture must end.
  bool write(std::span<const float> mix, std::span<const float> microphone,
             std::span<const float> computer_sound);
  bool tracks_open() const { return mic_track_.has_value(); }
  // Finishes and closes both tracks; their errors do not matter any more.
  void close_tracks();
  Status finish_main();

 private:
  CaptureFiles(AdpcmWriter main, std::shared_ptr<CaptureStats> stats,
               std::shared_ptr<CaptureStats> track_stats)
      : main_(std::move(main)), stats_(std::move(stats)), track_stats_(std::move(track_stats)) {}

  AdpcmWriter main_;
  std::shared_ptr<CaptureStats> stats_;
  std::shared_ptr<CaptureStats> track_stats_;  // only its cap flag is used
  std::optional<AdpcmWriter> mic_track_;
  std::optional<AdpcmWriter> call_track_;
};

inline constexpr char kCouldNotSaveStart[] =
    "The recording couldn't be saved. Check that this computer has free space.";
inline constexpr char kCouldNotSave[] = "The recording couldn't be saved.";

}  // namespace orv
