/*
 * Writes a mono IMA ADPCM WAV file block by block, starting from a header that declares zero data
 * bytes. push converts floats to 16-bit samples into a 505-sample pending buffer; each full buffer
 * is encoded and written at its own offset after the header, and the encoder state and byte counts
 * advance only once that write succeeds, so a failed block can be written again. Once
 * kCheckpointBytes have accumulated, checkpoint rewrites the header with the current size and
 * flushes the data to disk. finish pads the last partial block with zeros, cuts off any bytes past
 * the last whole block and checkpoints a final time.
 */
#include "rec/wav/adpcm_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "rec/wav/wav_header.h"

namespace orv {
namespace {

// Builds messages such as "write rec.wav: No space left on device", with only the file name, not
// the full path.
Error io_error(const char* step, const std::filesystem::path& path, int err) {
  return fail(std::string(step) + " " + path.filename().string() + ": " + std::strerror(err));
}

// Makes the new file's name durable, so the checkpoints flushed into it are
// found after a power loss.
void sync_parent_dir(const std::filesystem::path& path) {
  const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // Failure to open the directory is ignored: creating the file still succeeds without the
  // directory sync.
  const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

}  // namespace

Result<AdpcmWriter> AdpcmWriter::create(const std::filesystem::path& path,
                                        std::shared_ptr<CaptureStats> stats,
                                        std::uint64_t cap_seconds) {
  // O_TRUNC empties an existing file of the same name; mode 0600 leaves it readable by its owner
  // only.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return io_error("create", path, errno);
  // The cap is kept in samples: seconds times the WAV sample rate.
  AdpcmWriter writer(fd, path, std::move(stats), cap_seconds * kWavSampleRate);
  const auto header = wav_header(0);
  // On failure the local writer's destructor closes the descriptor; the created file stays on
  // disk.
  if (auto written = writer.write_all_at(header.data(), header.size(), 0); !written) {
    return std::move(written).take_error();
  }
  sync_parent_dir(path);
  return writer;
}

AdpcmWriter::AdpcmWriter(int fd, std::filesystem::path path, std::shared_ptr<CaptureStats> stats,
                         std::uint64_t cap_samples)
    : fd_(fd), path_(std::move(path)), stats_(std::move(stats)), cap_samples_(cap_samples) {}

// The moved-from writer is left with fd -1, so its destructor closes nothing.
AdpcmWriter::AdpcmWriter(AdpcmWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      stats_(std::move(other.stats_)),
      state_(other.state_),
      pending_(other.pending_),
      pending_count_(other.pending_count_),
      cap_samples_(other.cap_samples_),
      data_bytes_(other.data_bytes_),
      unflushed_bytes_(other.unflushed_bytes_) {}

AdpcmWriter& AdpcmWriter::operator=(AdpcmWriter&& other) noexcept {
  if (this != &other) {
    // Releases this writer's own descriptor before taking over the other's.
    close_file();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    stats_ = std::move(other.stats_);
    state_ = other.state_;
    pending_ = other.pending_;
    pending_count_ = other.pending_count_;
    cap_samples_ = other.cap_samples_;
    data_bytes_ = other.data_bytes_;
    unflushed_bytes_ = other.unflushed_bytes_;
  }
  return *this;
}

AdpcmWriter::~AdpcmWriter() {
  close_file();
}

void AdpcmWriter::close_file() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Status AdpcmWriter::write_all_at(const std::uint8_t* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error("write", path_, errno);
    }
    // A write that makes no progress is reported as EIO rather than looping forever.
    if (n == 0) return io_error("write", path_, EIO);
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Each block goes to its own offset, so a block that failed half-way is
// simply written again over its torn remains.
Status AdpcmWriter::write_pending_block() {
  // Encoding into a copy keeps state_ unchanged if the write fails, so a retry encodes the same
  // bytes from the same state.
  AdpcmState next = state_;
  const auto block = encode_adpcm_block(next, pending_);
  // Block n starts at kWavHeaderBytes + n × 256; the third block, for instance, starts at
  // kWavHeaderBytes + 512.
  if (auto written = write_all_at(block.data(), block.size(), kWavHeaderBytes + data_bytes_);
      !written) {
    return written;
  }
  state_ = next;
  pending_count_ = 0;
  data_bytes_ += kBlockBytes;
  unflushed_bytes_ += kBlockBytes;
  return {};
}

Status AdpcmWriter::push(std::span<const float> samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (pending_count_ == kSamplesPerBlock) {
      // Left full by a failed write: it goes out before anything joins it.
      if (auto written = write_pending_block(); !written) return written;
    }
    // At the cap, limit_reached is set and the rest of this call's samples are dropped; later
    // pushes drop theirs the same way.
    if (sample_count() >= cap_samples_) {
      stats_->limit_reached.store(true, std::memory_order_relaxed);
      break;
    }
    pending_[pending_count_++] = to_pcm16(samples[i]);
    if (pending_count_ == kSamplesPerBlock) {
      if (auto written = write_pending_block(); !written) return written;
    }
  }
  // Published even when the cap cut the loop short.
  stats_->samples_written.store(sample_count(), std::memory_order_relaxed);
  if (unflushed_bytes_ >= kCheckpointBytes) return checkpoint();
  return {};
}

Status AdpcmWriter::checkpoint() {
  const auto header = wav_header(data_bytes_);
  // The header goes first so that the data sync that follows covers both the new size and the
  // blocks it counts.
  if (auto written = write_all_at(header.data(), header.size(), 0); !written) return written;
  unflushed_bytes_ = 0;
  if (::fdatasync(fd_) != 0) return io_error("flush", path_, errno);
  return {};
}

Status AdpcmWriter::finish() {
  if (pending_count_ > 0) {
    // Zeros fill the block out, e.g. 100 pending samples get 405 zeros, so the last block is
    // whole.
    std::fill(pending_.begin() + static_cast<std::ptrdiff_t>(pending_count_), pending_.end(),
              std::int16_t{0});
    pending_count_ = kSamplesPerBlock;
    if (auto written = write_pending_block(); !written) return written;
  }
  // A failed write may have left bytes past the last whole block.
  if (::ftruncate(fd_, static_cast<off_t>(kWavHeaderBytes + data_bytes_)) != 0) {
    return io_error("truncate", path_, errno);
  }
  // The final checkpoint writes the header with the truncated size and flushes it.
  return checkpoint();
}

}  // namespace orv
