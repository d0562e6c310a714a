// Sending the waiting visits of `send_unsent`: oldest first, one at a time,
// and the first failure ends the call, so one visit that the service keeps
// refusing holds back the ones behind it until it is claimed or discarded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/visit_store.h"

namespace orv {

using SendVisit = std::function<Result<std::string>(const VisitDir&)>;

// The appointment id of the last visit sent, or the first failure
// ("nothing_unsent" when there is no visit). A failure worth trying again
// later ("offline", "server_429", "server_5..") starts the background
// sender; no other failure does.
Result<std::string> send_in_order(const std::vector<VisitDir>& visits, const SendVisit& send,
                                  const std::function<void()>& start_sender);

}  // namespace orv
