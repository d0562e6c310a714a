// The privileged install step of the real program, run as root without
// pkexec: the system installer's handover goes straight to
// `orvelline --install-update`, which installs small real packages built
// here with dpkg-deb, or refuses them, and the test removes what it installed.
// Each run takes package names of its own for "our package", so runs on one
// machine never meet and the real package is never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "platform/installer.h"
#include "support/package_commands.h"
#include "support/process.h"
#include "support/test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::kAptGet;
using test::random_digits;
using test::read_text;
using test::run_quietly;

constexpr const char* kRefused = "Orvelline update not installed: ";

// Whether a root folder of the install step still holds these bytes; other
// runs on the machine may have folders of their own at the same time.
bool left_behind(const std::string& bytes) {
  for (const auto& entry : fs::directory_iterator("/var/cache"))
    if (entry.path().filename().string().starts_with("orvelline-update-") &&
        read_text(entry.path() / "orvelline-update.deb") == bytes)
      return true;
  return false;
}

// A folder named as the step names its own, left as a killed step leaves it.
fs::path plant_abandoned_folder() {
  const fs::path folder = "/var/cache/orvelline-update-" + random_digits(6);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  std::ofstream(folder / "orvelline-update.deb") << "half a package";
  return folder;
}

// Whether this process may raise a hard resource limit (CAP_SYS_RESOURCE),
// and so may lower one for a child that is to raise it again.
bool can_raise_hard_limits() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("CapEff:")) return (std::stoull(line.substr(7), nullptr, 16) >> 24) & 1;
  return false;
}

std::string limit_text(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited" : std::to_string(value);
}

// The soft and hard value of one row of /proc/<pid>/limits, as written there.
std::pair<std::string, std::string> limits_row(const std::string& limits, const std::string& row) {
  std::istringstream lines(limits);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(row + "  ")) continue;
    std::istringstream values(line.substr(row.size()));
    std::string soft, hard;
    values >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

