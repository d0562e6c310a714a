#include "main/commands/local_visits.h"

#include "main/current_recording.h"
#include "main/desk.h"
#include "main/sending/sender.h"
#include "store/expiry.h"
#include "store/file_io.h"
#include "store/visit_store.h"

namespace orv {

void discard_current_recording(Desk& desk) {
  auto slot = desk.current_recording.lock();
  if (!slot->has_value()) return;
  CurrentRecording recording = std::move(**slot);
  slot->reset();
  // Still under the recording lock: the capture never takes a lock of Desk,
  // so the join cannot deadlock. How the capture ended does not matter to a
  // recording that is thrown away.
  (void)stop_recording_thread(recording);
  remove_tree(recording.visit_folder);
}

void wipe_user_visits(Desk& desk, const std::optional<std::string>& user) {
  discard_current_recording(desk);
  orv::wipe_user_visits(*desk.store, user);
}

void start_background_sender(App& app, Desk&) {
  start_sender(app);
}

}  // namespace orv
