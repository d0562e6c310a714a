// Where the app keeps its files: the user's data folder joined with the
// app's identifier. Folders the app creates are private to the user (0700).
#pragma once

#include <string>

#include "base/result.h"

namespace orv {

// "<user data folder>/com.haldenindustries.orvelline"; not created here.
Result<std::string> app_data_dir();
// "<user cache folder>/com.haldenindustries.orvelline".
Result<std::string> app_cache_dir();
// Creates the folder and any missing parents with mode 0700.
Status make_private_dir(const std::string& path);

}  // namespace orv
