/*
 * Turns the start_recording arguments into the visit's first metadata record, dropping ids that
 * fail check_id and trimming and shortening the typed patient name.
 */
#include "main/recording/visit_meta.h"

#include <algorithm>

#include "api/ids.h"
#include "main/commands/unicode_trim.h"

namespace orv {
namespace {

std::optional<std::string> passing_id(const std::optional<std::string>& id) {
  if (!id || !check_id(*id).ok()) return std::nullopt;
  return id;
}

// Bytes of the first `limit` characters of UTF-8 text.
std::size_t prefix_bytes(std::string_view text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    // Returns the offset of the first lead byte past the limit: for "aéb" with limit 2, 'a' and
    // é's lead byte are counted, é's second byte is skipped, and 'b' at offset 3 returns 3,
    // keeping "aé".
    if (chars == limit) return i;
    ++chars;
  }
  return text.size();
}

}  // namespace

std::optional<std::string> clean_patient_name(std::string_view typed) {
  const std::string_view name = trim_unicode_space(typed);
  if (name.empty()) return std::nullopt;
  return std::string(name.substr(0, prefix_bytes(name, kPatientNameLimit)));
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Times before the epoch give negative counts, which are clamped to 0 before the unsigned cast.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(seconds, 0));
}

Meta start_meta(const StartArgs& args, std::chrono::system_clock::time_point now) {
  Meta meta;
  meta.patient_id = passing_id(args.patient_id);
  if (args.patient_name) meta.patient_name = clean_patient_name(*args.patient_name);
  // Any value but "written", the empty string included, is recorded as verbal.
  meta.consent = args.consent == "written" ? "written" : "verbal";
  meta.consent_at = unix_seconds(now);
  meta.mode = args.video ? "video" : "person";
  meta.template_id = passing_id(args.template_id);
  return meta;
}

}  // namespace orv
