// The pages' only way out to the rest of the desktop: pages of the maker's
// web site and plain new-mail links, nothing else.
#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/opener.h"

namespace orv {

// "https://" + the web site's host + "/", from the build settings.
std::string_view site_prefix();

inline constexpr std::string_view kOpenFailedSentence =
    "Couldn't open that. Check that a browser and an email app are set up.";

// True when every byte is an ASCII letter, an ASCII digit or one of `extra`;
// false for the empty text.
bool mailto_address_ok(std::string_view text, std::string_view extra);

// True when a "&"-separated piece of the query is neither a subject nor a body.
bool mailto_query_has_other_params(std::string_view query);

// Whether `url` may be opened, given the web site's prefix.
bool link_allowed(std::string_view url, std::string_view prefix);

// The command body: refuses with "bad_link", opens through `opener` with the
// url exactly as received, and words an opener failure for the clinician.
Status open_link(std::string_view url, std::string_view prefix, Opener& opener);

// Opens the desktop's sound settings for the microphone; its failure is
// dropped. "disk" opens nothing: no desktop page turns disk encryption on.
void open_privacy(std::string_view what, Opener& opener);

}  // namespace orv
