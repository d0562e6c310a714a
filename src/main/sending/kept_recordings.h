// Recordings whose finish failed while their plain audio stayed in the
// visit's folder (a full disk, say). Every send seals them first, so such a
// visit goes out once there is room again, not only after the next start.
#pragma once

#include "store/visit_store.h"

namespace orv {

struct Desk;

// What the clinician is told while a recording waits unsealed.
inline constexpr char kKeptForNextStart[] =
    "The recording couldn't be finished. It's kept on this computer and will be sent the next "
    "time Orvelline opens.";

void keep_recording(Desk& desk, const VisitDir& dir);

// Runs the recovery on the kept folders, and on no other. A folder leaves
// the list once it is a waiting visit, or gone. True while one of them still
// cannot be sealed.
bool seal_kept_recordings(Desk& desk);

}  // namespace orv
