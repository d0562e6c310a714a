// The update feed: one JSON document naming the offered version and, per
// target, where its package lies and its minisign signature.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orv {

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // empty when the feed gave none
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// The target name of this build, e.g. "linux-x86_64".
std::string_view update_target();

// Reads the feed's answer: status 204 offers nothing, as does a version that
// is not newer than `running_version`; the target's entry of "platforms" is
// used, else the top-level "url" and "signature". A malformed answer fails.
Result<std::optional<UpdateOffer>> read_feed(long status, std::string_view body,
                                             std::string_view running_version,
                                             std::string_view target);

}  // namespace orv
