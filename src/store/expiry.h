// Deleting visits that are not sent: 72 hours after their consent time, and
// a signed-out clinician's own (and unowned) visits.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "store/recovery.h"
#include "store/visit_store.h"

namespace orv {

inline constexpr std::chrono::seconds kVisitLifetime{259200};
// An empty folder this young may be a recording that is just starting.
inline constexpr std::chrono::seconds kEmptyFolderGrace{600};

// Removes expired visits and empty folders, never the folder named
// `excluded`; returns the number of expired visits removed (attempted).
// Does nothing while the vault is locked.
std::size_t purge_expired_visits(const VisitStore& store, std::optional<std::string_view> excluded,
                                 const SystemClock& now = std::chrono::system_clock::now);

// Removes the unsent visits owned by `user`, and the unowned ones. With no
// user, only the unowned ones. Unreadable visits and other users' stay.
// Stopping and deleting a running recording is the caller's part.
void wipe_user_visits(const VisitStore& store, const std::optional<std::string>& user);

}  // namespace orv
