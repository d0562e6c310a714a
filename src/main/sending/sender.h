// The background sender: one task that works through the unsent visits
// while a session exists, retrying temporary failures with a growing pause
// and setting aside, for the rest of its run, visits refused for good.
#pragma once

#include <chrono>
#include <functional>

namespace orv {

class App;

// Pauses of the sender. Test builds shorten them through the environment:
// ORVELLINE_SENDER_DELAY_MS (the first back-off; the cap is 20 times it) and
// ORVELLINE_SENDER_BUSY_MS (the wait while another upload runs).
struct SenderPauses {
  std::chrono::milliseconds first_backoff;
  std::chrono::milliseconds max_backoff;
  std::chrono::milliseconds busy;
};
SenderPauses sender_pauses();

// Spawns the sender on the async runtime unless one runs. A start that
// arrives while a sender is ending is never lost: that sender runs again
// with a fresh skip list.
void start_sender(App& app);

// The task body; ends when no token is stored or nothing is left to try.
void run_unsent_sender(App& app);

struct Desk;
// One run of the sender: passes until no token is stored, every unsent visit
// has been set aside and no kept recording waits to be sealed, with a skip
// list of its own.
void send_unsent_visits(App& app, Desk& desk);
// Repeats `run` while sender starts arrived during the previous run, then
// clears `sender_running`. run_unsent_sender is this with send_unsent_visits.
void run_sender_runs(App& app, const std::function<void(App&, Desk&)>& run);

}  // namespace orv
