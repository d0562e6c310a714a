#include "main/sending/send_waiting.h"

#include "main/desk.h"
#include "main/sending/kept_recordings.h"
#include "main/sending/send_in_order.h"
#include "main/sending/send_visit.h"
#include "main/sending/sender.h"
#include "shell/app.h"

namespace orv {

Result<std::string> send_waiting_visits(Desk& desk, App& app) {
  const bool recording_unsealed = seal_kept_recordings(desk);
  // A recording still unsealed waits for room as a retryable failure waits
  // for the service: the background sender keeps trying for both.
  bool sender_wanted = recording_unsealed;
  Result<std::string> sent = send_in_order(
      list_unsent_visits(*desk.store),
      [&](const VisitDir& dir) { return send_visit(desk, app, dir); },
      [&] { sender_wanted = true; });
  if (sender_wanted) start_sender(app);
  if (!recording_unsealed) return sent;
  // A failed send speaks first: its screen is the one to act on. Otherwise
  // the clinician stays told that a recording still waits for room.
  if (!sent && sent.error() != "nothing_unsent") return sent;
  return fail(kKeptForNextStart);
}

}  // namespace orv
