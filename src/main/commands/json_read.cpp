/*
 * Reads members from service JSON by falling back to one shared null. It compares JSON values by
 * type, treating signed and unsigned integers as interchangeable, and recurses through arrays by
 * position and objects by key.
 */
#include "main/commands/json_read.h"

#include <cstdint>

namespace orv {

const nlohmann::json& member(const nlohmann::json& value, std::string_view key) {
  // A single static null, so a reference returned for any miss never dangles.
  static const nlohmann::json kNull;
  if (!value.is_object()) return kNull;
  const auto it = value.find(key);
  return it == value.end() ? kNull : *it;
}

std::string text_member(const nlohmann::json& value, std::string_view key) {
  const nlohmann::json& m = member(value, key);
  return m.is_string() ? m.get<std::string>() : std::string();
}

namespace {

// Integers arrive as unsigned when they are not negative and as signed
// otherwise; both are "written as an integer".
bool same_integer(const nlohmann::json& a, const nlohmann::json& b) {
  const bool a_unsigned = a.is_number_unsigned();
  const bool b_unsigned = b.is_number_unsigned();
  if (a_unsigned && b_unsigned) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  if (!a_unsigned && !b_unsigned) return a.get<std::int64_t>() == b.get<std::int64_t>();
  // Mixed case: the signed side must be non-negative. For example, -1 against 18446744073709551615
  // is false, although a plain cast would make them equal.
  const nlohmann::json& s = a_unsigned ? b : a;
  const nlohmann::json& u = a_unsigned ? a : b;
  const std::int64_t signed_value = s.get<std::int64_t>();
  return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

bool same_json(const nlohmann::json& a, const nlohmann::json& b) {
  // Integers are tested before the type check because signed and unsigned integers have different
  // types yet can hold the same number.
  if (a.is_number_integer() && b.is_number_integer()) return same_integer(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case nlohmann::json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_json(a[i], b[i])) return false;
      }
      return true;
    }
    case nlohmann::json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        const auto other = b.find(it.key());
        if (other == b.end() || !same_json(*it, *other)) return false;
      }
      return true;
    }
    default:
      // Same type: strings byte for byte, floats by value, and the rest.
      return a == b;
  }
}

}  // namespace orv
