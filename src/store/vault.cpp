#include "store/vault.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/random.h"

namespace orv {
namespace {

// The cipher's own limit on one message (2^36 - 32 bytes for GCM, kept a
// little loose as the format allows).
constexpr std::uint64_t kMaxCiphertext = (std::uint64_t{1} << 36) + 16;
// EVP takes int lengths; large files go through in pieces.
constexpr std::size_t kPiece = std::size_t{1} << 30;

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

[[noreturn]] void seal_failed() {
  std::fputs("fatal: AES-GCM sealing\n", stderr);
  std::abort();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Bytes seal(const VaultKey& key, std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() > (std::uint64_t{1} << 36)) seal_failed();
  Bytes out(kNonceBytes + plaintext.size() + kTagBytes);
  fill_random(std::as_writable_bytes(std::span(out).first(kNonceBytes)));
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), out.data()) != 1) {
    seal_failed();
  }
  std::uint8_t* dst = out.data() + kNonceBytes;
  for (std::size_t at = 0; at < plaintext.size(); at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, plaintext.size() - at));
    int written = 0;
    if (EVP_EncryptUpdate(ctx.get(), dst, &written, plaintext.data() + at, n) != 1) seal_failed();
    dst += written;
  }
  int written = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), dst, &written) != 1) seal_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                          out.data() + out.size() - kTagBytes) != 1) {
    seal_failed();
  }
  return out;
}

std::optional<Bytes> unseal(const VaultKey& key, std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t n = sealed.size() - kNonceBytes - kTagBytes;
  if (n > kMaxCiphertext) return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1) {
    return std::nullopt;
  }
  Bytes plain(n);
  const std::uint8_t* src = sealed.data() + kNonceBytes;
  std::uint8_t* dst = plain.data();
  for (std::size_t at = 0; at < n; at += kPiece) {
    const int len = static_cast<int>(std::min(kPiece, n - at));
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), dst, &written, src + at, len) != 1) return std::nullopt;
    dst += written;
  }
  // OpenSSL compares the tag in constant time.
  Bytes tag(sealed.end() - kTagBytes, sealed.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) {
    return std::nullopt;
  }
  int written = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), dst, &written) != 1) return std::nullopt;
  return plain;
}

IoStatus write_sealed_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomically(path, bytes);
}

std::string random_hex() {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto bytes = random_bytes<32>();
  std::string text;
  text.reserve(64);
  for (std::byte b : bytes) {
    text += kHex[std::to_integer<unsigned>(b) >> 4];
    text += kHex[std::to_integer<unsigned>(b) & 15];
  }
  return text;
}

std::optional<VaultKey> parse_vault_key(std::string_view text) {
  VaultKey key{};
  std::size_t count = 0;
  for (std::size_t at = 0; at + 2 <= text.size(); at += 2) {
    const char a = text[at];
    const char b = text[at + 1];
    int value = -1;
    if (a == '+') {
      value = hex_value(b);
    } else if (hex_value(a) >= 0 && hex_value(b) >= 0) {
      value = hex_value(a) * 16 + hex_value(b);
    }
    if (value < 0) continue;
    if (count == key.size()) return std::nullopt;
    key[count++] = static_cast<std::uint8_t>(value);
  }
  if (count != key.size()) return std::nullopt;
  return key;
}

VaultKeyState load_vault_key(CredentialStore& credentials) {
  auto in_memory = [] { return VaultKeyState{*parse_vault_key(random_hex()), true}; };
  auto stored = credentials.read(kVaultService, kVaultAccount);
  if (!stored.ok()) return in_memory();
  if (stored->has_value()) {
    // Text that is not a key stays as it is: it may be readable by the
    // version that wrote it.
    if (auto key = parse_vault_key(**stored)) return VaultKeyState{*key, false};
    return in_memory();
  }
  const std::string text = random_hex();
  if (!credentials.write(kVaultService, kVaultAccount, text).ok()) return in_memory();
  return VaultKeyState{*parse_vault_key(text), false};
}

}  // namespace orv
