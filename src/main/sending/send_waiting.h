// Send again: the kept recordings sealed, then every waiting visit sent in
// order.
#pragma once

#include <string>

#include "base/result.h"

namespace orv {

class App;
struct Desk;

// The appointment id of the visit sent last, or the first failure
// ("nothing_unsent" when no visit waits). While a kept recording still
// cannot be sealed, a call that met no failure of its own says so instead,
// and the background sender keeps trying.
Result<std::string> send_waiting_visits(Desk& desk, App& app);

}  // namespace orv
