/*
 * Checks minisign signatures with libsodium. Keys and signatures first pass through unwrap, which
 * accepts the file text as is or as base64 of it. lines then splits that text, and base64 decodes
 * single lines. parse_minisign_key takes the 42-byte key line apart into key id and Ed25519 key.
 * verify_minisign checks the algorithm tag, the key id, the signature over the data (or over its
 * BLAKE2b hash), and then the signature over the trusted comment.
 */
#include "main/update/minisign.h"

#include <sodium.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without a working libsodium nothing can be verified, so the process stops.
    if (sodium_init() < 0) std::abort();
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  init_sodium();
  text = trim(text);
  // Every 4 characters decode to at most 3 bytes, so this bounds the output; the extra 3 bytes
  // cover a trailing partial group.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // The original alphabet with padding and no ignored characters, so any other character,
  // including whitespace inside the text, makes the decode fail.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final newline leaves the text empty and ends the loop, so it adds no empty last line.
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The text of a key or signature file, whether given as is or wrapped in
// base64 (as update feeds and settings carry it).
std::string unwrap(std::string_view text) {
  text = trim(text);
  // The input is already the key or signature file.
  if (text.starts_with(kUntrusted)) return std::string(text);
  if (auto decoded = base64(text)) {
    std::string s(decoded->begin(), decoded->end());
    // Decoded text counts only if it is itself such a file. Otherwise the input is kept as given,
    // e.g. a bare key line, which is also base64.
    if (std::string_view(s).starts_with(kUntrusted)) return s;
  }
  return std::string(text);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  const std::string file = unwrap(text);
  std::string_view key_line = trim(file);
  // In a key file the key is the second line, after the untrusted comment.
  if (key_line.starts_with(kUntrusted)) {
    const auto ls = lines(file);
    if (ls.size() < 2) return fail("public key file has no key line");
    key_line = ls[1];
  }
  const auto raw = base64(key_line);
  // 42 bytes: the two-byte algorithm tag "Ed", the 8-byte key id and the 32-byte Ed25519 public
  // key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return fail("not a minisign public key");
  MinisignKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                       const MinisignKey& key) {
  init_sodium();
  const std::string file = unwrap(signature);
  const auto ls = lines(file);
  // Four lines: the untrusted comment, the signature, the trusted comment, and the signature over
  // that comment.
  if (ls.size() < 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted))
    return fail("not a minisign signature");

  const auto sig = base64(ls[1]);
  // 74 bytes: a two-byte algorithm tag, the 8-byte key id and a 64-byte signature.
  if (!sig || sig->size() != 74) return fail("malformed signature line");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return fail("unknown signature algorithm");
  if (!std::equal(key.id.begin(), key.id.end(), sig->begin() + 2))
    return fail("signed with another key");
  const std::uint8_t* signature_bytes = sig->data() + 10;

  int bad;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // The ED form signs the 64-byte BLAKE2b hash of the data, not the data itself.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    bad =
        crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data());
  } else {
    bad = crypto_sign_verify_detached(signature_bytes, data.data(), data.size(), key.key.data());
  }
  if (bad != 0) return fail("signature does not match");

  const std::string_view comment = ls[2].substr(kTrusted.size());
  const auto global = base64(ls[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("malformed comment signature");
  // The comment signature covers the 64 signature bytes followed by the comment text after its
  // prefix, which ties the comment to this very signature.
  std::vector<std::uint8_t> signed_comment(signature_bytes, signature_bytes + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail("trusted comment does not match");
  return {};
}

}  // namespace orv
