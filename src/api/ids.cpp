#include "api/ids.h"

namespace orv {
namespace {

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

Result<std::string> check_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return fail("bad_id");
  for (char c : id)
    if (!id_char(c)) return fail("bad_id");
  return std::string(id);
}

std::string path_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (char c : id) {
    // "~" is unreserved too, but "." is encoded on purpose: a segment of "."
    // or ".." would otherwise be folded away before sending.
    if (id_char(c) || c == '~') {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

}  // namespace orv
