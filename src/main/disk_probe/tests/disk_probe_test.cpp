/*
 * Checks the disk-encryption probe three ways. parse_bitlocker_status is run against a table of
 * query outputs, and the sysfs walk against small device trees that FakeSysfs builds in a
 * temporary folder. probe_disk_encryption is checked for calling its store callback once. Each
 * walk case gets its own tree, which is removed when its FakeSysfs goes out of scope.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "main/disk_probe/disk_probe.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using E = DiskEncryption;

TEST(BitlockerOutput, ReadsTheQueryAnswer) {
  struct Case {
    std::string output;
    E want;
  };
  // The cases cover ASCII and Unicode padding, a leading '+' and leading zeros, the 32-bit limit
  // on each side, two numbers in one output, and bytes that are neither digits nor spaces. The
  // embedded NUL case is built with an explicit length because the pointer constructor would stop
  // at the NUL.
  const std::vector<Case> cases = {
      {"1\r\n", E::kProtected},
      {"3", E::kProtected},
      {"+1", E::kProtected},
      {" 01 ", E::kProtected},
      {"\xc2\xa0"
       "1\xe3\x80\x80",
       E::kProtected},
      {"0", E::kNotProtected},
      {"2\n", E::kNotProtected},
      {"4", E::kNotProtected},
      {"5", E::kNotProtected},
      {"6", E::kNotProtected},
      {"4294967295", E::kNotProtected},
      {"", E::kUndetermined},
      {" \r\n", E::kUndetermined},
      {"-1", E::kUndetermined},
      {"1 3", E::kUndetermined},
      {"On", E::kUndetermined},
      {"+", E::kUndetermined},
      {"++1", E::kUndetermined},
      {"4294967296", E::kUndetermined},
      {"99999999999999999999999", E::kUndetermined},
      {"1\xff", E::kUndetermined},
      {std::string("1\0", 2), E::kUndetermined},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_bitlocker_status(c.output), c.want) << "output: '" << c.output << "'";
  }
}

// Builds a sysfs-like tree: each device is a folder under class/block with
// an optional dm/uuid and slaves/ entries; dev/block/MAJ:MIN names one.
class FakeSysfs {
 public:
  FakeSysfs() {
    std::string tmpl = (fs::temp_directory_path() / "orv-sysfs-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in tmpl's own buffer and returns it, so each fixture gets a
    // fresh, uniquely named folder.
    root_ = mkdtemp(tmpl.data());
  }
  ~FakeSysfs() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  void device(const std::string& name, const std::string& dm_uuid,
              const std::vector<std::string>& slaves) {
    const fs::path dir = root_ / "class" / "block" / name;
    fs::create_directories(dir);
    if (!dm_uuid.empty()) {
      fs::create_directories(dir / "dm");
      // The uuid is written with a trailing newline, so the walk is tested against a
      // newline-terminated value.
      std::ofstream(dir / "dm" / "uuid") << dm_uuid << "\n";
    }
    if (!slaves.empty()) fs::create_directories(dir / "slaves");
    // Each slave entry is only an empty file; its name is all it carries.
    for (const auto& s : slaves) std::ofstream(dir / "slaves" / s);
  }
  void number(const std::string& maj_min, const std::string& name) {
    fs::create_directories(root_ / "dev" / "block");
    // The number entry is a symlink to the device folder, so following it leads to that device's
    // dm and slaves entries.
    fs::create_directory_symlink(root_ / "class" / "block" / name,
                                 root_ / "dev" / "block" / maj_min);
  }

 private:
  fs::path root_;
};

TEST(DiskEncryptionWalk, FollowsDeviceMapperStacks) {
  struct Case {
    const char* name;
    std::map<std::string, std::pair<std::string, std::vector<std::string>>> devices;
    std::string start;
    E want;
  };
  // The cases expect protected only when every branch down the stack reaches a mapping marked
  // CRYPT in its uuid. A plain branch anywhere gives not protected, and a missing or looping slave
  // gives undetermined.
  const std::vector<Case> cases = {
      {"plain partition", {{"sda1", {"", {}}}}, "sda1", E::kNotProtected},
      {"LUKS volume",
       {{"dm-0", {"CRYPT-LUKS2-0a1b-root", {"sda2"}}}, {"sda2", {"", {}}}},
       "dm-0",
       E::kProtected},
      {"LVM on LUKS",
       {{"dm-1", {"LVM-abcdef", {"dm-0"}}},
        {"dm-0", {"CRYPT-LUKS2-0a1b-pv", {"sda3"}}},
        {"sda3", {"", {}}}},
       "dm-1",
       E::kProtected},
      {"LVM on a plain partition",
       {{"dm-1", {"LVM-abcdef", {"sda3"}}}, {"sda3", {"", {}}}},
       "dm-1",
       E::kNotProtected},
      {"volume spanning an encrypted and a plain device",
       {{"dm-2", {"LVM-abcdef", {"dm-0", "sdb1"}}},
        {"dm-0", {"CRYPT-LUKS2-0a1b-pv", {"sda3"}}},
        {"sda3", {"", {}}},
        {"sdb1", {"", {}}}},
       "dm-2",
       E::kNotProtected},
      {"mapping that is not dm-crypt",
       {{"dm-0", {"mpath-3600", {"sda"}}}, {"sda", {"", {}}}},
       "dm-0",
       E::kNotProtected},
      {"slave missing from the tree",
       {{"dm-1", {"LVM-abcdef", {"dm-9"}}}},
       "dm-1",
       E::kUndetermined},
      {"mapping that loops back on itself",
       {{"dm-3", {"LVM-loop", {"dm-3"}}}},
       "dm-3",
       E::kUndetermined},
  };
  for (const auto& c : cases) {
    FakeSysfs sysfs;
    for (const auto& [name, d] : c.devices) sysfs.device(name, d.first, d.second);
    // Only the start device gets a number, 253:7. The second check asks for 253:8, which no case
    // links.
    sysfs.number("253:7", c.start);
    EXPECT_EQ(disk_encryption_of_device(sysfs.root(), 253, 7), c.want) << c.name;
    EXPECT_EQ(disk_encryption_of_device(sysfs.root(), 253, 8), E::kUndetermined)
        << c.name << ": a number with no device";
  }
}

TEST(DiskEncryptionWalk, MemoryFileSystemCannotBeTold) {
  // /dev/shm is a tmpfs: its anonymous device number has no block device.
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  // The test never creates this path, and the expected answer is still undetermined.
  EXPECT_EQ(disk_encryption_of("/dev/shm/orvelline/not-there-yet"), E::kUndetermined);
}

TEST(DiskProbe, StoresExactlyOneAnswer) {
  std::vector<E> stored;
  probe_disk_encryption("/dev/shm", [&](E e) { stored.push_back(e); });
  // Only the count is checked, since the answer comes from the machine running the test.
  ASSERT_EQ(stored.size(), 1u);
}

}  // namespace
}  // namespace orv
