#include "main/sending/kept_recordings.h"

#include "main/desk.h"
#include "store/file_io.h"
#include "store/recovery.h"

namespace orv {

// Each recording is finished once, so its folder is listed once.
void keep_recording(Desk& desk, const VisitDir& dir) {
  desk.kept_recordings.lock()->push_back(dir);
}

bool seal_kept_recordings(Desk& desk) {
  // Held through the recoveries: two passes (Send again and the background
  // sender) must never repair and seal the same files at once.
  auto kept = desk.kept_recordings.lock();
  std::erase_if(*kept, [](const VisitDir& dir) {
    // No plain recording left: the folder was discarded, or is whole.
    if (!entry_exists(dir.file(kRecordingWav))) return true;
    return recover_visit(dir) || !entry_exists(dir.file(kRecordingWav));
  });
  return !kept->empty();
}

}  // namespace orv
