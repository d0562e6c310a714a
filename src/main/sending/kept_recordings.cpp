#include "main/sending/kept_recordings.h"

#include <algorithm>

#include "main/desk.h"
#include "store/file_io.h"
#include "store/recovery.h"

namespace orv {

void keep_recording(Desk& desk, const VisitDir& dir) {
  auto kept = desk.kept_recordings.lock();
  const bool known = std::any_of(kept->begin(), kept->end(),
                                 [&](const VisitDir& k) { return k.folder == dir.folder; });
  if (!known) kept->push_back(dir);
}

bool seal_kept_recordings(Desk& desk) {
  // Held through the recoveries: two passes (Send again and the background
  // sender) must never repair and seal the same files at once.
  auto kept = desk.kept_recordings.lock();
  std::erase_if(*kept, [](const VisitDir& dir) {
    if (entry_exists(dir.file(kRecordingWav))) (void)recover_visit(dir);
    return is_unsent_visit(dir) || !entry_exists(dir.file(kRecordingWav));
  });
  return !kept->empty();
}

}  // namespace orv
