#include "main/update/install_step.h"

#include <unistd.h>

#include <cstdio>

#include "main/update/updater.h"
#include "platform/installer.h"

namespace orv {

Status install_handed_over_package(int fd, const MinisignKey& key, std::size_t limit) {
  auto received = receive_package(fd, limit);
  if (!received) return std::move(received).take_error();
  // What is checked is read back from the folder only root can reach, so it
  // is exactly what the package manager is given next.
  auto bytes = read_received(*received);
  if (!bytes) return std::move(bytes).take_error();
  if (Status ok = verify_minisign(*bytes, received->signature(), key); !ok) return ok;
  return install_package_file(received->file());
}

int run_install_step() {
  auto key = parse_minisign_key(updater_config_from_build().public_key);
  const Status installed = key ? install_handed_over_package(STDIN_FILENO, *key, kPackageLimit)
                               : Status(std::move(key).take_error());
  if (installed) return 0;
  std::fprintf(stderr, "Orvelline update not installed: %s\n", installed.error().c_str());
  return 1;
}

}  // namespace orv