class InstallStep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
    if (!run_quietly("{ command -v dpkg-deb && command -v apt-get && command -v minisign; }"))
      GTEST_SKIP() << "needs dpkg-deb, apt-get and minisign";
    name_ = "orvelline-install-step-test-" + random_digits(9);
    own_.emplace("ORVELLINE_UPDATE_PACKAGE", name_);
    const std::string d = dir_.path().string();
    ASSERT_TRUE(run_quietly("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key"));
    ASSERT_TRUE(run_quietly("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key"));
    key_.emplace("ORVELLINE_UPDATE_PUBKEY", read_text(dir_.path() / "k.pub"));
    good_ = build_package("good", name_, "2.0", "version 2.0");
    swapped_ = build_package("swapped", name_, "2.0", "someone else's package");
    // The version the machine has before the update.
    ASSERT_TRUE(run_quietly(kAptGet + std::string("install ") +
                            build_package("installed", name_, "1.0", "version 1.0").string()));
  }

  void TearDown() override {
    if (name_.empty()) return;
    for (const char* suffix : {"", "-other", "-absent"})
      if (run_quietly("dpkg-query --show " + name_ + suffix))
        run_quietly(kAptGet + std::string("purge ") + name_ + suffix);
  }

  // A package `name` at `version` that puts `marker` into
  // /usr/share/<name>/marker; returns its file. With a `payload` size it also
  // installs that many random bytes, which no compression shrinks, as
  // /usr/share/<name>/payload; with `limits_seen` its configuration script
  // copies the resource limits it runs under there.
  fs::path build_package(const std::string& tag, const std::string& name,
                         const std::string& version, const std::string& marker,
                         std::size_t payload = 0, const fs::path& limits_seen = {}) {
    const fs::path root = dir_.path() / tag;
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share" / name);
    std::ofstream(root / "DEBIAN/control")
        << "Package: " << name << "\nVersion: " << version << "\nArchitecture: all\n"
        << "Maintainer: Orvelline tests <tests@orvelline.test>\n"
        << "Description: installed and removed by the install step test\n";
    std::ofstream(root / "usr/share" / name / "marker") << marker;
    if (payload > 0) {
      std::mt19937_64 bits(std::random_device{}());
      std::string bytes(payload, '\0');
      for (char& b : bytes) b = static_cast<char>(bits());
      std::ofstream(root / "usr/share" / name / "payload", std::ios::binary) << bytes;
    }
    if (!limits_seen.empty()) {
      const fs::path postinst = root / "DEBIAN/postinst";
      std::ofstream(postinst) << "#!/bin/sh\ncat /proc/self/limits > '" << limits_seen.string()
                              << "'\n";
      fs::permissions(postinst, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    }
    const fs::path deb = dir_.path() / (tag + ".deb");
    EXPECT_TRUE(
        run_quietly("dpkg-deb --root-owner-group --build " + root.string() + " " + deb.string()));
    return deb;
  }

  std::string sign(const fs::path& file, const std::string& key) {
    const std::string d = dir_.path().string();
    EXPECT_TRUE(run_quietly("minisign -S -s " + d + "/" + key + ".key -m " + file.string() +
                            " -x " + file.string() + "." + key + ".minisig"));
    return read_text(file.string() + "." + key + ".minisig");
  }

  // Hands `package` over as the system installer does; the step's complaint
  // on its standard error, if any, lands in `complaint`. `limits` are
  // prlimit options the step inherits, as from a caller that set them.
  Status hand_over(const fs::path& package, const std::string& signature, std::string& complaint,
                   const std::vector<std::string>& limits = {}) {
    const fs::path errors = dir_.path() / "step-errors";
    fs::remove(errors);
    const std::string bytes = read_text(package);
    const std::vector<std::string> step = {"/bin/sh",
                                           "-c",
                                           "exec \"$0\" \"$1\" 2>\"$2\"",
                                           std::getenv("ORV_APP_BINARY"),
                                           std::string(kInstallUpdateFlag),
                                           errors.string()};
    std::vector<std::string> argv;
    if (!limits.empty()) {
      argv = {"/usr/bin/prlimit"};
      argv.insert(argv.end(), limits.begin(), limits.end());
      argv.push_back("--");
    }
    argv.insert(argv.end(), step.begin(), step.end());
    auto installer = make_command_installer(std::move(argv));
    const Status result = installer->install(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), signature);
    complaint = read_text(errors);
    return result;
  }

  std::string installed_marker() { return read_text(fs::path("/usr/share") / name_ / "marker"); }

  test::TempDir dir_;
  std::string name_;
  std::optional<test::ScopedEnv> own_, key_;
  fs::path good_, swapped_;
};

