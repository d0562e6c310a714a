/*
 * Keeps each visit in its own 0700 folder under the store's visits folder. A folder is named by an
 * id made from the start time in milliseconds plus 8 random hex characters, so name order is time
 * order. Metadata is turned into JSON, sealed under the store's vault key and written atomically.
 * Reading reverses those steps, and any failure counts as "no record". A visit's state is judged
 * only by which files its folder holds and whether its meta opens. The listing, unsent, unreadable
 * and summary functions all build on list_visit_dirs and read_meta.
 */
#include "store/visit_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

namespace orv {
namespace fs = std::filesystem;

namespace {

// The name passed in decides whether the visit's meta or the recording's meta is written. Both are
// sealed the same way.
Status write_meta_file(const VisitDir& dir, const char* name, const Meta& meta) {
  const std::string text = meta_to_json(meta);
  const Bytes sealed = seal(
      dir.vault_key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return write_sealed_file(dir.file(name), sealed).status();
}

// Accepts 1 to 32 ASCII letters, digits or '-'. With no '.', '/' or '\\' allowed, an id can never
// name a path outside the visits folder.
bool valid_visit_id(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// mkdir that keeps an existing folder, and tightens a folder it creates
// whatever the umask says.
Status make_private_dir(const fs::path& path) {
  // Passing 0700 to mkdir gives the new folder no group or other access, whatever the umask
  // allows.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  // EEXIST is accepted only when the entry is a folder. An existing file of that name is still an
  // error.
  if (errno == EEXIST && is_folder(path)) return {};
  return IoStatus::from_errno(errno, "create", path).status();
}

// Dumping with the replace handler turns invalid UTF-8 into U+FFFD, and parsing gives back a valid
// std::string. Without this, a later dump of the summary would throw on such bytes.
std::string valid_utf8(const std::string& text) {
  return nlohmann::json::parse(
             nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(valid_utf8(*text)) : nlohmann::json(nullptr);
}

}  // namespace

VisitStore open_visit_store(fs::path visits_dir, CredentialStore& credentials) {
  const VaultKeyState key = load_vault_key(credentials);
  return VisitStore{std::move(visits_dir), key.key, key.locked};
}

// Negative times are clamped to 0, and the count is zero-padded to 15 digits. For example,
// 1765432109876 gives "001765432109876-" plus 8 hex characters, 24 characters in all.
std::string make_visit_id(std::chrono::system_clock::time_point started) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(started.time_since_epoch()).count();
  char digits[32];
  std::snprintf(digits, sizeof digits, "%015lld",
                static_cast<long long>(std::max<std::int64_t>(ms, 0)));
  return std::string(digits) + "-" + random_hex().substr(0, 8);
}

std::optional<std::chrono::system_clock::time_point> visit_id_start(std::string_view id) {
  // 24 characters are 15 digits, '-' and 8 hex characters.
  if (id.size() != 24 || id[15] != '-') return std::nullopt;
  std::int64_t ms = 0;
  // from_chars must consume all 15 characters, so a stray letter, as in "00176543210987x", fails.
  const auto [end, ec] = std::from_chars(id.data(), id.data() + 15, ms);
  if (ec != std::errc() || end != id.data() + 15) return std::nullopt;
  for (char c : id.substr(16)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

Result<VisitDir> create_visit_dir(const VisitStore& store, std::string_view id) {
  if (!valid_visit_id(id)) return fail("bad_id");
  // Each missing folder on the path is created with 0700. The root and folders that already exist
  // are left as they are.
  if (!is_folder(store.visits_dir)) {
    // The parents are the app's own data folders; they get the same mode.
    fs::path partial;
    for (const auto& part : store.visits_dir) {
      partial /= part;
      if (partial == partial.root_path() || is_folder(partial)) continue;
      if (auto made = make_private_dir(partial); !made) return std::move(made).take_error();
    }
  }
  const fs::path folder = store.visits_dir / std::string(id);
  // Plain mkdir fails on an existing folder, so create_visit_dir never hands out an existing visit
  // again.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    return IoStatus::from_errno(errno, "create", folder).status().take_error();
  }
  // The visits folder is synced after the new entry is made.
  sync_folder(store.visits_dir);
  return VisitDir{folder, store.vault_key};
}

Status write_meta(const VisitDir& dir, const Meta& meta) {
  return write_meta_file(dir, kVisitMeta, meta);
}

Status write_recording_meta(const VisitDir& dir, const Meta& meta) {
  return write_meta_file(dir, kRecordingMeta, meta);
}

// A missing or unreadable file, a failed unseal (wrong key or damage) and unparsable JSON all give
// nullopt.
std::optional<Meta> read_meta(const VisitDir& dir, const fs::path& file) {
  auto sealed = read_file(file);
  if (!sealed.ok()) return std::nullopt;
  auto plain = unseal(dir.vault_key, *sealed);
  if (!plain) return std::nullopt;
  return parse_meta_json(
      std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
}

// Either sealed file is enough to count the visit as sealed, even if its meta cannot be opened.
bool is_sealed_visit(const fs::path& folder) {
  return entry_exists(folder / kVisitSealed) || entry_exists(folder / kVisitMeta);
}

// Unsent means the sealed visit exists and its meta opens under this folder's key.
bool is_unsent_visit(const VisitDir& dir) {
  if (!entry_exists(dir.file(kVisitSealed))) return false;
  return read_meta(dir, dir.file(kVisitMeta)).has_value();
}

std::vector<VisitDir> list_visit_dirs(const VisitStore& store) {
  std::vector<std::string> names = folder_entry_names(store.visits_dir);
  std::erase_if(names,
                [&](const std::string& name) { return !is_folder(store.visits_dir / name); });
  std::sort(names.begin(), names.end());
  std::vector<VisitDir> dirs;
  dirs.reserve(names.size());
  for (auto& name : names) dirs.push_back(VisitDir{store.visits_dir / name, store.vault_key});
  return dirs;
}

std::optional<VisitDir> find_visit_dir(const VisitStore& store, std::string_view id) {
  // The id is checked before it is joined onto the path, so "..", "a/b" and the like never reach
  // the file system.
  if (!valid_visit_id(id)) return std::nullopt;
  const fs::path folder = store.visits_dir / std::string(id);
  if (!is_folder(folder)) return std::nullopt;
  return VisitDir{folder, store.vault_key};
}

std::vector<VisitDir> list_unsent_visits(const VisitStore& store) {
  auto dirs = list_visit_dirs(store);
  std::erase_if(dirs, [](const VisitDir& dir) { return !is_unsent_visit(dir); });
  return dirs;
}

std::size_t count_unreadable_visits(const VisitStore& store) {
  std::size_t count = 0;
  for (const auto& dir : list_visit_dirs(store)) {
    // A folder that still holds its plain recording is being sealed right
    // now, or waits for the recovery at the next start: nothing is lost yet.
    if (entry_exists(dir.file(kRecordingWav))) continue;
    // Counts folders that are sealed but whose meta does not open, such as meta-only folders,
    // damaged meta or meta under another key.
    if (is_sealed_visit(dir.folder) && !is_unsent_visit(dir)) ++count;
  }
  return count;
}

void remove_visit_dir(const VisitDir& dir) {
  remove_tree(dir.folder);
}

nlohmann::json unsent_visit_summary(const std::vector<VisitDir>& visits,
                                    const std::optional<std::string>& user) {
  auto summary = nlohmann::json::array();
  for (const auto& dir : visits) {
    const auto meta = read_meta(dir, dir.file(kVisitMeta));
    // A visit without readable meta is left out rather than shown with empty fields.
    if (!meta) continue;
    summary.push_back({
        {"id", valid_utf8(dir.id())},
        {"name", text_or_null(meta->patient_name)},
        {"at", meta->consent_at ? nlohmann::json(*meta->consent_at) : nlohmann::json(nullptr)},
        {"theirs", meta->owner.has_value() && (!user || *meta->owner != *user)},
        {"unowned", !meta->owner.has_value()},
    });
  }
  return summary;
}

}  // namespace orv
