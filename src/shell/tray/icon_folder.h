// The private folder a run writes its tray pictures to, for StatusNotifier
// hosts that look icons up by name in it: "orvelline-tray-XXXXXX" in the user's
// runtime folder. It goes when the run ends; a run that was killed leaves it
// behind, and the next start removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "base/result.h"

namespace orv {

class IconFolder {
 public:
  // Makes the folder (0700) and writes each file into it.
  struct File {
    const char* name;
    std::span<const std::uint8_t> bytes;
  };
  static Result<IconFolder> create(const std::filesystem::path& parent,
                                   std::span<const File> files);

  IconFolder(IconFolder&& other) noexcept;
  IconFolder& operator=(IconFolder&&) = delete;
  ~IconFolder();  // removes the folder

  const std::filesystem::path& path() const { return path_; }
  // Removes the folder now (once); safe from any thread.
  void remove();

 private:
  IconFolder(std::filesystem::path path, int lock_fd) : path_(std::move(path)), lock_fd_(lock_fd) {}
  std::filesystem::path path_;
  int lock_fd_ = -1;  // held while this run lives, so no other start takes the folder for stale
};

// Removes every "orvelline-tray-*" folder in `parent` whose run has ended.
void remove_stale_icon_folders(const std::filesystem::path& parent);

}  // namespace orv