TEST_F(InstallStep, InstallsOnlyANewerVersionOfOurPackageThatItVerifiedItself) {
  const std::string good_signature = sign(good_, "k");
  std::string edited = good_signature;
  edited[edited.find("\ntrusted comment: ") + 18] ^= 0x01;
  const fs::path older = build_package("older", name_, "0.9", "version 0.9");
  const fs::path same = build_package("same", name_, "1.0", "version 1.0, rebuilt");
  const fs::path other_name = build_package("other", name_ + "-other", "2.0", "another package");
  const std::string absent = name_ + "-absent";
  const fs::path not_installed = build_package("absent", absent, "2.0", "a package not there");
  struct Case {
    const char* name;
    fs::path package;
    std::string signature;
    std::string refusal;   // empty: installed
    std::string own = {};  // the package the step updates; empty: this run's
    bool abandoned_folder = false;
  };
  const std::vector<Case> cases = {
      {"a package swapped for the verified one", swapped_, good_signature,
       "signature does not match"},
      {"signed with another key", good_, sign(good_, "other"), "signed with another key"},
      {"edited trusted comment", good_, edited, "trusted comment does not match"},
      {"no signature", good_, "", "not a minisign signature"},
      {"an older signed version", older, sign(older, "k"),
       "version 0.9 is not newer than the installed 1.0"},
      {"the installed version again", same, sign(same, "k"),
       "version 1.0 is not newer than the installed 1.0"},
      {"another package, signed", other_name, sign(other_name, "k"),
       "the package is " + name_ + "-other, not " + name_},
      {"ours not installed at all", not_installed, sign(not_installed, "k"),
       absent + " is not installed, so there is nothing to update", absent},
      {"a folder a killed earlier step left", older, sign(older, "k"),
       "version 0.9 is not newer than the installed 1.0", "", true},
      {"the maker's newer package", good_, good_signature, ""},
  };
  for (const auto& c : cases) {
    test::ScopedEnv own("ORVELLINE_UPDATE_PACKAGE", c.own.empty() ? name_ : c.own);
    const fs::path abandoned = c.abandoned_folder ? plant_abandoned_folder() : fs::path();
    std::string complaint;
    const Status result = hand_over(c.package, c.signature, complaint);
    EXPECT_EQ(result.ok(), c.refusal.empty()) << c.name;
    EXPECT_EQ(complaint, c.refusal.empty() ? "" : kRefused + c.refusal + "\n") << c.name;
    EXPECT_EQ(installed_marker(), c.refusal.empty() ? "version 2.0" : "version 1.0") << c.name;
    EXPECT_FALSE(left_behind(read_text(c.package))) << c.name << ": the root folder is removed";
    if (c.abandoned_folder) {
      EXPECT_FALSE(fs::exists(abandoned)) << c.name;
      fs::remove_all(abandoned);
    }
  }
  EXPECT_FALSE(run_quietly("dpkg-query --show " + absent))
      << "nothing installs a package not there";
}

// Any process of the signed-in account may lower the limits of the running
// app, and the step it starts under pkexec inherits them. A package larger
// than the file size limit must still install, and the package manager's
// scripts run under the step's own limits, not the caller's.
TEST_F(InstallStep, InstallsWhateverResourceLimitsTheCallerLeft) {
  if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
  constexpr rlim_t kMiB = 1 << 20;
  const fs::path seen = dir_.path() / "limits-seen";
  const fs::path large = build_package("large", name_, "2.0", "version 2.0", 3 * kMiB, seen);
  ASSERT_GT(fs::file_size(large), kMiB);

  // Without the right to raise a hard limit again only the soft ones are
  // lowered; the step must lift both kinds.
  const bool hard_too = can_raise_hard_limits();
  const auto hostile = [&](const char* option, int resource, rlim_t value) {
    rlimit now{};
    ::getrlimit(resource, &now);
    if (hard_too)
      return "--" + std::string(option) + "=" + limit_text(value) + ":" + limit_text(value);
    return "--" + std::string(option) + "=" + limit_text(std::min(value, now.rlim_max)) + ":";
  };
  struct Limit {
    const char* row;  // of /proc/<pid>/limits
    const char* option;
    int resource;
    rlim_t left;             // what the caller leaves
    std::string soft, hard;  // what the package manager's scripts see; empty: any
    rlim_t soft_at_least = 0;
  };
  const std::vector<Limit> limits = {
      {"Max file size", "fsize", RLIMIT_FSIZE, kMiB, "unlimited", "unlimited"},
      {"Max cpu time", "cpu", RLIMIT_CPU, 3600, "unlimited", "unlimited"},
      {"Max data size", "data", RLIMIT_DATA, rlim_t(100) << 40, "unlimited", "unlimited"},
      {"Max address space", "as", RLIMIT_AS, rlim_t(100) << 40, "unlimited", "unlimited"},
      {"Max stack size", "stack", RLIMIT_STACK, kMiB, "8388608", ""},
      {"Max open files", "nofile", RLIMIT_NOFILE, 64, "", "", 1024},
      {"Max core file size", "core", RLIMIT_CORE, RLIM_INFINITY, "0", "0"},
  };
  std::vector<std::string> options;
  for (const Limit& l : limits) options.push_back(hostile(l.option, l.resource, l.left));

  std::string complaint;
  const Status result = hand_over(large, sign(large, "k"), complaint, options);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  EXPECT_EQ(complaint, "");
  EXPECT_EQ(installed_marker(), "version 2.0");
  std::error_code ec;
  EXPECT_EQ(fs::file_size(fs::path("/usr/share") / name_ / "payload", ec), 3 * kMiB);

  const std::string seen_limits = read_text(seen);
  ASSERT_FALSE(seen_limits.empty()) << "the package's configuration script did not run";
  for (const Limit& l : limits) {
    const auto [soft, hard] = limits_row(seen_limits, l.row);
    if (!l.soft.empty()) {
      EXPECT_EQ(soft, l.soft) << l.row;
    }
    if (!l.hard.empty()) {
      EXPECT_EQ(hard, l.hard) << l.row;
    }
    if (l.soft_at_least > 0) {
      EXPECT_TRUE(!soft.empty() && std::stoull(soft) >= l.soft_at_least) << l.row << ": " << soft;
    }
  }
}

