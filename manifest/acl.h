// Access control over the shell's built-in commands. One capability grants
// both windows the core default permission set and nothing else: no window
// or app command that moves, shows, hides, closes or exits, and no command of
// the link opener, window positioner or updater add-ons.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orv::manifest {

// Full names of the 92 built-in commands the capability grants, as a page
// sends them ("plugin:<module>|<command>").
std::span<const std::string_view> allowed_builtin_commands();

// The labels of the windows the capability covers.
inline constexpr std::string_view kCapabilityWindows[] = {"main", "orv"};

enum class Access {
  kDispatch,  // one of the program's own commands from a local page
  kBuiltin,   // an allowed built-in command
  kRefused,   // answered with acl_refusal()
};

// `local_page` is true when the calling page is on the app's own origin.
Access decide_access(std::string_view command, std::string_view window_label, bool local_page);

// True when the name addresses a built-in module or an add-on.
bool is_builtin_name(std::string_view command);

std::string acl_refusal(std::string_view command);

}  // namespace orv::manifest
