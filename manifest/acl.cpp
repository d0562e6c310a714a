/*
 * Decides which commands a page may send to the shell. decide_access sorts each call by name
 * prefix, page origin and window label. A name without the "plugin:" prefix from a local page goes
 * to the program's own dispatcher. A "plugin:" name from a local page passes only when the window
 * label is in kCapabilityWindows and the exact name is in the fixed table. Everything else is
 * refused, with the text from acl_refusal, and the table is exposed as a span for the tests.
 */
#include "manifest/acl.h"

#include <algorithm>
#include <array>

namespace orv::manifest {
namespace {

// The core default permission set, module by module in the order the
// capability lists them.
constexpr std::array<std::string_view, 92> kAllowed{
    // path: 8
    "plugin:path|resolve_directory",
    "plugin:path|resolve",
    "plugin:path|normalize",
    "plugin:path|join",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|basename",
    "plugin:path|is_absolute",
    // event: 4
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // window: 28
    "plugin:window|get_all_windows",
    "plugin:window|scale_factor",
    "plugin:window|inner_position",
    "plugin:window|outer_position",
    "plugin:window|inner_size",
    "plugin:window|outer_size",
    "plugin:window|is_fullscreen",
    "plugin:window|is_minimized",
    "plugin:window|is_maximized",
    "plugin:window|is_focused",
    "plugin:window|is_decorated",
    "plugin:window|is_resizable",
    "plugin:window|is_maximizable",
    "plugin:window|is_minimizable",
    "plugin:window|is_closable",
    "plugin:window|is_visible",
    "plugin:window|is_enabled",
    "plugin:window|title",
    "plugin:window|current_monitor",
    "plugin:window|primary_monitor",
    "plugin:window|monitor_from_point",
    "plugin:window|available_monitors",
    "plugin:window|cursor_position",
    "plugin:window|theme",
    "plugin:window|is_always_on_top",
    "plugin:window|activity_name",
    "plugin:window|scene_identifier",
    "plugin:window|internal_toggle_maximize",
    // webview: 4
    "plugin:webview|get_all_webviews",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // app: 8
    "plugin:app|version",
    "plugin:app|name",
    "plugin:app|shell_version",
    "plugin:app|identifier",
    "plugin:app|bundle_type",
    "plugin:app|supports_multiple_windows",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // image: 5
    "plugin:image|new",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|rgba",
    "plugin:image|size",
    // resources: 1
    "plugin:resources|close",
    // menu: 22
    "plugin:menu|new",
    "plugin:menu|append",
    "plugin:menu|prepend",
    "plugin:menu|insert",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|items",
    "plugin:menu|get",
    "plugin:menu|popup",
    "plugin:menu|create_default",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|text",
    "plugin:menu|set_text",
    "plugin:menu|is_enabled",
    "plugin:menu|set_enabled",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|is_checked",
    "plugin:menu|set_checked",
    "plugin:menu|set_icon",
    // tray: 12
    "plugin:tray|new",
    "plugin:tray|get_by_id",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_menu",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_title",
    "plugin:tray|set_visible",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_show_menu_on_left_click",
};

}  // namespace

// Returns a view over the static table; it stays valid for the whole program and keeps the table's
// module order.
std::span<const std::string_view> allowed_builtin_commands() {
  return kAllowed;
}

// Only the prefix is checked, so add-on names such as "plugin:opener|open_url" count as built-in
// too and then fall to the table lookup in decide_access.
bool is_builtin_name(std::string_view command) {
  return command.starts_with("plugin:");
}

Access decide_access(std::string_view command, std::string_view window_label, bool local_page) {
  // This test comes first, so a local page's own commands reach the dispatcher whatever the window
  // label: ("session", "other", true) gives kDispatch.
  if (local_page && !is_builtin_name(command)) return Access::kDispatch;
  // Past the first test, a page off the app's origin is refused for every command, its own or
  // built-in.
  if (!local_page) return Access::kRefused;
  // Window labels are compared byte for byte against "main" and "orv".
  const bool window_granted =
      std::find(std::begin(kCapabilityWindows), std::end(kCapabilityWindows), window_label) !=
      std::end(kCapabilityWindows);
  if (!window_granted) return Access::kRefused;
  // Linear search for an exact, case-sensitive match, so "plugin:Event|listen" or a name with a
  // trailing blank is refused.
  const bool listed = std::find(kAllowed.begin(), kAllowed.end(), command) != kAllowed.end();
  return listed ? Access::kBuiltin : Access::kRefused;
}

// For "plugin:window|close" this gives "Command plugin:window|close not allowed by ACL", with the
// name inserted exactly as sent.
std::string acl_refusal(std::string_view command) {
  std::string out = "Command ";
  out += command;
  out += " not allowed by ACL";
  return out;
}

}  // namespace orv::manifest
