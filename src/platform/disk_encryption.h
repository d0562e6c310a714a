// Whether the data the application keeps on disk is protected by full-disk
// encryption. "Undetermined" is an answer of its own: the front end stays
// quiet rather than warn on a guess.
#pragma once

#include <filesystem>

namespace orv {

enum class DiskEncryption { kUndetermined, kProtected, kNotProtected };

// Looks at the file system that holds `folder` (the nearest existing parent
// when the folder is not there yet).
DiskEncryption disk_encryption_of(const std::filesystem::path& folder);

// The same walk from a block device number over a sysfs tree rooted at
// `sysfs_root`; tests pass a tree of their own.
DiskEncryption disk_encryption_of_device(const std::filesystem::path& sysfs_root, unsigned major,
                                         unsigned minor);

}  // namespace orv
