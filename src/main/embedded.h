// The asset sets compiled into the executable (see dist/CMakeLists.txt).
#pragma once

#include "shell/assets.h"

namespace orv {

const AssetSet& app_assets();
const AssetSet& window_icons();

}  // namespace orv
