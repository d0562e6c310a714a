// The Debian package tools, run by the install step as root and by the app
// before it asks for root: each in a fixed environment, with no input, and
// only its standard output kept.
#include <glib.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <vector>

#include "platform/system_packages.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDpkg = "/usr/bin/dpkg";
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";
// The package manager resolves the package's dependencies, which a bare dpkg
// would not.
constexpr const char* kAptGet = "/usr/bin/apt-get";

struct ToolEnd {
  int exit_code;
  std::string output;
};

// The caller's environment never reaches a program run as root, and
// maintainer scripts ask no questions.
Result<ToolEnd> run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                             const_cast<char*>("DEBIAN_FRONTEND=noninteractive"),
                             const_cast<char*>("LC_ALL=C"), nullptr};
  gchar* out = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_sync(
      nullptr, argv.data(), envp.data(),
      static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
      nullptr, &out, nullptr, &wait_status, &error);
  const std::unique_ptr<gchar, decltype(&g_free)> output(out, g_free);
  if (!started) {
    g_clear_error(&error);
    return fail(args[0] + " did not start");
  }
  if (!WIFEXITED(wait_status)) return fail(args[0] + " did not finish");
  return ToolEnd{WEXITSTATUS(wait_status), output ? output.get() : ""};
}

// One line of text with no spaces, as a package name or version is.
bool is_one_word(const std::string& s) {
  return !s.empty() && s.find_first_of(" \t\r\n") == std::string::npos;
}

Result<std::string> package_field(const std::filesystem::path& package, const char* field) {
  auto end = run_tool({kDpkgDeb, "--field", "--", package.string(), field});
  if (!end) return std::move(end).take_error();
  std::string value = std::move(end->output);
  if (value.ends_with('\n')) value.pop_back();
  if (end->exit_code != 0 || !is_one_word(value))
    return fail("the package's name and version do not read");
  return value;
}

// On a merged-/usr system /bin, /sbin and /lib* are links into /usr, and the
// package database knows a file only by the name its package ships it under,
// which may be either.
std::vector<fs::path> database_names(const fs::path& file) {
  std::vector<fs::path> names = {file};
  const fs::path below_usr = file.lexically_relative("/usr");
  if (below_usr.empty() || *below_usr.begin() == "..") return names;
  const fs::path top = "/" / *below_usr.begin();
  std::error_code ec;
  if (fs::is_symlink(top, ec) && fs::canonical(top, ec) == "/usr" / *below_usr.begin() && !ec)
    names.push_back("/" / below_usr);
  return names;
}

// Reads the answer of `dpkg-query --search` for exactly `file`. Its lines are
// "pkg[:arch][, pkg[:arch]...]: path", and for a diverted path "diversion by
// pkg from: path" or "local diversion from: path" (and the same with "to:"
// for where the diverted file went).
bool lists_as_file_of(const std::string& answer, const std::string& file, std::string_view name) {
  bool listed = false;
  bool diverted = false;
  std::string diverter;
  std::istringstream lines(answer);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || line.substr(colon + 2) != file) continue;
    const std::string left = line.substr(0, colon);
    constexpr std::string_view kDiversionBy = "diversion by ";
    if (!left.starts_with(kDiversionBy) && !left.starts_with("local diversion ")) {
      std::istringstream owners(left);
      for (std::string owner; std::getline(owners, owner, ',');) {
        if (owner.starts_with(' ')) owner.erase(0, 1);
        if (owner.substr(0, owner.find(':')) == name) listed = true;
      }
    } else if (left == "local diversion from") {
      diverted = true;
      diverter.clear();
    } else if (left.starts_with(kDiversionBy) && left.ends_with(" from")) {
      diverted = true;
      diverter = left.substr(kDiversionBy.size(), left.size() - kDiversionBy.size() - 5);
    }
  }
  return listed && (!diverted || diverter == name);
}

}  // namespace

Result<bool> is_file_of_package(const fs::path& file, std::string_view name) {
  if (!file.is_absolute() || name.empty()) return false;
  for (const fs::path& listed : database_names(file)) {
    auto end = run_tool({kDpkgQuery, "--search", "--", listed.string()});
    if (!end) return std::move(end).take_error();
    // 1: no package lists the path.
    if (end->exit_code == 1) continue;
    if (end->exit_code != 0) return fail("the package database does not read");
    if (lists_as_file_of(end->output, listed.string(), name)) return true;
  }
  return false;
}

Result<PackageFields> read_package_fields(const std::filesystem::path& package) {
  auto name = package_field(package, "Package");
  if (!name) return std::move(name).take_error();
  auto version = package_field(package, "Version");
  if (!version) return std::move(version).take_error();
  return PackageFields{std::move(*name), std::move(*version)};
}

Result<std::optional<std::string>> installed_version(std::string_view name) {
  auto end = run_tool({kDpkgQuery, "--show", "--showformat=${db:Status-Status} ${Version}", "--",
                       std::string(name)});
  if (!end) return std::move(end).take_error();
  // 1: no such package is known at all.
  if (end->exit_code == 1) return std::optional<std::string>();
  const std::size_t space = end->output.find(' ');
  if (end->exit_code != 0 || space == std::string::npos)
    return fail("the installed version does not read");
  const std::string status = end->output.substr(0, space);
  std::string version = end->output.substr(space + 1);
  if (status == "not-installed" || status == "config-files" || version.empty())
    return std::optional<std::string>();
  if (!is_one_word(version)) return fail("the installed version does not read");
  return std::optional<std::string>(std::move(version));
}

Result<bool> is_newer_version(std::string_view version, std::string_view than) {
  auto end =
      run_tool({kDpkg, "--compare-versions", "--", std::string(version), "gt", std::string(than)});
  if (!end) return std::move(end).take_error();
  if (end->exit_code == 0) return true;
  if (end->exit_code == 1) return false;
  return fail("the versions do not compare");
}

Status install_package_file(const std::filesystem::path& package) {
  if (!package.is_absolute()) return fail("package path is not absolute");
  // A downgrade is refused here too, whatever the system's settings say
  // (force-yes would allow it); the lock wait lets a running automatic
  // upgrade finish first.
  auto end = run_tool({kAptGet, "install", "--yes", "-o", "DPkg::Lock::Timeout=120", "-o",
                       "APT::Get::allow-downgrades=false", "-o", "APT::Get::force-yes=false", "--",
                       package.string()});
  if (!end) return std::move(end).take_error();
  if (end->exit_code != 0) return fail("the package manager failed");
  return {};
}

}  // namespace orv
