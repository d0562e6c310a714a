// The vault key and sealed files. Everything the store keeps about a visit,
// apart from the recording files while a capture runs, is sealed with
// AES-256-GCM under one key per installation, kept in the credential store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/credentials.h"
#include "store/file_io.h"

namespace orv {

using VaultKey = std::array<std::uint8_t, 32>;

inline constexpr char kVaultService[] = "orvelline.vault";
inline constexpr char kVaultAccount[] = "key";

// A sealed file: 12-byte nonce, ciphertext, 16-byte tag; no associated data.
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// Seals with a fresh random nonce. Never fails for the sizes the store
// produces; a plaintext over 64 GiB is a programming error.
Bytes seal(const VaultKey& key, std::span<const std::uint8_t> plaintext);
// The plaintext, or nullopt for any bad input (short, altered, other key).
std::optional<Bytes> unseal(const VaultKey& key, std::span<const std::uint8_t> sealed);

// The same without a second copy of a large file. `framed` holds 12 spare
// bytes, the plaintext, and 16 spare bytes (see read_file_framed); it
// becomes the sealed file.
void seal_in_place(const VaultKey& key, std::span<std::uint8_t> framed);
// Opens a sealed file where it lies: the plaintext is the returned part of
// `sealed`; nullopt for any bad input, and then `sealed` holds no plaintext.
std::optional<std::span<std::uint8_t>> unseal_in_place(const VaultKey& key,
                                                       std::span<std::uint8_t> sealed);

// Replaces `path` with `bytes` whole (see write_file_atomically).
IoStatus write_sealed_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// 32 random bytes as 64 lowercase hexadecimal characters.
std::string random_hex();
// Reads a stored key text. The reading is lenient in the way earlier
// versions were (pieces that are not hex bytes are skipped), since the text
// is persisted state; exactly 32 bytes must result.
std::optional<VaultKey> parse_vault_key(std::string_view text);

struct VaultKeyState {
  VaultKey key{};
  // The key exists only in memory for this run: nothing sealed before can be
  // opened and nothing sealed now will open in a later run.
  bool locked = false;
};

// Reads the key from the credential store, creates it on the very first
// start, and otherwise falls back to a key held in memory (locked). Never
// overwrites a stored text, and never creates a key when the store could
// not answer.
VaultKeyState load_vault_key(CredentialStore& credentials);

}  // namespace orv
