// The once-per-start look at whether the visits live on an encrypted disk.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/disk_encryption.h"

namespace orv {

// Reads the answer of the BitLocker protection-state query: a decimal
// number, white space around it allowed; 1 (on) and 3 (on, unlocked) mean
// protected, any other number not protected, anything else undetermined.
DiskEncryption parse_bitlocker_status(std::string_view output);

// The body of the probe thread: asks the platform about the folder's file
// system and hands the answer to `store` (the one write of the state).
void probe_disk_encryption(const std::filesystem::path& visits_folder,
                           const std::function<void(DiskEncryption)>& store);

}  // namespace orv
