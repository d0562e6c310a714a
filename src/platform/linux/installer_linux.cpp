#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/installer.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// pkexec asks through the desktop's polkit agent, as the Windows installer
// asks for elevation. Without a polkit action of our own it asks for an
// administrator's password for this program's path.
constexpr const char* kPkexec = "/usr/bin/pkexec";
// The package manager resolves the package's dependencies, which a bare dpkg
// would not.
constexpr const char* kAptGet = "/usr/bin/apt-get";
// Root's own cache folder: nothing but root can create or change entries in it.
constexpr const char* kRootFolderPattern = "/var/cache/orvelline-update-XXXXXX";
constexpr const char* kPackageName = "orvelline-update.deb";
// A minisign signature file is a few hundred bytes; the bound only keeps a
// broken sender from making the privileged step read without end.
constexpr std::size_t kSignatureLimit = 64 * 1024;

// Sends everything; a reader that has gone away is an error, not a signal
// that ends this process.
bool send_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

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

// Runs a command to its end; its output goes nowhere.
Status run_to_end(std::vector<std::string> args, std::vector<std::string> env, int stdin_fd,
                  const std::function<bool()>& feed) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_fds(
      nullptr, argv.data(), env.empty() ? nullptr : envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                               G_SPAWN_STDERR_TO_DEV_NULL),
      nullptr, nullptr, &pid, stdin_fd, -1, -1, &error);
  if (!started) {
    std::string message = error != nullptr ? error->message : "installer did not start";
    g_clear_error(&error);
    return fail(std::move(message));
  }
  const bool fed = feed();
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  g_spawn_close_pid(pid);
  if (!g_spawn_check_wait_status(wait_status, &error)) {
    // pkexec ends with 126 when the user dismissed the request and 127
    // when authorisation failed; either way nothing was installed.
    g_clear_error(&error);
    return fail("installer failed");
  }
  if (!fed) return fail("the installer did not take the package");
  return {};
}

class CommandInstaller final : public Installer {
 public:
  explicit CommandInstaller(std::vector<std::string> argv) : argv_(std::move(argv)) {}

  Status install(std::span<const std::uint8_t> package, std::string_view signature) override {
    if (argv_.empty() || !fs::path(argv_[0]).is_absolute())
      return fail("installer path is not absolute");
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return fail("cannot reach the installer");
    UniqueFd ours(pair[0]), theirs(pair[1]);
    return run_to_end(argv_, {}, theirs.get(), [&] {
      theirs.reset();
      const std::string header = std::to_string(signature.size()) + "\n";
      const bool sent = send_all(ours.get(), header.data(), header.size()) &&
                        send_all(ours.get(), signature.data(), signature.size()) &&
                        send_all(ours.get(), package.data(), package.size());
      ours.reset();  // the end of the package
      return sent;
    });
  }

 private:
  std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<Installer> make_command_installer(std::vector<std::string> argv) {
  return std::make_unique<CommandInstaller>(std::move(argv));
}

std::unique_ptr<Installer> make_system_installer() {
  auto self = own_program_path();
  return make_command_installer(
      {kPkexec, self ? self->string() : std::string(), std::string(kInstallUpdateFlag)});
}

Result<fs::path> own_program_path() {
  // After the package manager replaced the program file, the link of the
  // running process names the old, deleted inode; the path is the new file's.
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) return fail("program path unknown");
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  return fs::path(exe);
}

Status restart_application() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(cmdline)),
                        std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    args.emplace_back(
        raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (args.empty()) return fail("no command line");

  auto exe = own_program_path();
  if (!exe) return std::move(exe).take_error();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe->c_str(), argv.data());
  return fail("restart failed");
}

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
  return run_to_end(
      {kAptGet, "install", "--yes", "-o", "DPkg::Lock::Timeout=120", package.string()},
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"}, -1,
      [] { return true; });
}

}  // namespace orv
