#include "main/stay_local.h"

namespace orv {

// The http(s) form of a local asset host is not served here, and allowing it
// would let any local web server's page sit beside the bridge.
bool stay_local_filter(const ParsedUrl& url) {
  return is_app_origin(url);
}

}  // namespace orv
