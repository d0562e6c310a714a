// The privileged install step: `pkexec <this program> --install-update`.
// It runs as root before anything of the desktop starts, reads the package
// and its signature from standard input, and installs them only when the
// copy it made for itself verifies against the built-in key.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "main/update/minisign.h"

namespace orv {

// Receives from `fd`, verifies with `key` and installs, when the package is
// a newer version of the installed `own_package`.
Status install_handed_over_package(int fd, const MinisignKey& key, std::size_t limit,
                                   const std::string& own_package);

// The whole step: first its own resource limits in place of the caller's,
// then the package on standard input with the manifest's key; the process's
// exit code.
int run_install_step();

}  // namespace orv
