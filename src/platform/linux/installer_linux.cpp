#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "platform/installer.h"
#include "platform/system_packages.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// pkexec asks through the desktop's polkit agent, as the Windows installer
// asks for elevation. Without a polkit action of our own it asks for an
// administrator's password for this program's path.
constexpr const char* kPkexec = "/usr/bin/pkexec";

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

// Runs a command to its end with `stdin_fd` as its input, which `feed`
// writes meanwhile; its output goes nowhere.
Status run_fed(std::vector<std::string> args, int stdin_fd, const std::function<bool()>& feed) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_fds(
      nullptr, argv.data(), nullptr,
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
    return run_fed(argv_, theirs.get(), [&] {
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

// The administrator is asked to run a path; a user able to replace that file,
// or to rename a folder above it, could swap it while the request is open.
// So only a program that only root can change is raised, and the path raised
// is the one just checked. It must also be the installed package's own file:
// the step updates only that package, and a root-only copy elsewhere (under
// /usr/local, or on a file system a user mounted) would have the
// administrator asked for nothing.
class RaisedInstaller final : public Installer {
 public:
  RaisedInstaller(fs::path raiser, fs::path program, std::string package)
      : raiser_(std::move(raiser)), program_(std::move(program)), package_(std::move(package)) {}

  Status install(std::span<const std::uint8_t> package, std::string_view signature) override {
    auto checked = root_only_program(program_);
    if (!checked) return std::move(checked).take_error();
    auto packaged = is_file_of_package(*checked, package_);
    if (!packaged || !*packaged) return fail(std::string(kProgramNotFromPackage));
    return CommandInstaller({raiser_, *checked, std::string(kInstallUpdateFlag)})
        .install(package, signature);
  }

 private:
  fs::path raiser_;
  fs::path program_;
  std::string package_;
};

}  // namespace

std::unique_ptr<Installer> make_command_installer(std::vector<std::string> argv) {
  return std::make_unique<CommandInstaller>(std::move(argv));
}

std::unique_ptr<Installer> make_raised_installer(fs::path raiser, fs::path program,
                                                 std::string package) {
  return std::make_unique<RaisedInstaller>(std::move(raiser), std::move(program),
                                           std::move(package));
}

Result<fs::path> root_only_program(const fs::path& program) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(program, ec);
  if (ec) return fail(std::string(kProgramNotRootOnly));
  // The resolved path has no links, so lstat sees each part itself; a part
  // that is a link by now was swapped after resolving and is refused.
  // Group bits also carry the mask of an access list, so a named user
  // allowed to write shows as the group's write bit.
  for (fs::path part = resolved;; part = part.parent_path()) {
    struct stat st {};
    if (::lstat(part.c_str(), &st) != 0) return fail(std::string(kProgramNotRootOnly));
    const bool right_kind = part == resolved ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
    if (!right_kind || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return fail(std::string(kProgramNotRootOnly));
    if (part == part.root_path()) return resolved;
  }
}

std::unique_ptr<Installer> make_system_installer(std::string own_package) {
  auto self = own_program_path();
  return make_raised_installer(kPkexec, self ? *self : fs::path(), std::move(own_package));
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

}  // namespace orv
