/*
 * Checks the granted command table, module by module, and traces decide_access through a table of
 * command, window and origin cases, along with the exact refusal text.
 */
#include "manifest/acl.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace orv::manifest {
namespace {

// Every name must carry the "plugin:" prefix and a "|" between module and command.
TEST(Acl, GrantsExactlyTheCoreDefaultSetByModule) {
  std::map<std::string, int> per_module;
  std::set<std::string_view> unique;
  for (std::string_view name : allowed_builtin_commands()) {
    ASSERT_TRUE(name.starts_with("plugin:")) << name;
    const auto bar = name.find('|');
    ASSERT_NE(bar, std::string_view::npos) << name;
    // 7 is the length of "plugin:", so the module is the text between that prefix and the "|": for
    // "plugin:path|join" it is "path".
    ++per_module[std::string(name.substr(7, bar - 7))];
    unique.insert(name);
  }
  // Equal to the table's size of 92, so no name appears twice.
  EXPECT_EQ(unique.size(), 92u);
  const std::map<std::string, int> expected{{"app", 8},   {"event", 4},   {"image", 5},
                                            {"menu", 22}, {"path", 8},    {"resources", 1},
                                            {"tray", 12}, {"webview", 4}, {"window", 28}};
  // The counts per module must match the ones noted in the table, which sum to 92.
  EXPECT_EQ(per_module, expected);
}

TEST(Acl, DecisionTable) {
  struct Case {
    std::string_view command;
    std::string_view label;
    bool local;
    Access want;
  };
  // Each row follows the order of checks in decide_access: the origin and prefix tests, then the
  // window label, then the exact table lookup.
  const Case cases[] = {
      // The program's own commands from our pages go straight to the dispatcher.
      {"session", "main", true, Access::kDispatch},
      {"session", "orv", true, Access::kDispatch},
      {"no_such_command", "main", true, Access::kDispatch},
      // From any other page, even our own commands find no grant.
      {"session", "main", false, Access::kRefused},
      {"plugin:event|listen", "main", false, Access::kRefused},
      // Granted built-ins, alike in both windows.
      {"plugin:event|listen", "main", true, Access::kBuiltin},
      {"plugin:event|unlisten", "orv", true, Access::kBuiltin},
      {"plugin:window|is_visible", "orv", true, Access::kBuiltin},
      {"plugin:window|internal_toggle_maximize", "main", true, Access::kBuiltin},
      {"plugin:app|version", "main", true, Access::kBuiltin},
      // Window work and exiting stay with the back end.
      {"plugin:window|close", "main", true, Access::kRefused},
      {"plugin:window|hide", "orv", true, Access::kRefused},
      {"plugin:window|show", "main", true, Access::kRefused},
      {"plugin:window|set_position", "main", true, Access::kRefused},
      {"plugin:window|set_title", "main", true, Access::kRefused},
      {"plugin:webview|create_webview_window", "main", true, Access::kRefused},
      {"plugin:app|exit", "main", true, Access::kRefused},
      {"plugin:app|app_hide", "main", true, Access::kRefused},
      // Add-on commands are refused although their functions would exist.
      {"plugin:opener|open_url", "main", true, Access::kRefused},
      {"plugin:positioner|move_window", "orv", true, Access::kRefused},
      {"plugin:updater|check", "main", true, Access::kRefused},
      // Exact, case-sensitive names; windows outside the capability get nothing.
      {"plugin:Event|listen", "main", true, Access::kRefused},
      {"plugin:event|listen ", "main", true, Access::kRefused},
      {"plugin:event|listen", "other", true, Access::kRefused},
  };
  // The failure message names the command, the window and the origin of the failing row.
  for (const Case& c : cases) {
    EXPECT_EQ(decide_access(c.command, c.label, c.local), c.want)
        << c.command << " from " << c.label << (c.local ? " (local)" : " (remote)");
  }
}

// Pins the exact refusal text, with the command unaltered.
TEST(Acl, RefusalNamesTheCommandAsSent) {
  EXPECT_EQ(acl_refusal("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

}  // namespace
}  // namespace orv::manifest