TEST_F(InstallStep, RemovesOnlyFoldersThatKilledStepsLeft) {
  const fs::path abandoned = plant_abandoned_folder();
  // A step in progress holds a lock on its folder for as long as it runs.
  const fs::path in_progress = plant_abandoned_folder();
  UniqueFd held(::open(in_progress.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  const fs::path users = plant_abandoned_folder();
  ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directory(elsewhere);
  std::ofstream(elsewhere / "kept") << "kept";
  const fs::path link = "/var/cache/orvelline-update-" + random_digits(6);
  fs::create_directory_symlink(elsewhere, link);
  const fs::path other_name = "/var/cache/orvelline-update-keep-" + random_digits(6);
  fs::create_directory(other_name);

  std::string complaint;
  EXPECT_FALSE(hand_over(good_, "", complaint).ok());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(in_progress / "orvelline-update.deb")) << "a step in progress";
  EXPECT_TRUE(fs::exists(users / "orvelline-update.deb")) << "a user's folder";
  EXPECT_EQ(read_text(link / "kept"), "kept") << "a link is never followed";
  EXPECT_TRUE(fs::is_symlink(link)) << "nor removed";
  EXPECT_TRUE(fs::exists(other_name)) << "another name";
  for (const auto& p : {abandoned, in_progress, users, link, other_name}) fs::remove_all(p);
}

TEST_F(InstallStep, RefusesAHandoverCutShortOrFromAnotherUser) {
  const std::string app = std::getenv("ORV_APP_BINARY");
  const std::string signature = sign(good_, "k");
  const fs::path input = dir_.path() / "input";
  const auto step = [&](const std::string& handover, const std::string& as) {
    std::ofstream(input, std::ios::binary) << handover;
    return std::system((as + app + " " + std::string(kInstallUpdateFlag) + " < " + input.string())
                           .c_str()) == 0;
  };
  const std::string good = std::to_string(signature.size()) + "\n" + signature + read_text(good_);
  EXPECT_FALSE(step(std::to_string(signature.size() + 10) + "\n" + signature, ""))
      << "signature cut short";
  EXPECT_FALSE(step(signature + read_text(good_), "")) << "no length";
  EXPECT_FALSE(step(std::to_string(signature.size()) + "\n" + signature, "")) << "no package";
  if (run_quietly("{ command -v setpriv; }")) {
    EXPECT_FALSE(step(good, "setpriv --reuid=65534 --regid=65534 --clear-groups ")) << "not root";
  }
  EXPECT_EQ(installed_marker(), "version 1.0");
  EXPECT_TRUE(step(good, "")) << "the same handover, whole, as root";
  EXPECT_EQ(installed_marker(), "version 2.0");
}

}  // namespace
}  // namespace orv
