// The privileged install step's side: it runs as root, so it reads nothing
// but its input and root's own folders.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/installer.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Root's own cache folder: nothing but root can create or change entries in
// it. Each step makes its folder there with mkdtemp, whose six characters
// are letters and digits.
constexpr const char* kCacheFolder = "/var/cache";
constexpr std::string_view kFolderPrefix = "orvelline-update-";
constexpr std::size_t kFolderSuffixLength = 6;
constexpr const char* kPackageName = "orvelline-update.deb";
// A minisign signature file is a few hundred bytes; the bound only keeps a
// broken sender from making the privileged step read without end.
constexpr std::size_t kSignatureLimit = 64 * 1024;

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes; fewer only at the end of the input.
Result<std::size_t> read_some(int fd, std::uint8_t* into, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, into + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read the package");
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// The handover: the signature's length in decimal and a newline, the
// signature, then the package up to the end of the input.
Result<std::string> read_signature(int fd) {
  std::string length;
  std::uint8_t c = 0;
  while (true) {
    auto got = read_some(fd, &c, 1);
    if (!got) return std::move(got).take_error();
    if (*got == 0 || length.size() > 8) return fail("the handover has no signature length");
    if (c == '\n') break;
    length += static_cast<char>(c);
  }
  std::size_t size = 0;
  const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
  if (ec != std::errc() || end != length.data() + length.size() || length.empty() ||
      size > kSignatureLimit)
    return fail("the handover has no signature length");
  std::string signature(size, '\0');
  auto got = read_some(fd, reinterpret_cast<std::uint8_t*>(signature.data()), size);
  if (!got) return std::move(got).take_error();
  if (*got != size) return fail("the signature is cut short");
  return signature;
}

// Copies the rest of `from` into a new file, at most `limit` bytes.
Status copy_package(int from, const fs::path& file, std::size_t limit) {
  UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail("cannot create the package file");
  std::vector<std::uint8_t> buffer(1 << 16);
  std::size_t total = 0;
  while (true) {
    auto got = read_some(from, buffer.data(), buffer.size());
    if (!got) return std::move(got).take_error();
    if (*got == 0) break;
    total += *got;
    if (total > limit) return fail("the package is too large");
    if (!write_all(out.get(), buffer.data(), *got)) return fail("cannot write the package file");
  }
  if (total == 0) return fail("no package was handed over");
  if (::fsync(out.get()) != 0 || out.close() != 0) return fail("cannot write the package file");
  return {};
}

bool is_step_folder_name(std::string_view name) {
  if (!name.starts_with(kFolderPrefix) || name.size() != kFolderPrefix.size() + kFolderSuffixLength)
    return false;
  const std::string_view suffix = name.substr(kFolderPrefix.size());
  return std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A step holds a lock on its folder for as long as it runs, so a folder whose
// lock can be taken belongs to a step that was killed. Only root's own
// folders are touched, and a link is never followed. What cannot be removed
// stays: it takes space but keeps no update from installing.
void remove_abandoned_folders() {
  UniqueFd cache(::open(kCacheFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::error_code ec;
  if (cache.get() < 0) return;
  for (const auto& entry : fs::directory_iterator(kCacheFolder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!is_step_folder_name(name)) continue;
    UniqueFd folder(
        ::openat(cache.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0 || st.st_uid != 0) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    fs::remove_all(entry.path(), ec);
  }
}

// A fresh folder for this step, locked before anything goes into it. A
// cleaning step may lock and remove it in the moment between making and
// locking; then the folder is gone or being removed, and another is made.
Result<std::pair<fs::path, std::unique_ptr<UniqueFd>>> make_locked_folder() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string folder = (fs::path(kCacheFolder) / kFolderPrefix).string() + "XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) break;  // mkdtemp makes it 0700
    auto lock = std::make_unique<UniqueFd>(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (lock->get() >= 0 && ::flock(lock->get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstat(lock->get(), &st) == 0 && st.st_nlink > 0)
      return std::pair{fs::path(folder), std::move(lock)};
  }
  return fail("cannot make a folder for the package");
}

}  // namespace

ReceivedPackage::ReceivedPackage(fs::path folder, std::unique_ptr<UniqueFd> lock,
                                 std::string signature)
    : folder_(std::move(folder)), lock_(std::move(lock)), signature_(std::move(signature)) {}

ReceivedPackage::ReceivedPackage(ReceivedPackage&& other) noexcept
    : folder_(std::move(other.folder_)),
      lock_(std::move(other.lock_)),
      signature_(std::move(other.signature_)) {
  other.folder_.clear();
}

// The lock is let go only once the folder is gone.
ReceivedPackage::~ReceivedPackage() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

fs::path ReceivedPackage::file() const {
  return folder_ / kPackageName;
}

Result<ReceivedPackage> receive_package(int fd, std::size_t limit) {
  if (::geteuid() != 0) return fail("the install step must run as root");
  remove_abandoned_folders();
  auto signature = read_signature(fd);
  if (!signature) return std::move(signature).take_error();
  auto folder = make_locked_folder();
  if (!folder) return std::move(folder).take_error();
  ReceivedPackage received(std::move(folder->first), std::move(folder->second),
                           std::move(*signature));
  if (Status copied = copy_package(fd, received.file(), limit); !copied)
    return std::move(copied).take_error();
  return received;
}

Result<std::vector<std::uint8_t>> read_received(const ReceivedPackage& package) {
  UniqueFd in(::open(package.file().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return fail("cannot read the package file");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  auto got = read_some(in.get(), bytes.data(), bytes.size());
  if (!got || *got != bytes.size()) return fail("cannot read the package file");
  return bytes;
}

}  // namespace orv
