// Runs the web-view shell on GTK 3 and WebKitGTK: the app's origin served
// from the asset set, the manifest's windows, the bridge, events and the
// event loop. The only file that includes GTK or WebKit headers.
#pragma once

#include <string>

#include "shell/app.h"
#include "shell/assets.h"

namespace orv {

struct ShellOptions {
  const AssetSet* assets = nullptr;        // the front end
  const AssetSet* window_icons = nullptr;  // PNG images, any sizes; may be empty
  std::string data_dir;                    // the web view's persistent profile (local storage)
  std::string cache_dir;
  bool automation = false;        // let WebKitWebDriver drive the main window
  std::string activation_socket;  // a second start connects here to bring us forward
#if defined(ORVELLINE_TEST_HOOKS)
  std::string test_control_socket;  // a socket tests use to look into the windows
#endif
};

// Builds the windows, runs `hooks.setup` on the first turn of the loop and
// runs the loop until an exit request passes; never returns.
[[noreturn]] void run_shell(int argc, char** argv, const ShellOptions& options, ShellHooks hooks);

}  // namespace orv
