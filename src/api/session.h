// The signed-in session lives only in the credential store: the bearer token
// and the user's id, under the service "orvelline.session". Nothing of it is
// cached, so an item removed elsewhere takes effect with the next request.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "api/error.h"
#include "base/events.h"
#include "base/result.h"
#include "platform/credentials.h"

namespace orv {

struct ApiClient;

enum class SessionItem { Token, User };

inline constexpr char kSessionService[] = "orvelline.session";

// The account name of an item: "token" or "user".
const char* session_account(SessionItem item);

class SessionStore {
 public:
  explicit SessionStore(std::shared_ptr<CredentialStore> store) : store_(std::move(store)) {}
  CredentialStore& credentials() const { return *store_; }

 private:
  std::shared_ptr<CredentialStore> store_;
};

// The item's value; every failure (missing, locked, unreadable) reads as absent.
std::optional<std::string> session_get(const SessionStore& store, SessionItem item);
std::optional<std::string> session_get(const ApiClient& api, SessionItem item);

// Stores the value, or deletes the item when given none. Failures (a value
// over the limit, a locked keyring) leave the store as it was, unreported.
void session_set(const SessionStore& store, SessionItem item,
                 const std::optional<std::string>& value);

// Deletes the token and then the user, each with its own call.
void clear_session(const SessionStore& store);

// Tells every window that the session has ended ("session" with false).
void notify_session_ended(EventSink& events);

// The signed-in user's id: the stored "user" item, else asked of the service
// (and then stored). An answer without a string "user"."id" is SignedOut.
// Blocks on the network when the item is missing.
ApiResult<std::string> get_session(const ApiClient& api);

}  // namespace orv
