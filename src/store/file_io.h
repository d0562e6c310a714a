// The few file operations the store is built on. Whole files are replaced
// through a temporary file in the same folder, so a crash or a full disk
// leaves either the old file or the new one, never a torn one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv {

using Bytes = std::vector<std::uint8_t>;

// An operating-system failure that keeps its errno, for the few callers
// that must tell a full disk from other failures.
class IoStatus {
 public:
  IoStatus() = default;
  static IoStatus from_errno(int code, const char* step, const std::filesystem::path& path);
  // A failure known only by its text (never one of space).
  static IoStatus from_error(Error error);

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  // Out of space in one of its forms: a full disk, a quota, a size limit.
  bool no_space() const;
  Status status() const;

 private:
  int code_ = 0;
  std::string text_;
};

// The whole file; an error when it is missing or cannot be read.
Result<Bytes> read_file(const std::filesystem::path& path);
// The same, with `front` zero bytes before the content and `back` after it,
// so the content can be turned into a larger record without a second copy.
Result<Bytes> read_file_framed(const std::filesystem::path& path, std::size_t front,
                               std::size_t back);

// Replaces `path` with `bytes` (mode 0600): a temporary file in the same
// folder is written, flushed, renamed over the target, and the folder
// flushed. On failure the temporary file is removed and the target is as
// it was.
IoStatus write_file_atomically(const std::filesystem::path& path,
                               std::span<const std::uint8_t> bytes);

// The names in a folder, "." and ".." left out; empty when the folder cannot
// be opened. A read of the listing that fails is skipped and the listing goes
// on, so one bad entry never hides the ones after it.
std::vector<std::string> folder_entry_names(const std::filesystem::path& folder);

// Whether a name in a visit folder is a temporary file of the above.
bool is_temporary_name(const std::string& name);
// Removes temporary files left in `folder` by a crash. Only safe while no
// writer can be at work in the folder.
void remove_temporary_files(const std::filesystem::path& folder);

// Flushes a folder's entries (new, renamed or removed files) to the disk.
void sync_folder(const std::filesystem::path& folder);

// Whether the file system reports an entry at `path` (a symbolic link
// counts even when it dangles).
bool entry_exists(const std::filesystem::path& path);
// Whether `path` is a directory, after following a symbolic link.
bool is_folder(const std::filesystem::path& path);

// Removes a file; failures (a missing file included) are ignored.
void remove_file(const std::filesystem::path& path);
// Removes a folder with everything in it; failures are ignored.
void remove_tree(const std::filesystem::path& path);

}  // namespace orv
