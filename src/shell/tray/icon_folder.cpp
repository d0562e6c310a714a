/*
 * Creates a uniquely named folder, takes a non-blocking exclusive flock on its directory
 * descriptor for the life of the IconFolder, and writes the given files into it. That held lock
 * marks a folder as live: remove_stale_icon_folders tries the same lock on each matching folder
 * and deletes only those where it succeeds. Destruction removes the tree first and releases the
 * lock after.
 */
#include "shell/tray/icon_folder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "orvelline-tray-";

// The folder's own lock: a run holds it until its process ends, however it
// ends, so a folder whose lock can be taken belongs to no live run.
int lock_folder(const fs::path& folder) {
  // O_NOFOLLOW refuses a symlink in place of the folder, and O_CLOEXEC keeps the descriptor, and
  // with it the lock, out of programs started with exec.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<IconFolder> IconFolder::create(const fs::path& parent, std::span<const File> files) {
  std::string pattern = (parent / (std::string(kPrefix) + "XXXXXX")).string();
  // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("no icon folder");
  const int fd = lock_folder(pattern);
  // Built before the lock check so that every early return below still removes the new folder
  // through the destructor.
  IconFolder folder(pattern, fd);
  if (fd < 0) return fail("icon folder not locked");
  for (const File& file : files) {
    std::ofstream out(folder.path_ / file.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.bytes.data()),
              static_cast<std::streamsize>(file.bytes.size()));
    if (!out) return fail("icon not written");
  }
  return folder;
}

IconFolder::IconFolder(IconFolder&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  // An emptied path and a -1 descriptor keep the moved-from destructor from deleting the folder or
  // closing the lock.
  other.path_.clear();
  other.lock_fd_ = -1;
}

IconFolder::~IconFolder() {
  remove();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void IconFolder::remove() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void remove_stale_icon_folders(const fs::path& parent) {
  std::error_code ec;
  // Any listing error ends the scan quietly; folders not reached stay for a later start.
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& folder = it->path();
    if (!folder.filename().string().starts_with(kPrefix)) continue;
    std::error_code type_error;
    // symlink_status does not follow links, so a link named like a folder is skipped rather than
    // its target deleted.
    if (it->symlink_status(type_error).type() != fs::file_type::directory) continue;
    const int fd = lock_folder(folder);
    if (fd < 0) continue;  // a live run's, or not ours to open
    std::error_code removed;
    fs::remove_all(folder, removed);
    ::close(fd);
  }
}

}  // namespace orv
