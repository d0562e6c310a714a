// Opens a link or a settings page with the user's default handler. No
// program is named and no command line is built, so the text of a link can
// never become part of a command.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"

namespace orv {

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the URI, unchanged, to the system's handler for its scheme.
  virtual Status open(std::string_view uri) = 0;
};

// The desktop's default handlers (GIO on Linux).
std::unique_ptr<Opener> make_system_opener();

}  // namespace orv
