/*
 * Deletes visit folders in two sweeps: purge_expired_visits removes visits whose consent is older
 * than kVisitLifetime, plus empty or unlistable folders, and wipe_user_visits removes unsent
 * visits by owner. Both read each visit's meta first and delete with remove_tree, whose failures
 * are ignored.
 */
#include "store/expiry.h"

#include <filesystem>
#include <system_error>

namespace orv {
namespace fs = std::filesystem;

namespace {

enum class Listing { kEmpty, kHasEntries, kUnlistable };

Listing list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return Listing::kUnlistable;
  return it == fs::directory_iterator() ? Listing::kEmpty : Listing::kHasEntries;
}

bool recently_started(const VisitDir& dir, std::chrono::system_clock::time_point now) {
  const auto started = visit_id_start(dir.id());
  return started && now - *started < kEmptyFolderGrace;
}

}  // namespace

std::size_t purge_expired_visits(const VisitStore& store, std::optional<std::string_view> excluded,
                                 const SystemClock& now) {
  if (store.vault_locked) return 0;
  const auto at = now();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  const bool clock_sane = seconds >= 0;
  // Consent at or after the cutoff stays. With the clock at 1,000,000 seconds the cutoff is
  // 740,800, so 740,799 expires and 740,800 does not. Below 259,200 seconds the cutoff is 0 and
  // nothing expires.
  const std::uint64_t cutoff = seconds > kVisitLifetime.count()
                                   ? static_cast<std::uint64_t>(seconds - kVisitLifetime.count())
                                   : 0;

  std::size_t count = 0;
  for (const auto& dir : list_visit_dirs(store)) {
    if (excluded && dir.id() == *excluded) continue;
    const auto meta = read_meta(dir, dir.file(kVisitMeta));
    const bool expired = meta && meta->consent_at && clock_sane && *meta->consent_at < cutoff;
    if (expired) {
      remove_tree(dir.folder);
      ++count;
      continue;
    }
    // A visit that has not expired is kept if its folder has entries, or if it is empty and its id
    // says it began under ten minutes ago. Otherwise it is removed, unlistable folders included,
    // and not counted.
    const Listing listing = list_folder(dir.folder);
    if (listing == Listing::kHasEntries) continue;
    if (listing == Listing::kEmpty && recently_started(dir, at)) continue;
    remove_tree(dir.folder);
  }
  return count;
}

void wipe_user_visits(const VisitStore& store, const std::optional<std::string>& user) {
  for (const auto& dir : list_unsent_visits(store)) {
    const auto meta = read_meta(dir, dir.file(kVisitMeta));
    if (!meta) continue;
    const bool remove = !meta->owner || (user && *meta->owner == *user);
    if (remove) remove_tree(dir.folder);
  }
}

}  // namespace orv
