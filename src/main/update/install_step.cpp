#include "main/update/install_step.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "main/update/updater.h"
#include "manifest/identity.h"
#include "platform/installer.h"
#include "platform/process_limits.h"
#include "platform/system_packages.h"

namespace orv {
namespace {

// Only our own package, and only a version newer than the installed one:
// a signed older version would bring back faults mended since.
Status check_newer_own_package(const std::filesystem::path& package, const std::string& own) {
  auto fields = read_package_fields(package);
  if (!fields) return std::move(fields).take_error();
  if (fields->name != own) return fail("the package is " + fields->name + ", not " + own);
  auto installed = installed_version(own);
  if (!installed) return std::move(installed).take_error();
  // Without our package there is no copy of it for the update to replace.
  if (!*installed) return fail(own + " is not installed, so there is nothing to update");
  auto newer = is_newer_version(fields->version, **installed);
  if (!newer) return std::move(newer).take_error();
  if (!*newer)
    return fail("version " + fields->version + " is not newer than the installed " + **installed);
  return {};
}

std::string own_package_name() {
#if defined(ORVELLINE_TEST_HOOKS)
  // Test runs install packages of their own, never the real one.
  if (const char* name = std::getenv("ORVELLINE_UPDATE_PACKAGE"); name != nullptr && *name != '\0')
    return name;
#endif
  return std::string(manifest::kPackageName);
}

Status install_from_standard_input() {
  // The caller's limits came through pkexec, and a package manager cut off
  // halfway leaves the system's package database broken; so they are
  // replaced before any tool runs, or nothing is done.
  if (Status limited = set_install_limits(); !limited) return limited;
  auto key = parse_minisign_key(updater_config_from_build().public_key);
  if (!key) return std::move(key).take_error();
  return install_handed_over_package(STDIN_FILENO, *key, kPackageLimit, own_package_name());
}

}  // namespace

Status install_handed_over_package(int fd, const MinisignKey& key, std::size_t limit,
                                   const std::string& own_package) {
  auto received = receive_package(fd, limit);
  if (!received) return std::move(received).take_error();
  // What is checked is read back from the folder only root can reach, so it
  // is exactly what the package manager is given next.
  auto bytes = read_received(*received);
  if (!bytes) return std::move(bytes).take_error();
  if (Status ok = verify_minisign(*bytes, received->signature(), key); !ok) return ok;
  if (Status ok = check_newer_own_package(received->file(), own_package); !ok) return ok;
  return install_package_file(received->file());
}

int run_install_step() {
  const Status installed = install_from_standard_input();
  if (installed) return 0;
  std::fprintf(stderr, "Orvelline update not installed: %s\n", installed.error().c_str());
  return 1;
}

}  // namespace orv
