// Reading what the service sends without trusting its shape: a member that is
// missing, or asked of something that is not an object, reads as null.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace orv {

// The member `key` of `value`, or null when `value` is not an object or has
// no such member. The reference lives as long as `value`.
const nlohmann::json& member(const nlohmann::json& value, std::string_view key);

// The member as text, or the empty text when it is not a JSON string.
std::string text_member(const nlohmann::json& value, std::string_view key);

// Equality of JSON values as they were written: the same type and the same
// value, all the way down. A string never equals a number, and a number
// written with a fraction or an exponent never equals one written as an
// integer (1 is not 1.0), unlike nlohmann's own operator==.
bool same_json(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace orv
