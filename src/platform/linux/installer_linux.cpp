#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/installer.h"

namespace orv {
namespace {

// pkexec asks through the desktop's polkit agent, as the Windows installer
// asks for elevation; the package manager resolves the package's
// dependencies, which a bare dpkg would not.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kAptGet = "/usr/bin/apt-get";

class PkexecInstaller final : public Installer {
 public:
  Status install(const std::filesystem::path& package) override {
    if (!package.is_absolute()) return fail("package path is not absolute");
    std::string path = package.string();
    std::vector<char*> argv = {const_cast<char*>(kPkexec),
                               const_cast<char*>(kAptGet),
                               const_cast<char*>("install"),
                               const_cast<char*>("--yes"),
                               path.data(),
                               nullptr};
    gint wait_status = 0;
    GError* error = nullptr;
    const gboolean started = g_spawn_sync(
        nullptr, argv.data(), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, nullptr, nullptr, &wait_status, &error);
    if (!started) {
      std::string message = error != nullptr ? error->message : "installer did not start";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    if (!g_spawn_check_wait_status(wait_status, &error)) {
      // pkexec ends with 126 when the user dismissed the request and 127
      // when authorisation failed; either way nothing was installed.
      g_clear_error(&error);
      return fail("installer failed");
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Installer> make_system_installer() {
  return std::make_unique<PkexecInstaller>();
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

  // The package manager replaced the program file; the link of the running
  // process then names the old, deleted inode, so start the path anew.
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return fail("program path unknown");
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());

  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(exe.c_str(), argv.data());
  return fail("restart failed");
}

}  // namespace orv
