// The `session` command: one object from which a window decides what to show.
// It changes nothing. Each lock of Desk is taken alone, only to copy one
// value; the credential store and the disk are read outside every lock.
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.h"
#include "api/session.h"
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "store/visit_store.h"

namespace orv {
namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

std::optional<std::string> update_version(Desk& desk) {
  auto update = desk.available_update.lock();
  if (!update->has_value()) return std::nullopt;
  return (*update)->version;
}

Result<json> session(Ctx& ctx) {
  Desk& desk = ctx.desk();
  const VisitStore& store = *desk.store;
  const std::optional<std::string> user = session_get(*desk.api, SessionItem::User);
  json waiting = unsent_visit_summary(list_unsent_visits(store), user);
  if (!waiting.is_array()) waiting = json::array();

  json snapshot = json::object();
  snapshot["signedIn"] = session_get(*desk.api, SessionItem::Token).has_value();
  snapshot["unsent"] = !waiting.empty();
  snapshot["waiting"] = std::move(waiting);
  snapshot["recording"] = desk.current_recording.lock()->has_value();
  snapshot["sending"] = desk.uploading.load();
  snapshot["recovered"] = desk.recovered_at_start;
  snapshot["expired"] = desk.expired_count.load();
  snapshot["locked"] = store.vault_locked;
  snapshot["unreadable"] = static_cast<std::uint64_t>(count_unreadable_visits(store));
  snapshot["lastSent"] = text_or_null(*desk.last_sent.lock());
  const std::optional<bool> encrypted = *desk.disk_encryption.lock();
  snapshot["diskEncrypted"] = encrypted ? json(*encrypted) : json(nullptr);
  snapshot["update"] = text_or_null(update_version(desk));
  return snapshot;
}

const CommandFamily kSnapshotCommands{{
    {"session", Runs::kInline, Takes::kState, {}, session},
}};

}  // namespace
}  // namespace orv
