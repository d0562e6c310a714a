/*
 * Sends each visit in turn until one fails, and asks for the background sender only after a
 * retryable failure.
 */
#include "main/sending/send_in_order.h"

#include "api/error.h"

namespace orv {

Result<std::string> send_in_order(const std::vector<VisitDir>& visits, const SendVisit& send,
                                  const std::function<void()>& start_sender) {
  // An empty list never calls send, so this failure is returned as it is.
  Result<std::string> result = fail("nothing_unsent");
  for (const VisitDir& visit : visits) {
    result = send(visit);
    if (!result) break;
  }
  if (!result && retryable(result.error())) start_sender();
  return result;
}

}  // namespace orv
