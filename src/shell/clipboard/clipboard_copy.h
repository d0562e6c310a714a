// Copying note text to the clipboard without leaving it there: the text is
// marked as a secret so clipboard managers keep it out of their history,
// and it is taken away again after a while if it is still there.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace orv {

// How long a copied note stays on the clipboard (tests shorten it).
std::chrono::milliseconds clipboard_clear_delay();

// The `copy_note` command body; call on the main thread. Places the text
// and arms its own clearer; any failure is "copy_failed" and leaves none of
// the text behind.
Status copy_note(std::string_view text);

}  // namespace orv
