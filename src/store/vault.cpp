/*
 * Seals and opens files with OpenSSL AES-256-GCM in one layout: a random 12-byte nonce at the
 * head, the ciphertext, and the 16-byte tag at the tail. seal and seal_in_place draw the nonce
 * first, then encrypt the body into the middle through the shared encrypt helper. unseal and
 * unseal_in_place split the same layout and go through decrypt. A sealing failure aborts the
 * process, while any opening failure yields nullopt. The file also makes and parses key text.
 * load_vault_key uses both to choose a stored key, a newly stored one or a locked in-memory one.
 */
#include "store/vault.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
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

// The unique_ptr deleter frees the OpenSSL context on every return path, including the early
// returns in decrypt.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Sealing never returns an error. Aborting keeps a caller from ever writing a partly sealed file.
[[noreturn]] void seal_failed() {
  std::fputs("fatal: AES-GCM sealing\n", stderr);
  std::abort();
}

// Returns the digit's value and accepts both letter cases. It returns -1 for any other character,
// which callers treat as "not a hex digit".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encrypts `size` bytes from `in` to `out` (which may be the same place)
// and puts the tag after `out`'s end.
void encrypt(const VaultKey& key, const std::uint8_t* nonce, const std::uint8_t* in,
             std::uint8_t* out, std::size_t size, std::uint8_t* tag) {
  // Plaintexts above 2^36 bytes abort instead of encrypting.
  if (size > (std::uint64_t{1} << 36)) seal_failed();
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // Passing the key and nonce with the cipher uses OpenSSL's default GCM nonce length of 12 bytes,
  // which matches kNonceBytes.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    seal_failed();
  }
  // EVP takes int lengths, so the text goes in pieces of at most 2^30 bytes. For example, 2.5 GiB
  // goes as 1 GiB, 1 GiB and 0.5 GiB.
  for (std::size_t at = 0; at < size; at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, size - at));
    int written = 0;
    // GCM produces exactly as many bytes as it takes in, so out + at stays aligned with in + at,
    // and out may equal in.
    if (EVP_EncryptUpdate(ctx.get(), out + at, &written, in + at, n) != 1) seal_failed();
  }
  int written = 0;
  // GCM's final step emits no bytes. It must run before the tag can be fetched on the next line.
  if (EVP_EncryptFinal_ex(ctx.get(), out + size, &written) != 1) seal_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag) != 1) seal_failed();
}

// Mirrors encrypt but returns false instead of aborting, since bad input is expected here. out is
// written before the tag is checked.
bool decrypt(const VaultKey& key, const std::uint8_t* nonce, const std::uint8_t* in,
             std::uint8_t* out, std::size_t size, const std::uint8_t* tag) {
  if (size > kMaxCiphertext) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) {
    return false;
  }
  for (std::size_t at = 0; at < size; at += kPiece) {
    const int n = static_cast<int>(std::min(kPiece, size - at));
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out + at, &written, in + at, n) != 1) return false;
  }
  // OpenSSL compares the tag in constant time.
  std::uint8_t expected[kTagBytes];
  // The tag is copied because the control call takes a non-const pointer while tag points into
  // read-only input.
  std::copy(tag, tag + kTagBytes, expected);
  // The expected tag must be set before the final step, which is where GCM verifies it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, expected) != 1) return false;
  int written = 0;
  // The final step fails on any tag mismatch, such as a flipped bit, a wrong key or a wrong nonce.
  return EVP_DecryptFinal_ex(ctx.get(), out + size, &written) == 1;
}

}  // namespace

Bytes seal(const VaultKey& key, std::span<const std::uint8_t> plaintext) {
  // A 100-byte plaintext gives 128 bytes: the nonce at 0–11, the ciphertext at 12–111 and the tag
  // at 112–127.
  Bytes out(kNonceBytes + plaintext.size() + kTagBytes);
  fill_random(std::as_writable_bytes(std::span(out).first(kNonceBytes)));
  encrypt(key, out.data(), plaintext.data(), out.data() + kNonceBytes, plaintext.size(),
          out.data() + kNonceBytes + plaintext.size());
  return out;
}

void seal_in_place(const VaultKey& key, std::span<std::uint8_t> framed) {
  // A frame with no room for the nonce and tag is a caller error, so it aborts rather than
  // returning.
  if (framed.size() < kNonceBytes + kTagBytes) seal_failed();
  const std::size_t size = framed.size() - kNonceBytes - kTagBytes;
  fill_random(std::as_writable_bytes(framed.first(kNonceBytes)));
  std::uint8_t* text = framed.data() + kNonceBytes;
  // Encrypts over the plaintext where it lies and writes the tag into the 16 spare bytes after it.
  encrypt(key, framed.data(), text, text, size, text + size);
}

std::optional<Bytes> unseal(const VaultKey& key, std::span<const std::uint8_t> sealed) {
  // Anything shorter than 28 bytes cannot hold a nonce and tag, so empty input fails here.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t size = sealed.size() - kNonceBytes - kTagBytes;
  if (size > kMaxCiphertext) return std::nullopt;
  Bytes plain(size);
  const std::uint8_t* text = sealed.data() + kNonceBytes;
  if (!decrypt(key, sealed.data(), text, plain.data(), size, text + size)) return std::nullopt;
  return plain;
}

// Decrypts over the ciphertext itself. On success the plaintext is the span from offset 12, valid
// as long as sealed's storage lives.
std::optional<std::span<std::uint8_t>> unseal_in_place(const VaultKey& key,
                                                       std::span<std::uint8_t> sealed) {
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t size = sealed.size() - kNonceBytes - kTagBytes;
  std::uint8_t* text = sealed.data() + kNonceBytes;
  if (!decrypt(key, sealed.data(), text, text, size, text + size)) {
    // What was decrypted is not authentic and must not be used.
    OPENSSL_cleanse(text, size);
    return std::nullopt;
  }
  return std::span<std::uint8_t>(text, size);
}

IoStatus write_sealed_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_file_atomically(path, bytes);
}

// 32 random bytes, each written as two lowercase hex characters, give 64 characters.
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

// Walks the text in two-character pieces at even offsets. Two hex digits make a byte. '+' followed
// by one hex digit makes that digit's value, so "+a" gives 0x0a. Any other piece is skipped, and
// an odd last character is never read.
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
    // A 33rd byte fails at once instead of being dropped, so over-long text never yields a key.
    if (count == key.size()) return std::nullopt;
    key[count++] = static_cast<std::uint8_t>(value);
  }
  if (count != key.size()) return std::nullopt;
  return key;
}

VaultKeyState load_vault_key(CredentialStore& credentials) {
  // random_hex always returns 64 hex characters, so this parse always succeeds and dereferencing
  // it is sound.
  auto in_memory = [] { return VaultKeyState{*parse_vault_key(random_hex()), true}; };
  auto stored = credentials.read(kVaultService, kVaultAccount);
  // If the store cannot answer, nothing is written, so an existing key is never replaced by a new
  // one.
  if (!stored.ok()) return in_memory();
  if (stored->has_value()) {
    // Text that is not a key stays as it is: it may be readable by the
    // version that wrote it.
    if (auto key = parse_vault_key(**stored)) return VaultKeyState{*key, false};
    return in_memory();
  }
  // Reached only when the store answered and held no item, which is the first start.
  const std::string text = random_hex();
  // If storing the new key fails, a locked in-memory key is used instead, so the run never relies
  // on a key that would be lost.
  if (!credentials.write(kVaultService, kVaultAccount, text).ok()) return in_memory();
  return VaultKeyState{*parse_vault_key(text), false};
}

}  // namespace orv
