// Trimming typed text the way the clinician sees it: every character with the
// Unicode White_Space property counts, not only ASCII spaces.
#pragma once

#include <string_view>

namespace orv {

// `text` without leading and trailing White_Space characters. The text is
// UTF-8; bytes that are not part of such a character are never removed.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace orv
