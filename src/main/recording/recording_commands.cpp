// The commands of a visit being recorded: starting and stopping it, and the
// live statistics and controls that the windows poll.
#include <optional>
#include <string>

#include "main/current_recording.h"
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "main/recording/finish_recording.h"
#include "main/recording/live_stats.h"
#include "main/recording/start_recording.h"
#include "main/sending/sender.h"
#include "main/setup.h"
#include "platform/audio.h"

namespace orv {
namespace {

using nlohmann::json;

// Copies the decoded arguments into StartArgs; the table below declares consent as a plain string
// and the rest as optional. The capture uses the system audio.
Result<json> start_recording_command(Ctx& ctx) {
  StartArgs args;
  args.video = ctx.flag("video");
  args.consent = ctx.str("consent");
  args.template_id = ctx.opt("template");
  args.mic = ctx.opt("mic");
  args.patient_id = ctx.opt("patientId");
  args.patient_name = ctx.opt("patientName");
  return start_recording(ctx.desk(), ctx.app(), args, audio::system_audio());
}

Result<json> stop_recording_command(Ctx& ctx) {
  Desk& desk = ctx.desk();
  // The record is moved out and the slot cleared under one lock, so two stops cannot finish the
  // same recording; the second finds nothing and gets "not_recording".
  std::optional<CurrentRecording> taken;
  {
    auto slot = desk.current_recording.lock();
    taken = std::move(*slot);
    slot->reset();
  }
  if (!taken) return fail("not_recording");
  // Runs after the lock is released: it joins the capture thread and may send, and holding the
  // lock would block rec_stats and the other polled commands for that long.
  Result<std::string> finished =
      finish_recording(desk, ctx.app(), std::move(*taken), ctx.flag("sendNow"));
  if (!finished.ok()) return std::move(finished).take_error();
  // The appointment id after a send, or the empty text when sendNow is false.
  return json(finished.value());
}

Result<json> rec_stats_command(Ctx& ctx) {
  return rec_stats(ctx.desk());
}

Result<json> set_mic_command(Ctx& ctx) {
  set_mic(ctx.desk(), ctx.opt("name"));
  // A missing name clears the preference; while idle the call changes nothing and still answers
  // null.
  return json(nullptr);
}

Result<json> resume_capture_command(Ctx& ctx) {
  resume_capture(ctx.desk());
  return json(nullptr);
}

// Start and stop wait on threads, files and the service, so they run as tasks; the polled commands
// run inline and hold only the recording lock.
const CommandFamily kRecordingRoad{{
    {"start_recording",
     Runs::kTask,
     Takes::kState,
     {{"video", Arg::kBool},
      {"consent", Arg::kString},
      {"template", Arg::kOptionalString},
      {"mic", Arg::kOptionalString},
      {"patientId", Arg::kOptionalString},
      {"patientName", Arg::kOptionalString}},
     start_recording_command},
    {"stop_recording",
     Runs::kTask,
     Takes::kState,
     {{"sendNow", Arg::kBool}},
     stop_recording_command},
    {"rec_stats", Runs::kInline, Takes::kState, {}, rec_stats_command},
    {"set_mic", Runs::kInline, Takes::kState, {{"name", Arg::kOptionalString}}, set_mic_command},
    {"resume_capture", Runs::kInline, Takes::kState, {}, resume_capture_command},
}};

// Unsent visits found at start go to the background sender.
const StartupExtension kSenderAtStart{
    [](StartupParts& parts) { parts.start_sender = start_sender; }};

}  // namespace
}  // namespace orv
