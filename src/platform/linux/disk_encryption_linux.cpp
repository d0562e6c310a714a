#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <string>

#include "platform/disk_encryption.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Device-mapper stacks are shallow (LVM on LUKS on a partition); a deeper
// chain means a loop in a damaged tree, which the walk must not follow.
constexpr int kMaxDepth = 16;

enum class Walk { kCrypt, kPlain, kUnknown };

Walk walk_device(const fs::path& sysfs_root, const fs::path& device, int depth) {
  if (depth > kMaxDepth) return Walk::kUnknown;
  std::error_code ec;
  if (!fs::is_directory(device, ec)) return Walk::kUnknown;

  const fs::path uuid_file = device / "dm" / "uuid";
  if (fs::exists(uuid_file, ec)) {
    std::ifstream in(uuid_file);
    std::string uuid;
    if (!in || !std::getline(in, uuid)) return Walk::kUnknown;
    if (uuid.starts_with("CRYPT-")) return Walk::kCrypt;
  }

  const fs::path slaves = device / "slaves";
  if (!fs::is_directory(slaves, ec)) return Walk::kPlain;
  bool any = false;
  Walk result = Walk::kCrypt;
  for (fs::directory_iterator it(slaves, ec), end; !ec && it != end; it.increment(ec)) {
    any = true;
    // A volume that spans several devices is protected only when every one
    // of them is.
    const Walk below =
        walk_device(sysfs_root, sysfs_root / "class" / "block" / it->path().filename(), depth + 1);
    if (below == Walk::kUnknown) return Walk::kUnknown;
    if (below == Walk::kPlain) result = Walk::kPlain;
  }
  if (ec) return Walk::kUnknown;
  return any ? result : Walk::kPlain;
}

}  // namespace

DiskEncryption disk_encryption_of_device(const fs::path& sysfs_root, unsigned major,
                                         unsigned minor) {
  const fs::path start =
      sysfs_root / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
  switch (walk_device(sysfs_root, start, 0)) {
    case Walk::kCrypt:
      return DiskEncryption::kProtected;
    case Walk::kPlain:
      return DiskEncryption::kNotProtected;
    case Walk::kUnknown:
      break;
  }
  return DiskEncryption::kUndetermined;
}

DiskEncryption disk_encryption_of(const fs::path& folder) {
  fs::path probe = folder;
  struct stat st {};
  while (::stat(probe.c_str(), &st) != 0) {
    if (!probe.has_relative_path()) return DiskEncryption::kUndetermined;
    probe = probe.parent_path();
  }
  // Anonymous devices (tmpfs, overlay, btrfs subvolumes) have no block
  // device behind the number, so the walk finds nothing and cannot tell.
  return disk_encryption_of_device("/sys", ::major(st.st_dev), ::minor(st.st_dev));
}

}  // namespace orv
