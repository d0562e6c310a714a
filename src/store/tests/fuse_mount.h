// A FUSE file system served by one of the test scripts beside this file for
// the life of the object, and unmounted when it goes. Mounting needs /dev/fuse
// and privileges that a test run may lack; callers skip when it failed.
#pragma once

#include <sys/mount.h>
#include <sys/vfs.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace orv::testing {

class FuseMount {
 public:
  // Runs `script` (a file beside this header) with `args`; the script mounts
  // at `at`, which is created.
  FuseMount(const std::filesystem::path& at, const std::string& script,
            const std::vector<std::string>& args)
      : at_(at) {
    std::filesystem::create_directories(at);
    std::vector<std::string> argv = {"/usr/bin/python3", ORV_STORE_TEST_DIR "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<test::ChildProcess>(argv);
    constexpr long kFuseMagic = 0x65735546;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
      struct statfs st {};
      if (::statfs(at.c_str(), &st) == 0 && st.f_type == kFuseMagic) {
        mounted_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~FuseMount() {
    ::umount2(at_.c_str(), MNT_DETACH);
    process_->stop();
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  std::unique_ptr<test::ChildProcess> process_;
  bool mounted_ = false;
};

}  // namespace orv::testing
