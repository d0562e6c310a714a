#include "main/commands/local_visits.h"

#include "main/desk.h"
#include "store/expiry.h"
#include "store/file_io.h"
#include "store/visit_store.h"

namespace orv {

void discard_current_recording(Desk& desk) {
  auto slot = desk.current_recording.lock();
  if (!slot->has_value()) return;
  CurrentRecording recording = std::move(**slot);
  slot->reset();
  // The capture thread never takes a lock of Desk, so stopping it here,
  // under the recording lock, cannot deadlock.
  stop_recording_thread(recording);
  remove_tree(desk.store->visits_dir / recording.visit_id);
}

void wipe_user_visits(Desk& desk, const std::optional<std::string>& user) {
  discard_current_recording(desk);
  orv::wipe_user_visits(*desk.store, user);
}

}  // namespace orv
