// What the commands do to the visits kept on this computer beyond the
// store's own operations: ending the running recording without keeping it,
// and wiping a signed-out clinician's visits.
#pragma once

#include <optional>
#include <string>

namespace orv {

class App;
struct Desk;

// Takes the current recording out of Desk, stops its capture and deletes its
// folder, all under the recording lock. Nothing happens when none runs.
void discard_current_recording(Desk& desk);

// Discards the current recording, then deletes the unsent visits owned by
// `user` and those without an owner. Reports nothing.
void wipe_user_visits(Desk& desk, const std::optional<std::string>& user);

// Starts the background sender unless it already runs.
void start_background_sender(App& app, Desk& desk);

}  // namespace orv
