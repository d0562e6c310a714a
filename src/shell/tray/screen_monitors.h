// The monitors of the screen as the toolkit knows them now.
#pragma once

#include <vector>

#include "shell/tray/orv_placement.h"

namespace orv {

// Main thread. Empty without a display.
std::vector<MonitorArea> screen_monitors();

}  // namespace orv
