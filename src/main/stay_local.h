// The navigation filter: both windows stay on the app's own pages. Links
// to anywhere else are opened outside the windows by the link opener.
#pragma once

#include "shell/url.h"

namespace orv {

// Allows only scheme "orvelline", host exactly "localhost" and no explicit
// port; the path, query, fragment and user part are not looked at.
bool stay_local_filter(const ParsedUrl& url);

}  // namespace orv
