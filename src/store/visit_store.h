// The visits folder: one sub-folder per visit not yet sent, named by its
// visit id, holding plain recording files while a capture runs and sealed
// files afterwards. The store takes no lock; keeping two writers off one
// folder is the callers' business.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/credentials.h"
#include "store/meta.h"
#include "store/vault.h"

namespace orv {

// File names inside a visit folder.
inline constexpr char kRecordingWav[] = "recording.wav";
inline constexpr char kRecordingMicWav[] = "recording-mic.wav";
inline constexpr char kRecordingCallWav[] = "recording-call.wav";
inline constexpr char kRecordingMeta[] = "recording.meta";
inline constexpr char kVisitSealed[] = "visit.sealed";
inline constexpr char kMicSealed[] = "mic.sealed";
inline constexpr char kCallSealed[] = "call.sealed";
inline constexpr char kVisitMeta[] = "visit.meta";

struct VisitStore {
  std::filesystem::path visits_dir;
  VaultKey vault_key{};
  bool vault_locked = false;
};

// One visit folder and the key of everything sealed in it. A plain value,
// made fresh for each operation.
struct VisitDir {
  std::filesystem::path folder;
  VaultKey vault_key{};

  std::string id() const { return folder.filename().string(); }
  std::filesystem::path file(const char* name) const { return folder / name; }
};

// The store of a run: the visits folder and the key read (or created, or
// held in memory) through `credentials`.
VisitStore open_visit_store(std::filesystem::path visits_dir, CredentialStore& credentials);

// Visit ids: the start time in Unix milliseconds as 15 digits, "-", and 8
// random lowercase hexadecimal characters, so names sort oldest first.
std::string make_visit_id(std::chrono::system_clock::time_point started);
// The start time of a visit id, or nullopt for a name of another form.
std::optional<std::chrono::system_clock::time_point> visit_id_start(std::string_view id);

// Creates the visits folder when missing and the visit's own folder, both
// 0700: they hold patient audio.
Result<VisitDir> create_visit_dir(const VisitStore& store, std::string_view id);

// Sealed metadata files. The write replaces the file whole.
Status write_meta(const VisitDir& dir, const Meta& meta);
Status write_recording_meta(const VisitDir& dir, const Meta& meta);
// nullopt for a missing, unreadable, foreign or malformed file alike.
std::optional<Meta> read_meta(const VisitDir& dir, const std::filesystem::path& file);

// "visit.sealed" or "visit.meta" is present (either is enough).
bool is_sealed_visit(const std::filesystem::path& folder);
// "visit.sealed" is present and "visit.meta" reads.
bool is_unsent_visit(const VisitDir& dir);

// Sub-folders of the visits folder (symbolic links followed), in byte order
// of their names; empty when the folder is missing or cannot be listed.
std::vector<VisitDir> list_visit_dirs(const VisitStore& store);
// The folder of a visit id of 1 to 32 letters, digits and "-" that exists.
std::optional<VisitDir> find_visit_dir(const VisitStore& store, std::string_view id);
std::vector<VisitDir> list_unsent_visits(const VisitStore& store);
// Folders that hold sealed files but are not unsent visits: sealed under
// another key, or missing or damaged "visit.sealed" or "visit.meta". A folder
// that still holds "recording.wav" is not counted: it is being sealed, or
// waits for recovery.
std::size_t count_unreadable_visits(const VisitStore& store);

// Removes a visit folder with everything in it; failures are ignored (the
// next purge looks at the folder again).
void remove_visit_dir(const VisitDir& dir);

// One object per visit whose "visit.meta" reads: "id", "name", "at",
// "theirs" (owned by someone other than `user`), "unowned".
nlohmann::json unsent_visit_summary(const std::vector<VisitDir>& visits,
                                    const std::optional<std::string>& user);

}  // namespace orv
