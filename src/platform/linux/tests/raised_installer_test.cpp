// Updates raise a program to root only when no user could have swapped it
// and it is a file of the installed package. Real trees under a root-only
// folder, installed by a real package of the test's own, get owners and modes
// per case, and env stands in for pkexec, so the test sees exactly what would
// have been raised.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/installer.h"
#include "support/package_commands.h"
#include "support/test_files.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::kAptGet;
using test::random_digits;
using test::read_text;
using test::run_quietly;

constexpr uid_t kUser = 65534;  // nobody: any account but root
constexpr const char* kRaiser = "/usr/bin/env";

bool root_only_folder(const fs::path& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A folder for the test's trees: it and every folder above it root-only, on
// a file system that runs programs. /tmp never qualifies, as anyone may
// write it; /run is often mounted noexec.
std::optional<fs::path> root_only_base() {
  for (const char* candidate : {"/run", "/var/cache", "/root"}) {
    struct statvfs mount {};
    bool usable = ::statvfs(candidate, &mount) == 0 && (mount.f_flag & ST_NOEXEC) == 0;
    for (fs::path p = candidate; usable; p = p.parent_path()) {
      usable = root_only_folder(p);
      if (p == p.root_path()) break;
    }
    if (usable) return fs::path(candidate);
  }
  return std::nullopt;
}

void set_owner_and_mode(const fs::path& p, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(::chown(p.c_str(), owner, group), 0) << p;
  ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
}

class RaisedInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "owners are set with chown, which needs root";
    const auto base = root_only_base();
    if (!base) GTEST_SKIP() << "no root-only folder that runs programs";
    if (::access(kRaiser, X_OK) != 0) GTEST_SKIP() << kRaiser << " is missing";
    if (!run_quietly("{ command -v dpkg-deb && command -v apt-get; }"))
      GTEST_SKIP() << "needs dpkg-deb and apt-get";
    // A name of its own for each run, so runs on one machine never meet.
    package_ = "orvelline-raise-test-" + random_digits(9);
    std::string pattern = (*base / "orv-raise-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }

  void TearDown() override {
    if (installed_) run_quietly(kAptGet + std::string("purge ") + package_);
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // <root>/<tag>/opt/bin/orvelline as a package installs it: root's, 0755.
  // The program writes the path it was started as into <root>/<tag>.ran and
  // takes the whole handover. It is written below `top`: "/" for the tree
  // itself, or the staging folder of a package that installs it there.
  fs::path make_tree(const std::string& tag, const fs::path& top = "/") {
    const fs::path tree = top / root_.relative_path() / tag;
    const fs::path bin = tree / "opt" / "bin";
    fs::create_directories(bin);
    for (fs::path p = bin; p != tree.parent_path(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
    const fs::path program = bin / "orvelline";
    std::ofstream(program) << "#!/bin/sh\nprintf %s \"$0\" > '" << ran_marker(tag).string()
                           << "'\nexec cat > /dev/null\n";
    ::chmod(program.c_str(), 0755);
    return root_ / tag / "opt" / "bin" / "orvelline";
  }

  // The trees of `tags`, installed by a package named package_, whose files
  // they then are.
  void install_packaged_trees(const std::vector<std::string>& tags) {
    const fs::path staging = root_ / "staging";
    for (const std::string& tag : tags) make_tree(tag, staging);
    fs::create_directories(staging / "DEBIAN");
    std::ofstream(staging / "DEBIAN/control")
        << "Package: " << package_ << "\nVersion: 1.0\nArchitecture: all\n"
        << "Maintainer: Orvelline tests <tests@orvelline.test>\n"
        << "Description: installed and removed by the raised installer test\n";
    const fs::path deb = root_ / "trees.deb";
    ASSERT_TRUE(run_quietly("dpkg-deb --root-owner-group --build " + staging.string() + " " +
                            deb.string()));
    installed_ = true;
    ASSERT_TRUE(run_quietly(kAptGet + std::string("install ") + deb.string()));
    fs::remove_all(staging);
  }

  fs::path ran_marker(const std::string& tag) const { return root_ / (tag + ".ran"); }

  // Raises `program` of the tree `tag` as a file of `package` and checks what
  // ran: `expected` is the path that should have been started, empty when
  // nothing may run, refused with `refusal`.
  void expect_raised(const std::string& name, const std::string& tag, const fs::path& program,
                     const fs::path& expected, std::string_view refusal = kProgramNotRootOnly,
                     const std::string& package = {}) {
    const std::uint8_t bytes[] = {'d', 'e', 'b'};
    const Status result =
        make_raised_installer(kRaiser, program, package.empty() ? package_ : package)
            ->install(bytes, "signature");
    if (expected.empty()) {
      ASSERT_FALSE(result.ok()) << name;
      EXPECT_EQ(result.error(), refusal) << name;
      EXPECT_FALSE(fs::exists(ran_marker(tag))) << name << ": nothing may run";
    } else {
      EXPECT_TRUE(result.ok()) << name << ": " << (result.ok() ? "" : result.error());
      EXPECT_EQ(read_text(ran_marker(tag)), expected.string()) << name;
    }
  }

  fs::path root_;
  std::string package_;
  bool installed_ = false;
};

TEST_F(RaisedInstaller, RaisesOnlyAProgramThatOnlyRootCanChange) {
  struct Case {
    const char* name;
    const char* changed;  // below the case's folder; "" the folder itself
    uid_t owner;
    gid_t group;
    mode_t mode;
    bool runs;
    bool packaged = true;
  };
  const std::vector<Case> cases = {
      {"as a package installs it", "opt/bin/orvelline", 0, 0, 0755, true},
      {"another group that may not write", "opt/bin/orvelline", 0, kUser, 0755, true},
      {"read-only folder of another group", "opt/bin", 0, kUser, 0555, true},
      {"program owned by a user", "opt/bin/orvelline", kUser, 0, 0755, false},
      {"program the group may write", "opt/bin/orvelline", 0, 0, 0775, false},
      {"program anyone may write", "opt/bin/orvelline", 0, 0, 0757, false},
      {"folder owned by a user, as ~/.local/bin", "opt/bin", kUser, kUser, 0755, false},
      {"folder the group may write", "opt/bin", 0, kUser, 0775, false},
      {"folder two up anyone may write, sticky as /tmp", "opt", 0, 0, 01777, false},
      {"a user's build folder further up", "", kUser, kUser, 0755, false},
      // As a copy under /usr/local or /opt, or on a file system a user mounted.
      {"root-owned and root-only, but not from the package", "opt/bin/orvelline", 0, 0, 0755, false,
       false},
  };
  std::vector<std::string> packaged;
  for (std::size_t i = 0; i < cases.size(); ++i)
    if (cases[i].packaged) packaged.push_back("mode" + std::to_string(i));
  install_packaged_trees(packaged);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string tag = "mode" + std::to_string(i);
    const fs::path program = c.packaged ? root_ / tag / "opt/bin/orvelline" : make_tree(tag);
    set_owner_and_mode(root_ / tag / c.changed, c.owner, c.group, c.mode);
    expect_raised(c.name, tag, program, c.runs ? program : fs::path(),
                  c.packaged ? kProgramNotRootOnly : kProgramNotFromPackage);
  }
}

TEST_F(RaisedInstaller, JudgesAndRaisesTheFileALinkLeadsTo) {
  struct Case {
    const char* name;
    // Makes links in the case's tree; returns the path handed to the
    // installer and the one that should run (empty: nothing).
    std::function<std::pair<fs::path, fs::path>(const fs::path& case_folder, const fs::path&)>
        build;
  };
  const auto users_folder = [](const fs::path& folder) {
    fs::create_directories(folder);
    ::chown(folder.c_str(), kUser, kUser);
    ::chmod(folder.c_str(), 0755);
  };
  const std::vector<Case> cases = {
      {"root's link to a user's program",
       [&](const fs::path& c, const fs::path& program) {
         users_folder(c / "home");
         fs::rename(program, c / "home" / "orvelline");
         fs::create_symlink(c / "home" / "orvelline", program);
         return std::pair{program, fs::path()};
       }},
      {"root's program in a folder reached through a user's folder",
       [&](const fs::path& c, const fs::path& program) {
         users_folder(c / "home");
         fs::rename(c / "opt" / "bin", c / "home" / "bin");
         fs::create_symlink(c / "home" / "bin", c / "opt" / "bin");
         return std::pair{program, fs::path()};
       }},
      {"a user's link to root's program",
       [&](const fs::path& c, const fs::path& program) {
         users_folder(c / "home");
         fs::create_symlink(program, c / "home" / "orvelline");
         return std::pair{c / "home" / "orvelline", program};
       }},
  };
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < cases.size(); ++i) tags.push_back("link" + std::to_string(i));
  install_packaged_trees(tags);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path program = root_ / tags[i] / "opt/bin/orvelline";
    const auto [handed, runs] = cases[i].build(root_ / tags[i], program);
    expect_raised(cases[i].name, tags[i], handed, runs);
  }
}

TEST_F(RaisedInstaller, RaisesOnlyAFileOfThePackageNamedExactly) {
  struct Case {
    const char* name;
    std::string package;  // the installer's package
    bool runs;
  };
  const std::vector<Case> cases = {
      {"the package that installed it", package_, true},
      {"a name the installing package's begins with", package_.substr(0, package_.size() - 1),
       false},
      {"a name that begins with the installing package's", package_ + "-extra", false},
  };
  std::vector<std::string> tags;
  for (std::size_t i = 0; i < cases.size(); ++i) tags.push_back("name" + std::to_string(i));
  install_packaged_trees(tags);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const fs::path program = root_ / tags[i] / "opt/bin/orvelline";
    expect_raised(cases[i].name, tags[i], program, cases[i].runs ? program : fs::path(),
                  kProgramNotFromPackage, cases[i].package);
  }
}

}  // namespace
}  // namespace orv
