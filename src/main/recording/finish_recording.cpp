#include "main/recording/finish_recording.h"

#include <chrono>
#include <optional>

#include "api/error.h"
#include "main/desk.h"
#include "main/recording/visit_meta.h"
#include "main/sending/send_visit.h"
#include "main/sending/sender.h"
#include "shell/app.h"
#include "store/recovery.h"
#include "store/visit_store.h"

namespace orv {
namespace {

Meta default_meta() {
  Meta meta;
  meta.consent = "verbal";
  meta.consent_at = unix_seconds(std::chrono::system_clock::now());
  return meta;
}

void await_parked_registration(Desk& desk) {
  std::optional<RegistrationTask> parked;
  {
    auto slot = desk.registration_task.lock();
    parked = std::move(*slot);
    slot->reset();
  }
  // Its ids go into "recording.meta", which is sealed next.
  if (parked && parked->valid()) parked->wait();
}

}  // namespace

VisitDir visit_dir_of(const CurrentRecording& recording) {
  return VisitDir{recording.visit_folder, recording.vault_key};
}

Status stop_recording_thread(CurrentRecording& recording) {
  recording.stop_sender.send();
  Status outcome = recording.capture_thread.join();
  recording.stop_sender = StopSender();
  recording.stats.reset();
  recording.preferred_device.reset();
  return outcome;
}

Result<std::string> finish_recording(Desk& desk, App& app, CurrentRecording recording,
                                     bool send_now) {
  app.emit("recording", false);
  const Status captured = stop_recording_thread(recording);
  await_parked_registration(desk);

  const VisitDir dir = visit_dir_of(recording);
  const Meta meta = read_meta(dir, dir.file(kRecordingMeta)).value_or(default_meta());
  if (!finalize_recording(dir, meta).ok() && !recover_visit(dir)) {
    // Recording the visit again would give the service two of it, whatever
    // ended the capture. The kept one is sealed and sent by the next send,
    // and the background sender keeps trying until there is room.
    if (holds_recording_worth_keeping(dir)) {
      keep_recording(desk, dir);
      start_sender(app);
      return fail(kKeptForNextStart);
    }
    return fail(captured.ok() ? kRecordAgain : captured.error());
  }
  if (!send_now) return std::string();

  Result<std::string> sent = send_visit(desk, app, dir);
  if (!sent.ok() && retryable(sent.error())) start_sender(app);
  return sent;
}

void auto_stop_task(App& app, CurrentRecording recording) {
  app.emit("auto-stopped", nullptr);
  Desk& desk = app.state().get<Desk>();
  Result<std::string> finished = finish_recording(desk, app, std::move(recording), true);
  if (finished.ok()) {
    app.emit("sent", finished.value());
  } else if (finished.error() != "busy") {
    // The windows show the sending steps until told how the finish ended.
    // "busy" raises nothing, as for the background sender: another upload
    // runs, and once nothing sends the windows find this visit waiting.
    app.emit("send-failed", finished.error());
  }
}

}  // namespace orv
