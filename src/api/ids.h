// Ids that travel into request paths.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orv {

// An id from the front end: 1 to 64 bytes of ASCII letters, digits, "-" and
// "_"; otherwise the error "bad_id". Nothing is trimmed.
Result<std::string> check_id(std::string_view id);

// Percent-encodes text as one path segment. Ids that pass check_id come out
// unchanged; an id the service sent that holds "/", "." or "?" can then never
// point a request at another path.
std::string path_segment(std::string_view id);

}  // namespace orv
