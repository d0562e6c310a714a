/*
 * Turns the output of the BitLocker protection-state query into a DiskEncryption value. It trims
 * Unicode white space from both ends and reads what remains as an unsigned 32-bit decimal. It also
 * runs the probe thread's single lookup for the visits folder.
 */
#include "main/disk_probe/disk_probe.h"

#include <cstdint>
#include <optional>

namespace orv {
namespace {

// Length in bytes of a Unicode white-space character at the start of `s`,
// or 0. The query's output is decoded as UTF-8 and trimmed of these.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(0) == ' ' || (b(0) >= 0x09 && b(0) <= 0x0d)) return 1;
  if (s.size() >= 2 && b(0) == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() >= 3) {
    // The three bytes are packed into one number so each character needs one comparison; for
    // "\xe3\x80\x80", c is 0xe38080.
    const std::uint32_t c = (b(0) << 16) | (b(1) << 8) | b(2);
    if (c == 0xe19a80 || (c >= 0xe28080 && c <= 0xe2808a) || c == 0xe280a8 || c == 0xe280a9 ||
        c == 0xe280af || c == 0xe2819f || c == 0xe38080)
      return 3;
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  for (std::size_t n : {1u, 2u, 3u}) {
    // Tries suffixes of 1, 2 and 3 bytes and accepts one only when it is exactly one space
    // character. For "1\xe3\x80\x80", lengths 1 and 2 give 0 and length 3 gives 3.
    if (s.size() >= n && leading_space(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so value stays below 4294967295*10+10 and cannot wrap;
    // "4294967296" fails on its last digit.
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

DiskEncryption parse_bitlocker_status(std::string_view output) {
  while (std::size_t n = leading_space(output)) output.remove_prefix(n);
  while (std::size_t n = trailing_space(output)) output.remove_suffix(n);
  const auto value = parse_u32(output);
  if (!value) return DiskEncryption::kUndetermined;
  return (*value == 1 || *value == 3) ? DiskEncryption::kProtected : DiskEncryption::kNotProtected;
}

void probe_disk_encryption(const std::filesystem::path& visits_folder,
                           const std::function<void(DiskEncryption)>& store) {
  store(disk_encryption_of(visits_folder));
}

}  // namespace orv
