// Opens a link with the user's default handler, or the desktop's sound
// settings. No command line is ever built from a link, so the text of a link
// can never become part of a command.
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
  // Starts the desktop's sound settings (see sound_settings.h); fails when
  // the desktop has none or they cannot start.
  virtual Status open_sound_settings() = 0;
};

// The desktop's default handlers (GIO on Linux).
std::unique_ptr<Opener> make_system_opener();

}  // namespace orv
