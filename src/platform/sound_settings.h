// The desktop's sound settings: where a microphone is chosen as the input,
// turned up or unmuted. A Linux desktop has no switch that keeps one program
// from the microphone, so these are the settings the clinician needs when
// Orvelline can't hear them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The program that shows them, as its full path followed by fixed arguments:
// the settings app of a desktop named in `current_desktop` (the form of
// XDG_CURRENT_DESKTOP, names separated by ":"), taken in that order, when it
// is installed; else the first sound mixer installed. Programs are looked up
// in the absolute folders of `search_path` (the form of PATH); none when
// nothing fits.
std::optional<std::vector<std::string>> sound_settings_program(std::string_view current_desktop,
                                                               std::string_view search_path);

// The same for this session's XDG_CURRENT_DESKTOP and PATH.
std::optional<std::vector<std::string>> session_sound_settings_program();

}  // namespace orv
