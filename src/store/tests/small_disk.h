// A real full disk: a 64 KiB tmpfs mounted over a folder, filled up on
// demand. Mounting needs privileges that a test run may lack; callers skip
// when it was refused.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace orv::testing {

class SmallDisk {
 public:
  explicit SmallDisk(std::filesystem::path at) : at_(std::move(at)) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return at_; }

  // Fills the disk, then frees `pages` pages again.
  void fill_leaving(std::size_t pages) {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    const std::vector<char> page(4096, 'f');
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(
        ::ftruncate(fd, std::max<off_t>(0, size / 4096 * 4096 - static_cast<off_t>(pages) * 4096)),
        0);
    ::close(fd);
  }
  void make_room() { ::unlink(filler().c_str()); }

 private:
  std::filesystem::path filler() const { return at_ / "filler"; }

  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace orv::testing
