// Turning plain recording files into a sealed visit: at the end of a
// capture (finalize), and after a crash, a power loss or a failed finalize
// (repair and recover).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/result.h"
#include "store/visit_store.h"

namespace orv {

// Recordings with no more audio than this are not worth keeping: under 16
// whole blocks, about half a second.
inline constexpr std::uint32_t kMinKeptDataBytes = 4095;

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// Seals "recording.wav" as "visit.sealed", the two tracks as "mic.sealed" and
// "call.sealed" when both are exactly as long as the main file, then writes
// "visit.meta" and deletes the plain files. A readable "visit.meta" already
// in the folder is kept, since it may hold ids and an owner that `meta`
// lacks. On failure the plain files are still there.
Status finalize_recording(const VisitDir& dir, const Meta& meta);

// Cuts a plain recording file back to whole blocks and rewrites its header
// to match; returns the audio data length. The file is never created or
// deleted.
Result<std::uint32_t> repair_wav(const std::filesystem::path& path);

// Whether "recording.wav" holds more than kMinKeptDataBytes of audio by its
// size alone: a recording that recovery keeps for the next start.
bool holds_recording_worth_keeping(const VisitDir& dir);

// Repairs and seals an interrupted recording; true when the call leaves a
// complete sealed visit. A recording worth keeping keeps its plain files for
// the next start unless the folder is a complete visit, whatever failed (its
// repair included); the folder is removed only when it holds neither such a
// recording nor anything sealed. Never reports an error.
bool recover_visit(const VisitDir& dir, const SystemClock& now = std::chrono::system_clock::now);

// The scan at start: removes temporary files that a crash left behind and,
// unless the vault is locked, recovers every folder holding "recording.wav".
// True when at least one visit was recovered.
bool recover_interrupted_visits(const VisitStore& store,
                                const SystemClock& now = std::chrono::system_clock::now);

}  // namespace orv
