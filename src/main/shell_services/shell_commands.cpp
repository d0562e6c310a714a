// Commands whose bodies belong to the application shell's services.
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "main/links/open_link.h"
#include "main/recording/finish_recording.h"
#include "main/shell_services/shell_services.h"
#include "shell/clipboard/clipboard_copy.h"
#include "store/expiry.h"
#include "store/visit_store.h"

namespace orv {
namespace {

Result<nlohmann::json> copy_note_command(Ctx& ctx) {
  // A failure from copy_note is passed up unchanged; success answers JSON null.
  if (Status s = copy_note(ctx.str("text")); !s) return std::move(s).take_error();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> open_link_command(Ctx& ctx) {
  // shell_services registers ShellServices on first use, so the opener exists even if the tray
  // step never ran.
  if (Status s = open_link(ctx.str("url"), site_prefix(), *shell_services(ctx.app()).opener); !s)
    return std::move(s).take_error();
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> open_privacy_command(Ctx& ctx) {
  open_privacy(ctx.str("what"), *shell_services(ctx.app()).opener);
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> install_update_command(Ctx& ctx) {
  ShellServices& services = shell_services(ctx.app());
  // The host holds references to Desk and to the stored hooks and lives only for this call.
  DeskUpdateHost host(ctx.desk(), services.hooks);
  return install_update(updater_config_from_build(), host, *services.installer,
                        [] { return restart_application(); });
}

// install_update is the only command here that runs as a task and takes only the state.
const CommandFamily kShellServiceCommands{{
    {"copy_note", Runs::kInline, Takes::kApp, {{"text", Arg::kString}}, copy_note_command},
    {"open_link", Runs::kInline, Takes::kApp, {{"url", Arg::kString}}, open_link_command},
    {"open_privacy", Runs::kInline, Takes::kApp, {{"what", Arg::kString}}, open_privacy_command},
    {"install_update", Runs::kTask, Takes::kState, {}, install_update_command},
}};

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// This static object registers the lambda during static initialisation, so app_startup_parts
// applies it after the default parts.
const StartupExtension kShellServicesAtStart{[](StartupParts& parts) {
  ShellServiceHooks hooks;
  hooks.count_unsent = [](const VisitStore& store) { return list_unsent_visits(store).size(); };
  hooks.purge_expired_except = [](const VisitStore& store,
                                  const std::optional<std::string>& excluded) -> std::uint64_t {
    return purge_expired_visits(
        store, excluded ? std::optional<std::string_view>(*excluded) : std::nullopt);
  };
  // This copies whatever visits_dir holds when the extension runs, which is the default step
  // because extensions run after the defaults.
  hooks.visits_dir = parts.visits_dir;
  hooks.auto_stop = auto_stop_task;
  add_shell_services(parts, std::move(hooks));
}};

}  // namespace
}  // namespace orv
