// The running capture as `Desk` keeps it. The recording code owns what else
// a recording carries (its capture thread, files, registration); this is the
// part the shell needs: that one is current, and its shared statistics.
#pragma once

#include <memory>
#include <string>

#include "rec/capture_stats.h"

namespace orv {

struct CurrentRecording {
  std::string visit_id;
  std::shared_ptr<CaptureStats> stats;
};

}  // namespace orv
