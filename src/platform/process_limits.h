// The resource limits a privileged step runs under. Limits pass through
// exec, and pkexec hands the caller's on, so a step started by the signed-in
// account has whatever limits any process of that account chose to set.
#pragma once

#include "base/result.h"

namespace orv {

// Gives this process, and what it starts from now on, the limits a package
// installation needs, whatever the caller left: file size, CPU time, data
// and address space unlimited, stack 8 MiB, at least 1024 open files, and no
// core dumps. Raising a hard limit needs root. Fails, naming the limit, when
// one cannot be set; the limits set before it stay.
Status set_install_limits();

}  // namespace orv
