#include "main/commands/local_visits.h"

#include "main/desk.h"
#include "store/expiry.h"
#include "store/file_io.h"
#include "store/visit_store.h"

namespace orv {

void discard_current_recording(Desk& desk) {
  auto slot = desk.current_recording.lock();
  if (!slot->has_value()) return;
  const CurrentRecording recording = std::move(**slot);
  slot->reset();
  // The record carries no capture thread yet; once it does, the thread is
  // stopped and joined here, still under the recording lock (the capture
  // never takes a lock of Desk, so this cannot deadlock).
  remove_tree(desk.store->visits_dir / recording.visit_id);
}

void wipe_user_visits(Desk& desk, const std::optional<std::string>& user) {
  discard_current_recording(desk);
  orv::wipe_user_visits(*desk.store, user);
}

void start_background_sender(App&, Desk&) {
  // The background sender is not part of this build yet; sign-in starts it
  // through this call once it is.
}

}  // namespace orv
