#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace orv {

std::string activation_socket_path(const std::string& dir) {
  return dir + "/instance.sock";
}

InstanceRole claim_instance(const std::string& dir) {
  const std::string lock_path = dir + "/instance.lock";
  // The descriptor stays open for the life of the process: closing it would
  // give up the lock. Exit releases it, however the process ends.
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return InstanceRole::kPrimary;  // no lock to take: run rather than refuse
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceRole::kPrimary;
  close(fd);

  const std::string socket_path = activation_socket_path(dir);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s >= 0) {
      if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        static constexpr char kShow[] = "show\n";
        // The running instance may close its end first; that must not end
        // this start with SIGPIPE instead of its quiet exit.
        [[maybe_unused]] const ssize_t n = send(s, kShow, sizeof kShow - 1, MSG_NOSIGNAL);
      }
      close(s);
    }
  }
  return InstanceRole::kSecondary;
}

}  // namespace orv
