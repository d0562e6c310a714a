/*
 * Implements the store's file primitives on POSIX calls: framed reads, atomic replacement through
 * a hidden, randomly named temporary file, folder listing and removal. temporary_name_for and
 * is_temporary_name share one name format, so remove_temporary_files can find a crash's leftovers.
 * Failures keep their errno in an IoStatus; removals ignore theirs.
 */
#include "store/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/unique_fd.h"
#include "platform/random.h"

namespace orv {
namespace fs = std::filesystem;

namespace {

constexpr char kTemporarySuffix[] = ".tmp";

std::string temporary_name_for(const fs::path& path) {
  const auto random = random_bytes<4>();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string suffix;
  for (std::byte b : random) {
    suffix += kHex[std::to_integer<unsigned>(b) >> 4];
    suffix += kHex[std::to_integer<unsigned>(b) & 15];
  }
  // Four random bytes give eight hex digits, so "meta.json" becomes, e.g.,
  // ".meta.json.3fa0c21b.tmp", hidden by the leading dot.
  return "." + path.filename().string() + "." + suffix + kTemporarySuffix;
}

struct DirClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// A listing whose reads keep failing without moving on ends after this many.
constexpr int kFailedReadsInARow = 3;

}  // namespace

IoStatus IoStatus::from_errno(int code, const char* step, const fs::path& path) {
  IoStatus status;
  // A zero errno becomes EIO so that a failed step never reads as ok(); the text reads, e.g.,
  // "write meta.json: " followed by strerror's message.
  status.code_ = code == 0 ? EIO : code;
  status.text_ =
      std::string(step) + " " + path.filename().string() + ": " + std::strerror(status.code_);
  return status;
}

IoStatus IoStatus::from_error(Error error) {
  IoStatus status;
  status.code_ = EIO;
  status.text_ = std::move(error.text);
  return status;
}

bool IoStatus::no_space() const {
  return code_ == ENOSPC || code_ == EDQUOT || code_ == EFBIG;
}

Status IoStatus::status() const {
  if (ok()) return {};
  return fail(text_);
}

Result<Bytes> read_file(const fs::path& path) {
  return read_file_framed(path, 0, 0);
}

Result<Bytes> read_file_framed(const fs::path& path, std::size_t front, std::size_t back) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return IoStatus::from_errno(errno, "open", path).status().take_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return IoStatus::from_errno(errno, "read", path).status().take_error();
  }
  // Read straight into the final buffer: a recording is tens of megabytes.
  Bytes bytes(front + static_cast<std::size_t>(st.st_size) + back);
  // With front 12, back 16 and a 100-byte file, the buffer is 128 bytes and the content lands at
  // 12..111. A file that grew since fstat may spill into the back area, and a full buffer grows by
  // 64 KiB.
  std::size_t end = front;
  while (true) {
    if (end == bytes.size()) bytes.resize(bytes.size() + (1 << 16));  // the file grew
    const ssize_t n = ::read(fd.get(), bytes.data() + end, bytes.size() - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return IoStatus::from_errno(errno, "read", path).status().take_error();
    }
    if (n == 0) break;
    end += static_cast<std::size_t>(n);
  }
  // Cutting to the content and then growing again leaves exactly `back` zero bytes after it,
  // whether the file shrank, stayed the same or grew.
  bytes.resize(end);
  bytes.resize(end + back, 0);
  return bytes;
}

IoStatus write_file_atomically(const fs::path& path, std::span<const std::uint8_t> bytes) {
  const fs::path folder = path.parent_path();
  const fs::path temporary = folder / temporary_name_for(path);
  // O_EXCL fails on an existing name instead of writing through a leftover file or link.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) return IoStatus::from_errno(errno, "create", path);
  auto abandon = [&](int err, const char* step) {
    ::unlink(temporary.c_str());
    return IoStatus::from_errno(err, step, path);
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno, "write");
    }
    // A write that takes nothing would loop forever, so it counts as an I/O failure.
    if (n == 0) return abandon(EIO, "write");
    done += static_cast<std::size_t>(n);
  }
  // Data is flushed before the rename so the target never names unflushed content; close is
  // checked because it can report a deferred write error.
  if (::fsync(fd.get()) != 0) return abandon(errno, "flush");
  if (fd.close() != 0) return abandon(errno, "close");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return abandon(errno, "replace");
  // Flushing the folder makes the rename last; a failure here is not reported.
  sync_folder(folder);
  return {};
}

bool is_temporary_name(const std::string& name) {
  // At least one character must sit between the leading dot and ".tmp": ".a.tmp" matches, "..tmp"
  // does not.
  constexpr std::size_t suffix = sizeof(kTemporarySuffix) - 1;
  return name.size() > suffix + 1 && name.front() == '.' &&
         name.compare(name.size() - suffix, suffix, kTemporarySuffix) == 0;
}

std::vector<std::string> folder_entry_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
  if (!dir) return names;
  int failed_in_a_row = 0;
  while (true) {
    // readdir returns null both at the end and on error; only errno, reset beforehand, tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno == 0 || ++failed_in_a_row >= kFailedReadsInARow) break;
      continue;  // the next read starts after the failed one
    }
    failed_in_a_row = 0;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

void remove_temporary_files(const fs::path& folder) {
  for (const std::string& name : folder_entry_names(folder)) {
    if (is_temporary_name(name)) remove_file(folder / name);
  }
}

void sync_folder(const fs::path& folder) {
  // An empty folder means the current directory, as for a bare file name; an unopenable folder or
  // a failed flush is ignored.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void remove_file(const fs::path& path) {
  ::unlink(path.c_str());
}

void remove_tree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace orv
