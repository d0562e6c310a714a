// Verification of minisign signatures: the prehashed ("ED") and the legacy
// ("Ed") form, the key id, and the signature over the trusted comment, so
// that neither the package nor the comment can be changed unnoticed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace orv {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads a public key given as the base64 text of the two-line key file, as
// the key file itself, or as its key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view text);

// Verifies `data` against a signature given as the four-line signature file
// or as the base64 text of that file.
Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                       const MinisignKey& key);

}  // namespace orv
