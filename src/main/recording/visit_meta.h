// The visit's metadata record as the clinician's choices at the start make it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "store/meta.h"

namespace orv {

// The arguments of "start_recording", as the front end sends them.
struct StartArgs {
  bool video = false;
  std::string consent;
  std::optional<std::string> template_id;
  std::optional<std::string> mic;  // handed to the capture unchecked
  std::optional<std::string> patient_id;
  std::optional<std::string> patient_name;
};

inline constexpr std::size_t kPatientNameLimit = 200;  // Unicode scalar values

// The typed name without surrounding white space, cut to its first 200
// characters; none when nothing is left.
std::optional<std::string> clean_patient_name(std::string_view typed);

// Ids that fail the id check are dropped rather than refused, so a stale
// choice never keeps a visit from being recorded. No owner is set here.
Meta start_meta(const StartArgs& args, std::chrono::system_clock::time_point now);

// Whole Unix seconds; 0 before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

}  // namespace orv
