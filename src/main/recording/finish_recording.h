// Finishing a recording: stopping its capture, letting its registration
// end, sealing the visit and, when asked, sending it at once; and the
// automatic stop at the recording limit.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"
#include "main/current_recording.h"
#include "main/sending/kept_recordings.h"
#include "store/visit_store.h"

namespace orv {

class App;
struct Desk;

// A finish that failed with nothing left to send.
inline constexpr char kRecordAgain[] =
    "The recording couldn't be saved. Please record the visit again.";

VisitDir visit_dir_of(const CurrentRecording& recording);

// The record has already been taken out of Desk. The appointment id after a
// send, the empty text without one, else a code or a sentence.
Result<std::string> finish_recording(Desk& desk, App& app, CurrentRecording recording,
                                     bool send_now);

// Finishes with an immediate send and tells the windows how it ended: "sent"
// with the appointment id, or "send-failed" with the failure text (nothing
// for "busy").
void auto_stop_task(App& app, CurrentRecording recording);

}  // namespace orv
