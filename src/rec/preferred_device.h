// The microphone the clinician prefers for the running recording; the
// command that switches microphones replaces it while the capture reads it.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace orv {

struct PreferredDevice {
  std::mutex mu;
  std::optional<std::string> name;  // guarded by mu; none for the automatic choice

  std::optional<std::string> copy() {
    std::lock_guard lock(mu);
    return name;
  }
};

}  // namespace orv
