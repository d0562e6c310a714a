// Writes one mono 16 kHz recording as an IMA ADPCM WAV file that is complete
// and playable at every checkpoint, so a recording cut off by a crash or a
// power loss can be repaired and kept. Used by one thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/result.h"
#include "rec/capture_stats.h"
#include "rec/wav/adpcm_codec.h"

namespace orv {

class AdpcmWriter {
 public:
  // The header is rewritten and the file flushed once this many block bytes
  // have been written since the last time: about one second of audio.
  static constexpr std::uint32_t kCheckpointBytes = 8192;

  // Creates or truncates the file (0600) and writes the header of an empty
  // recording. `stats` receives the sample count and the cap flag.
  static Result<AdpcmWriter> create(const std::filesystem::path& path,
                                    std::shared_ptr<CaptureStats> stats, std::uint64_t cap_seconds);

  AdpcmWriter(AdpcmWriter&& other) noexcept;
  AdpcmWriter& operator=(AdpcmWriter&& other) noexcept;
  AdpcmWriter(const AdpcmWriter&) = delete;
  AdpcmWriter& operator=(const AdpcmWriter&) = delete;
  ~AdpcmWriter();

  // Appends float samples in [-1, 1]. Samples past the cap are dropped and
  // set `limit_reached`. A failed block write returns at once and leaves the
  // block pending; a later push or `finish` writes it first.
  Status push(std::span<const float> samples);
  // Rewrites the header with the current sizes and flushes to disk.
  Status checkpoint();
  // Writes the last, zero-padded block, cuts anything a failed write left
  // past it, and checkpoints.
  Status finish();

  std::uint64_t sample_count() const {
    return std::uint64_t{data_bytes_} / kBlockBytes * kSamplesPerBlock + pending_count_;
  }
  std::uint32_t data_bytes() const { return data_bytes_; }

 private:
  AdpcmWriter(int fd, std::filesystem::path path, std::shared_ptr<CaptureStats> stats,
              std::uint64_t cap_samples);
  Status write_pending_block();
  Status write_all_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset);
  void close_file();

  int fd_ = -1;
  std::filesystem::path path_;
  std::shared_ptr<CaptureStats> stats_;
  AdpcmState state_;
  std::array<std::int16_t, kSamplesPerBlock> pending_{};
  std::size_t pending_count_ = 0;
  std::uint64_t cap_samples_ = 0;
  std::uint32_t data_bytes_ = 0;
  std::uint32_t unflushed_bytes_ = 0;
};

}  // namespace orv
