#include "main/sending/sender.h"

#include <algorithm>
#include <set>
#include <string>
#include <thread>

#include "api/client.h"
#include "api/error.h"
#include "api/session.h"
#include "base/tunable.h"
#include "main/desk.h"
#include "main/runtime.h"
#include "main/sending/kept_recordings.h"
#include "main/sending/send_visit.h"
#include "shell/app.h"
#include "store/visit_store.h"

namespace orv {

using std::chrono::milliseconds;

void send_unsent_visits(App& app, Desk& desk) {
  const SenderPauses pauses = sender_pauses();
  std::set<std::string> skipped;
  milliseconds delay = pauses.first_backoff;
  const auto back_off = [&] {
    std::this_thread::sleep_for(delay);
    delay = std::min(2 * delay, pauses.max_backoff);
  };
  while (session_get(*desk.api, SessionItem::Token)) {
    const bool recording_unsealed = seal_kept_recordings(desk);
    std::optional<VisitDir> next;
    for (VisitDir& dir : list_unsent_visits(*desk.store)) {
      if (!skipped.contains(dir.id())) {
        next = std::move(dir);
        break;
      }
    }
    if (!next) {
      if (!recording_unsealed) return;
      // A kept recording waits for room on the disk, however long the app
      // stays open: it is tried again like a send that may work later.
      back_off();
      continue;
    }
    Result<std::string> sent = send_visit(desk, app, *next);
    if (sent.ok()) {
      app.emit("sent", sent.value());
      delay = pauses.first_backoff;
      continue;
    }
    if (sent.error() == "busy") {
      std::this_thread::sleep_for(pauses.busy);
      continue;
    }
    app.emit("send-failed", sent.error());
    if (retryable(sent.error())) {
      back_off();
    } else {
      skipped.insert(next->id());
    }
  }
}

SenderPauses sender_pauses() {
  const milliseconds first = tunable("ORVELLINE_SENDER_DELAY_MS", milliseconds(15000));
  return SenderPauses{first, 20 * first, tunable("ORVELLINE_SENDER_BUSY_MS", milliseconds(2000))};
}

void start_sender(App& app) {
  Desk& desk = app.state().get<Desk>();
  // Counted before the flag is looked at, so a sender that clears the flag
  // after this point sees the request and runs again.
  desk.sender_starts.fetch_add(1);
  if (desk.sender_running.exchange(true)) return;
  Runtime::get().spawn([&app] { run_unsent_sender(app); });
}

void run_unsent_sender(App& app) {
  run_sender_runs(app, send_unsent_visits);
}

void run_sender_runs(App& app, const std::function<void(App&, Desk&)>& run) {
  Desk& desk = app.state().get<Desk>();
  for (;;) {
    const std::uint64_t starts_seen = desk.sender_starts.load();
    run(app, desk);
    desk.sender_running.store(false);
    if (desk.sender_starts.load() == starts_seen) return;
    // Someone asked for a sender while this one was finishing; unless a new
    // one has already taken the flag, this one carries on.
    if (desk.sender_running.exchange(true)) return;
  }
}

}  // namespace orv
