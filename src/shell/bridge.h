// The page side of the bridge and the routing of each call a page makes:
// refusals by the access list, the few built-ins the shell implements, and
// the program's dispatcher for everything else.
#pragma once

#include <functional>
#include <string_view>

#include "shell/call.h"

namespace orv {

// Injected at document start into the top frame of every page: defines
// `window.orvelline` with `invoke(cmd, args)` and `listen(event, handler)`.
extern const std::string_view kBridgeScript;

// The function body the shell runs, with the arguments `name` and `payload`
// (JSON text), to hand an event to a page's listeners.
extern const std::string_view kDeliverEventBody;

// Answers `call` or hands it to `dispatch`. `local_page` is true when the
// calling view shows a page of the app's own origin.
void route_call(Call call, bool local_page, const std::function<bool(Call&)>& dispatch);

// "Command {} not found", for names that nothing answers.
std::string not_found(std::string_view command);

}  // namespace orv
