// Child processes and loopback ports for tests that run real peers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

// A process started for a test and killed with it. It also dies when the test
// process dies, so a crashed test leaves nothing running.
class ChildProcess {
 public:
  // Runs argv[0] from PATH; stdout and stderr go to the given files (or
  // /dev/null when empty).
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_path = {},
                        const std::string& stderr_path = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM, then SIGKILL after a grace period, and reaps the child.
  void stop();

 private:
  pid_t pid_ = -1;
};

// A temporary folder removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A loopback TCP port that nothing listens on at the moment of the call.
int unused_loopback_port();

// Polls until the port accepts a connection; false after `timeout_ms`.
bool wait_for_port(int port, int timeout_ms);

}  // namespace orv::test
