// Installs a verified update package with the administrator rights the
// desktop asks for in its usual way, and starts the application again.
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace orv {

class Installer {
 public:
  virtual ~Installer() = default;
  // Blocks until the installation has ended. A refused elevation, a package
  // manager that cannot start or one that fails are all errors.
  virtual Status install(const std::filesystem::path& package) = 0;
};

// On Linux: the system package installer run through pkexec.
std::unique_ptr<Installer> make_system_installer();

// Replaces the running process with a fresh start of the installed program.
// Returns only when that cannot be done.
Status restart_application();

}  // namespace orv
