// One running instance per user. A second start must not touch the visits
// folder (its start-up recovery would cut the first instance's live
// recording short), so it only asks the running instance to come forward.
#pragma once

#include <string>

namespace orv {

enum class InstanceRole { kPrimary, kSecondary };

// Takes the instance lock in `dir` (held until the process ends). When
// another process holds it, pokes that process's activation socket and
// reports kSecondary; the caller then exits.
InstanceRole claim_instance(const std::string& dir);

// The socket on which the primary instance listens for a second start.
std::string activation_socket_path(const std::string& dir);

}  // namespace orv
