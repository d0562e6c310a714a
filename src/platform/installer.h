// Installs a verified update package with the administrator rights the
// desktop asks for in its usual way, and starts the application again.
//
// The package never passes through a file the user can write: the user's side
// hands the bytes and their signature to this program's privileged install
// step on its standard input, and that step copies them into a folder only
// root can reach, checks the signature there and installs that copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace orv {

// The command-line flag that starts the privileged install step.
inline constexpr std::string_view kInstallUpdateFlag = "--install-update";

class Installer {
 public:
  virtual ~Installer() = default;
  // Blocks until the installation has ended. A refused elevation, a step
  // that cannot start, refuses the package or fails are all errors.
  virtual Status install(std::span<const std::uint8_t> package, std::string_view signature) = 0;
};

// On Linux: this program's privileged install step run through pkexec, when
// this program is a file of the installed package `own_package`.
std::unique_ptr<Installer> make_system_installer(std::string own_package);

// What a raised installer fails with when its program could be swapped by a
// user while the administrator is being asked: nothing was run.
inline constexpr std::string_view kProgramNotRootOnly = "program_not_root_only";

// What a raised installer fails with when its program is not a file of the
// installed package: a copy under /usr/local or /opt, or one on a file system
// a user mounted. The package's own step would refuse it anyway, but only
// after an administrator had been asked. Nothing was run.
inline constexpr std::string_view kProgramNotFromPackage = "program_not_from_package";

// Runs `raiser <program> --install-update` (the system installer's raiser is
// pkexec), but only when `program` is root-only and a file of the installed
// package `package`; what runs is the resolved path that was checked.
std::unique_ptr<Installer> make_raised_installer(std::filesystem::path raiser,
                                                 std::filesystem::path program,
                                                 std::string package);

// `program` with every link resolved, when that file and each folder above
// it belong to root and no one else may write them; kProgramNotRootOnly
// otherwise.
Result<std::filesystem::path> root_only_program(const std::filesystem::path& program);

// The same handover to any command (its first word an absolute path); the
// system installer is pkexec followed by this program and the flag.
std::unique_ptr<Installer> make_command_installer(std::vector<std::string> argv);

// This program's file, as the running process was started from it.
Result<std::filesystem::path> own_program_path();

// Replaces the running process with a fresh start of the installed program.
// Returns only when that cannot be done.
Status restart_application();

// The privileged step's side. A package read from standard input into a
// fresh folder that only root can reach; the folder goes with this value,
// which holds a lock on it meanwhile so that no other step takes it for one
// a killed step left.
class ReceivedPackage {
 public:
  ReceivedPackage(std::filesystem::path folder, std::unique_ptr<UniqueFd> lock,
                  std::string signature);
  ReceivedPackage(ReceivedPackage&& other) noexcept;
  ReceivedPackage& operator=(ReceivedPackage&&) = delete;
  ReceivedPackage(const ReceivedPackage&) = delete;
  ReceivedPackage& operator=(const ReceivedPackage&) = delete;
  ~ReceivedPackage();

  std::filesystem::path file() const;
  const std::string& signature() const { return signature_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<UniqueFd> lock_;
  std::string signature_;
};

// Reads what an Installer handed over from `fd`, refusing a package larger
// than `limit` bytes. Only root may run it. It first removes the folders of
// earlier steps that were killed before they could remove them.
Result<ReceivedPackage> receive_package(int fd, std::size_t limit);

// Reads a received package's bytes back from its folder.
Result<std::vector<std::uint8_t>> read_received(const ReceivedPackage& package);

}  // namespace orv
