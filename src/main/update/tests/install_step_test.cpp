// The privileged install step of the real program, run as root without
// pkexec: the system installer's handover goes straight to
// `orvelline --install-update`, which installs small real packages built
// here with dpkg-deb, or refuses them, and the test removes what it installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "main/update/tests/test_files.h"
#include "platform/installer.h"
#include "support/process.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::read_text;

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Whether a root folder of the install step still holds these bytes; other
// runs on the machine may have folders of their own at the same time.
bool left_behind(const std::string& bytes) {
  for (const auto& entry : fs::directory_iterator("/var/cache"))
    if (entry.path().filename().string().starts_with("orvelline-update-") &&
        read_text(entry.path() / "orvelline-update.deb") == bytes)
      return true;
  return false;
}

class InstallStep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the install step runs as root";
    if (!run("{ command -v dpkg-deb && command -v apt-get && command -v minisign; }"))
      GTEST_SKIP() << "needs dpkg-deb, apt-get and minisign";
    // A name of this run's own, so runs on one machine never meet.
    std::random_device random;
    name_ = "orvelline-install-step-test-" + std::to_string(random() % 1000000000u);
    const std::string d = dir_.path().string();
    ASSERT_TRUE(run("minisign -G -W -p " + d + "/k.pub -s " + d + "/k.key"));
    ASSERT_TRUE(run("minisign -G -W -p " + d + "/other.pub -s " + d + "/other.key"));
    key_.emplace("ORVELLINE_UPDATE_PUBKEY", read_text(dir_.path() / "k.pub"));
    good_ = build_package("good", "the maker's package");
    swapped_ = build_package("swapped", "someone else's package");
  }

  void TearDown() override {
    if (!name_.empty()) run("apt-get purge --yes -o DPkg::Lock::Timeout=120 " + name_);
  }

  // A package that puts `marker` into /usr/share/<name>/marker; returns its
  // file.
  fs::path build_package(const std::string& tag, const std::string& marker) {
    const fs::path root = dir_.path() / tag;
    fs::create_directories(root / "DEBIAN");
    fs::create_directories(root / "usr/share" / name_);
    std::ofstream(root / "DEBIAN/control")
        << "Package: " << name_ << "\nVersion: 1.0\nArchitecture: all\n"
        << "Maintainer: Orvelline tests <tests@orvelline.test>\n"
        << "Description: installed and removed by the install step test\n";
    std::ofstream(root / "usr/share" / name_ / "marker") << marker;
    const fs::path deb = dir_.path() / (tag + ".deb");
    EXPECT_TRUE(run("dpkg-deb --root-owner-group --build " + root.string() + " " + deb.string()));
    return deb;
  }

  std::string sign(const fs::path& file, const std::string& key) {
    const std::string d = dir_.path().string();
    EXPECT_TRUE(run("minisign -S -s " + d + "/" + key + ".key -m " + file.string() + " -x " +
                    file.string() + "." + key + ".minisig"));
    return read_text(file.string() + "." + key + ".minisig");
  }

  std::string installed_marker() { return read_text(fs::path("/usr/share") / name_ / "marker"); }

  test::TempDir dir_;
  std::string name_;
  std::optional<test::ScopedEnv> key_;
  fs::path good_, swapped_;
};

TEST_F(InstallStep, InstallsOnlyThePackageItVerifiedItself) {
  const std::string app = std::getenv("ORV_APP_BINARY");
  const std::string good_signature = sign(good_, "k");
  std::string edited = good_signature;
  edited[edited.find("\ntrusted comment: ") + 18] ^= 0x01;
  struct Case {
    const char* name;
    fs::path package;
    std::string signature;
    std::string installed;  // the marker, empty: nothing installed
  };
  const std::vector<Case> cases = {
      {"a package swapped for the verified one", swapped_, good_signature, ""},
      {"signed with another key", good_, sign(good_, "other"), ""},
      {"edited trusted comment", good_, edited, ""},
      {"no signature", good_, "", ""},
      {"the maker's package", good_, good_signature, "the maker's package"},
  };
  for (const auto& c : cases) {
    const std::string bytes = read_text(c.package);
    auto installer = make_command_installer({app, std::string(kInstallUpdateFlag)});
    const Status result = installer->install(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), c.signature);
    EXPECT_EQ(result.ok(), !c.installed.empty()) << c.name;
    EXPECT_EQ(installed_marker(), c.installed) << c.name;
    EXPECT_FALSE(left_behind(bytes)) << c.name << ": the root folder is removed";
  }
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
  if (run("{ command -v setpriv; }"))
    EXPECT_FALSE(step(good, "setpriv --reuid=65534 --regid=65534 --clear-groups ")) << "not root";
  EXPECT_EQ(installed_marker(), "");
  EXPECT_TRUE(step(good, "")) << "the same handover, whole, as root";
  EXPECT_EQ(installed_marker(), "the maker's package");
}

}  // namespace
}  // namespace orv
