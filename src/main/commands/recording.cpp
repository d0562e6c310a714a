// Visits on this computer: throwing one away, claiming one recorded before
// anyone was known, and the microphone check of the Settings page.
#include <optional>
#include <string>

#include "api/client.h"
#include "api/session.h"
#include "main/commands/local_visits.h"
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "main/runtime.h"
#include "main/sending/send_waiting.h"
#include "platform/audio.h"
#include "rec/mic_check.h"
#include "shell/app.h"
#include "store/file_io.h"
#include "store/visit_store.h"

namespace orv {
namespace {

using nlohmann::json;

bool is_current_recording(Desk& desk, const std::filesystem::path& folder) {
  auto slot = desk.current_recording.lock();
  return slot->has_value() && (*slot)->visit_folder == folder;
}

Result<json> discard(Ctx& ctx) {
  Desk& desk = ctx.desk();
  const std::optional<std::string> id = ctx.opt("id");
  if (!id) {
    discard_current_recording(desk);
    return json(nullptr);
  }
  // The folder being recorded is thrown away only through its own path
  // (no id), which stops the capture first.
  std::optional<VisitDir> dir = find_visit_dir(*desk.store, *id);
  if (dir && !is_current_recording(desk, dir->folder)) remove_tree(dir->folder);
  return json(nullptr);
}

// Resolves with the appointment id of the visit sent last; each send raises
// its own "sending" and "visits", and the command no "sent" of its own.
Result<json> send_unsent(Ctx& ctx) {
  Result<std::string> sent = send_waiting_visits(ctx.desk(), ctx.app());
  if (!sent) return std::move(sent).take_error();
  return json(sent.value());
}

Result<json> claim_visit(Ctx& ctx) {
  Desk& desk = ctx.desk();
  ApiResult<std::string> user = get_session(*desk.api);
  if (!user) return fail(error_code(user.error()));
  std::optional<VisitDir> dir = find_visit_dir(*desk.store, ctx.str("id"));
  if (!dir) return fail("nothing_unsent");
  std::optional<Meta> meta = read_meta(*dir, dir->file(kVisitMeta));
  if (!meta) return fail("unreadable");
  // An owner is never replaced: a visit of another clinician stays theirs.
  if (meta->owner) return json(nullptr);
  meta->owner = user.value();
  // The store replaces the file whole, so a failed write keeps the old record.
  if (!write_meta(*dir, *meta)) return fail("unreadable");
  return json(nullptr);
}

Result<json> mic_check_start(Ctx& ctx) {
  Desk& desk = ctx.desk();
  desk.mic_check.lock()->reset();
  if (desk.current_recording.lock()->has_value()) return json(nullptr);
  SimulatedMicrophones simulated = *desk.simulated_devices.lock();
  std::future<Result<MicCheck>> started =
      Runtime::get().blocking([name = ctx.opt("name"), simulated = std::move(simulated)] {
        return start_mic_check_thread(audio::system_audio(), name, simulated);
      });
  std::optional<Result<MicCheck>> outcome;
  try {
    outcome.emplace(started.get());
  } catch (...) {
    return fail(kCheckCouldNotStart);
  }
  if (!outcome->ok()) return fail(outcome->error());
  auto check = std::make_shared<MicCheck>(std::move(outcome->value()));
  // A check stored meanwhile by an overlapping start is dropped, which stops
  // its meter: the one stored last wins.
  *desk.mic_check.lock() = std::move(check);
  return json(nullptr);
}

Result<json> mic_check_level_command(Ctx& ctx) {
  auto slot = ctx.desk().mic_check.lock();
  return level_json(*slot ? (*slot)->level() : 0.0f);
}

// Dropping the check tells its meter to stop; nothing waits for it.
Result<json> mic_check_stop_command(Ctx& ctx) {
  ctx.desk().mic_check.lock()->reset();
  return json(nullptr);
}

const CommandFamily kRecordingCommands{{
    {"discard", Runs::kInline, Takes::kState, {{"id", Arg::kOptionalString}}, discard},
    {"send_unsent", Runs::kTask, Takes::kState, {}, send_unsent},
    {"claim_visit", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, claim_visit},
    {"mic_check_start",
     Runs::kTask,
     Takes::kState,
     {{"name", Arg::kOptionalString}},
     mic_check_start},
    {"mic_check_level", Runs::kInline, Takes::kState, {}, mic_check_level_command},
    {"mic_check_stop", Runs::kInline, Takes::kState, {}, mic_check_stop_command},
}};

}  // namespace
}  // namespace orv
