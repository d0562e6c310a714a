// The privileged install step's side: it runs as root, so it reads nothing
// but its input and the folder it made itself.
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/installer.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// The package manager resolves the package's dependencies, which a bare dpkg
// would not.
constexpr const char* kAptGet = "/usr/bin/apt-get";
// Root's own cache folder: nothing but root can create or change entries in it.
constexpr const char* kRootFolderPattern = "/var/cache/orvelline-update-XXXXXX";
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

}  // namespace

ReceivedPackage::ReceivedPackage(fs::path folder, std::string signature)
    : folder_(std::move(folder)), signature_(std::move(signature)) {}

ReceivedPackage::ReceivedPackage(ReceivedPackage&& other) noexcept
    : folder_(std::move(other.folder_)), signature_(std::move(other.signature_)) {
  other.folder_.clear();
}

ReceivedPackage::~ReceivedPackage() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

fs::path ReceivedPackage::file() const {
  return folder_ / kPackageName;
}

Result<ReceivedPackage> receive_package(int fd, std::size_t limit) {
  if (::geteuid() != 0) return fail("the install step must run as root");
  auto signature = read_signature(fd);
  if (!signature) return std::move(signature).take_error();
  std::string pattern = kRootFolderPattern;
  if (::mkdtemp(pattern.data()) == nullptr) return fail("cannot make a folder for the package");
  ReceivedPackage received(pattern, std::move(*signature));  // mkdtemp makes it 0700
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

Status install_package_file(const fs::path& package) {
  if (!package.is_absolute()) return fail("package path is not absolute");
  // A fixed environment: the caller's never reaches the package manager, and
  // maintainer scripts ask no questions. The lock wait lets a running
  // automatic upgrade finish first.
  std::string path = package.string();
  std::vector<char*> argv = {const_cast<char*>(kAptGet),
                             const_cast<char*>("install"),
                             const_cast<char*>("--yes"),
                             const_cast<char*>("-o"),
                             const_cast<char*>("DPkg::Lock::Timeout=120"),
                             path.data(),
                             nullptr};
  std::vector<char*> envp = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                             const_cast<char*>("DEBIAN_FRONTEND=noninteractive"),
                             const_cast<char*>("LC_ALL=C"), nullptr};
  gint wait_status = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_sync(
      nullptr, argv.data(), envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, nullptr, nullptr, &wait_status, &error);
  if (!started) {
    std::string message = error != nullptr ? error->message : "the package manager did not start";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  if (!g_spawn_check_wait_status(wait_status, &error)) {
    g_clear_error(&error);
    return fail("the package manager failed");
  }
  return {};
}

}  // namespace orv
