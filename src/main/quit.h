// The window and run hooks, the quit flow and bringing the main window
// forward. Main thread only.
#pragma once

#include "shell/app.h"

namespace orv {

// Closing "main" or "orv" hides it; "orv" also hides when it loses focus.
void on_window_event(App& app, Window& window, WindowEvent& event);
// Prevents an exit request while a recording runs, unless already quitting,
// and turns it into the quit question.
void on_run_event(App& app, RunEvent& event);
// While a recording runs (and not quitting): shows the main window and raises
// "confirm-quit". Otherwise sets `quitting` and ends the app with code 0.
void request_quit(App& app);
// Sets `quitting` and ends the app with code 0, recording or not.
void quit_now(App& app);
// Shows, restores and focuses "main", then hides "orv".
void show_main_window(App& app);

}  // namespace orv
