// Sending one sealed visit to the service: owner checks, the registration
// completed before the upload, up to three attempts per body kind, and the
// folder removed once the service holds the audio. One upload at a time in
// the whole application.
#pragma once

#include <string>

#include "base/events.h"
#include "base/result.h"
#include "store/visit_store.h"

namespace orv {

struct Desk;

// The service's appointment id of the visit, or an error code: "busy",
// "nothing_unsent", "owner_unknown", "other_account", "unreadable", or a code
// of the service client. Raises "sending" before the audio is opened and
// "visits" after a successful upload. Blocks on the network and, between
// attempts, on the upload waits.
Result<std::string> send_visit(Desk& desk, EventSink& events, const VisitDir& dir);

}  // namespace orv
