// The system's package tools, as the privileged install step asks them about
// a package file and the installed packages, and installs with them, and as
// the app asks them whose file its program is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orv {

struct PackageFields {
  std::string name;
  std::string version;
};

// The name and version that a package file declares.
Result<PackageFields> read_package_fields(const std::filesystem::path& package);

// The version of the package `name` that the system has; nullopt when it has
// none (never installed, removed, or only its configuration left).
Result<std::optional<std::string>> installed_version(std::string_view name);

// Whether the package database lists `file`, a path with no links in it, as
// a file of the installed package `name`. A path that a diversion gives to
// another package or to the administrator is not.
Result<bool> is_file_of_package(const std::filesystem::path& file, std::string_view name);

// Whether `version` is newer than `than` by the package manager's rules.
Result<bool> is_newer_version(std::string_view version, std::string_view than);

// Installs a package file with the system package manager, which resolves
// the dependencies the new version adds and never downgrades a package.
Status install_package_file(const std::filesystem::path& package);

}  // namespace orv
