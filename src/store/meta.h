// The metadata record of a visit, stored sealed as compact JSON in
// "recording.meta" and "visit.meta". Files written by earlier runs must keep
// reading, so the key order of the writer and the rules of the reader are
// persisted state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct Meta {
  std::optional<std::string> patient_id;
  std::optional<std::string> patient_name;
  std::optional<std::string> appointment_id;
  std::string consent;                      // "written" or "verbal"; stored as given
  std::optional<std::uint64_t> consent_at;  // Unix seconds
  std::optional<std::string> mode;          // "video" or "person"
  std::optional<std::string> template_id;
  std::optional<std::string> owner;  // user id of the clinician it belongs to

  bool operator==(const Meta&) const = default;
};

// One compact object, all eight keys in their fixed order, absent values as
// null. Text that is not valid UTF-8 has its bad bytes replaced.
std::string meta_to_json(const Meta& meta);

// The strict reader: one object; unknown keys skipped; the seven optional
// keys missing or null; "consent" a string; no key twice; "consent_at" a
// non-negative integer that fits 64 bits; only whitespace after the object.
std::optional<Meta> parse_meta_json(std::string_view text);

}  // namespace orv
