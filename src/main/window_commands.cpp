// Commands of the quit flow and the windows.
#include "main/dispatch/command.h"
#include "main/quit.h"

namespace orv {
namespace {

Result<nlohmann::json> quit_now_command(Ctx& ctx) {
  quit_now(ctx.app());
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> open_main(Ctx& ctx) {
  show_main_window(ctx.app());
  return nlohmann::json(nullptr);
}

// Lets end-to-end tests mark a point in a run; the line goes nowhere.
Result<nlohmann::json> e2e_log(Ctx&) {
  return nlohmann::json(nullptr);
}

const CommandFamily kWindowCommands{{
    {"quit_now", Runs::kInline, Takes::kState, {}, quit_now_command},
    {"open_main", Runs::kInline, Takes::kApp, {}, open_main},
    {"e2e_log", Runs::kInline, Takes::kApp, {{"line", Arg::kString}}, e2e_log},
}};

}  // namespace
}  // namespace orv
