#include "store/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "rec/wav/adpcm_codec.h"
#include "rec/wav/wav_header.h"

namespace orv {
namespace fs = std::filesystem;

namespace {

enum class Tracks {
  // A failed track seal fails the finalize, as the end of a capture expects.
  kRequired,
  // Recovery keeps what it can: a track that cannot be sealed is dropped.
  kOptional,
};

// Reads a plain file into a buffer laid out as its sealed form, so sealing
// needs no second copy of a recording.
Result<Bytes> read_for_sealing(const fs::path& path) {
  return read_file_framed(path, kNonceBytes, kTagBytes);
}

IoStatus seal_into(const VisitDir& dir, Bytes& framed, const char* name) {
  seal_in_place(dir.vault_key, framed);
  return write_sealed_file(dir.file(name), framed);
}

// Puts the record in place as "visit.meta". A readable one already there is
// kept; a "recording.meta" that holds this very record is renamed, which
// needs no space and never leaves the folder without a readable record.
IoStatus settle_visit_meta(const VisitDir& dir, const Meta& meta) {
  if (read_meta(dir, dir.file(kVisitMeta))) return {};
  if (read_meta(dir, dir.file(kRecordingMeta)) == meta &&
      ::rename(dir.file(kRecordingMeta).c_str(), dir.file(kVisitMeta).c_str()) == 0) {
    sync_folder(dir.folder);
    return {};
  }
  if (auto written = write_meta(dir, meta); !written) {
    return IoStatus::from_error(std::move(written).take_error());
  }
  return {};
}

IoStatus finalize(const VisitDir& dir, const Meta& meta, Tracks tracks) {
  auto main = read_for_sealing(dir.file(kRecordingWav));
  if (!main.ok()) return IoStatus::from_error(std::move(main).take_error());
  // Sealed where it lies; the size stays that of the framed plain file.
  const std::size_t main_size = main->size();
  if (auto sealed = seal_into(dir, *main, kVisitSealed); !sealed.ok()) return sealed;

  {
    // Equal framing: equal buffer sizes mean equal file lengths.
    auto mic = read_for_sealing(dir.file(kRecordingMicWav));
    auto call = read_for_sealing(dir.file(kRecordingCallWav));
    const bool usable =
        mic.ok() && call.ok() && mic->size() == main_size && call->size() == main_size;
    if (usable) {
      IoStatus sealed = seal_into(dir, *mic, kMicSealed);
      if (sealed.ok()) sealed = seal_into(dir, *call, kCallSealed);
      if (!sealed.ok()) {
        if (tracks == Tracks::kRequired) return sealed;
        remove_file(dir.file(kMicSealed));
        remove_file(dir.file(kCallSealed));
      }
    }
  }

  // The plain tracks go only once the record is in place, so a failure here
  // leaves every plain file for the recovery.
  if (auto settled = settle_visit_meta(dir, meta); !settled.ok()) return settled;
  for (const char* name : {kRecordingMicWav, kRecordingCallWav, kRecordingWav, kRecordingMeta}) {
    remove_file(dir.file(name));
  }
  sync_folder(dir.folder);
  return {};
}

Meta default_record(const SystemClock& now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  Meta meta;
  meta.consent = "verbal";
  meta.consent_at = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
  return meta;
}

// A finalize that failed keeps the plain recording for the next start;
// sealed copies of those same plain files go, so the folder is again a plain
// interrupted recording and nothing plain sits beside a sealed copy.
void keep_plain_recording(const VisitDir& dir) {
  remove_file(dir.file(kVisitSealed));
  if (entry_exists(dir.file(kRecordingMicWav)) && entry_exists(dir.file(kRecordingCallWav))) {
    remove_file(dir.file(kMicSealed));
    remove_file(dir.file(kCallSealed));
  }
  for (const char* name : {kRecordingWav, kRecordingMicWav, kRecordingCallWav, kRecordingMeta}) {
    ::chmod(dir.file(name).c_str(), 0600);
  }
  sync_folder(dir.folder);
}

// The audio data a plain recording file of `size` bytes holds once cut back
// to whole blocks. The header's sizes are 32-bit; a longer file (never
// written by the writer) is cut to what they can describe.
std::uint64_t data_bytes_of_size(std::uint64_t size) {
  constexpr std::uint64_t kMaxData =
      (std::numeric_limits<std::uint32_t>::max() - 52) / kBlockBytes * kBlockBytes;
  const std::uint64_t data =
      size < kWavHeaderBytes ? 0 : (size - kWavHeaderBytes) / kBlockBytes * kBlockBytes;
  return std::min(data, kMaxData);
}

void remove_plain_files(const VisitDir& dir) {
  for (const char* name : {kRecordingWav, kRecordingMeta, kRecordingMicWav, kRecordingCallWav}) {
    remove_file(dir.file(name));
  }
  sync_folder(dir.folder);
}

// Reached when this call sealed nothing. Plain files go only beside a
// complete visit, or when they hold too little to keep.
bool settle_unsealed_folder(const VisitDir& dir) {
  if (is_sealed_visit(dir.folder)) {
    // The record goes with the sealed audio rather than away: a
    // "visit.sealed" without "visit.meta" could never be sent.
    if (!entry_exists(dir.file(kVisitMeta)) && read_meta(dir, dir.file(kRecordingMeta))) {
      ::rename(dir.file(kRecordingMeta).c_str(), dir.file(kVisitMeta).c_str());
    }
    // The visit may be whole after all: its audio sealed earlier, its record
    // moved into place just now. Then it waits to be sent like any other.
    if (is_unsent_visit(dir)) {
      remove_plain_files(dir);
      return true;
    }
  }
  // A recording worth keeping waits for the next start whatever failed: its
  // repair, its sealing, or putting its record in place.
  if (holds_recording_worth_keeping(dir)) {
    keep_plain_recording(dir);
    return false;
  }
  if (is_sealed_visit(dir.folder)) {
    remove_plain_files(dir);
  } else {
    remove_tree(dir.folder);
  }
  return false;
}

}  // namespace

bool holds_recording_worth_keeping(const VisitDir& dir) {
  struct stat st {};
  if (::stat(dir.file(kRecordingWav).c_str(), &st) != 0) return false;
  return data_bytes_of_size(static_cast<std::uint64_t>(st.st_size)) > kMinKeptDataBytes;
}

Status finalize_recording(const VisitDir& dir, const Meta& meta) {
  return finalize(dir, meta, Tracks::kRequired).status();
}

Result<std::uint32_t> repair_wav(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return IoStatus::from_errno(errno, "open", path).status().take_error();
  auto failed = [&](const char* step) {
    const int err = errno;
    ::close(fd);
    return IoStatus::from_errno(err, step, path).status().take_error();
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed("read");
  const std::uint64_t data = data_bytes_of_size(static_cast<std::uint64_t>(st.st_size));
  if (::ftruncate(fd, static_cast<off_t>(kWavHeaderBytes + data)) != 0) return failed("truncate");
  const auto header = wav_header(static_cast<std::uint32_t>(data));
  std::size_t done = 0;
  while (done < header.size()) {
    const ssize_t n =
        ::pwrite(fd, header.data() + done, header.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return failed("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed("flush");
  if (::close(fd) != 0) return IoStatus::from_errno(errno, "close", path).status().take_error();
  return static_cast<std::uint32_t>(data);
}

bool recover_visit(const VisitDir& dir, const SystemClock& now) {
  const auto mic = repair_wav(dir.file(kRecordingMicWav));
  const auto call = repair_wav(dir.file(kRecordingCallWav));
  if (!mic.ok() || !call.ok() || *mic != *call) {
    remove_file(dir.file(kRecordingMicWav));
    remove_file(dir.file(kRecordingCallWav));
  }

  const auto main = repair_wav(dir.file(kRecordingWav));
  if (main.ok() && *main > kMinKeptDataBytes) {
    const bool complete_before = is_unsent_visit(dir);
    const Meta record = read_meta(dir, dir.file(kRecordingMeta)).value_or(default_record(now));
    const IoStatus finalized = finalize(dir, record, Tracks::kOptional);
    if (finalized.ok()) return true;
    // After a full disk the recording waits even when sealed copies were
    // written (they go): its record may need room that is not there.
    if (!complete_before && finalized.no_space()) {
      keep_plain_recording(dir);
      return false;
    }
  }
  return settle_unsealed_folder(dir);
}

bool recover_interrupted_visits(const VisitStore& store, const SystemClock& now) {
  const auto dirs = list_visit_dirs(store);
  // Nothing writes into the folders yet: any temporary file is a crash's.
  for (const auto& dir : dirs) remove_temporary_files(dir.folder);
  if (store.vault_locked) return false;
  bool recovered = false;
  for (const auto& dir : dirs) {
    if (entry_exists(dir.file(kRecordingWav))) recovered = recover_visit(dir, now) || recovered;
  }
  return recovered;
}

}  // namespace orv
