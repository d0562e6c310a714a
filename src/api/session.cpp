/*
 * Keeps the signed-in session as two credential-store items under one service name, with
 * session_account choosing each item's account name. get_session answers from the stored user item
 * when there is one, and asks the service only when it is absent; it stores the id it gets so that
 * later calls skip the network. Every read and write goes to the store directly.
 */
#include "api/session.h"

#include "api/client.h"
#include "api/endpoints.h"

namespace orv {

const char* session_account(SessionItem item) {
  return item == SessionItem::Token ? "token" : "user";
}

std::optional<std::string> session_get(const SessionStore& store, SessionItem item) {
  auto value = store.credentials().read(kSessionService, session_account(item));
  if (!value.ok()) return std::nullopt;
  return std::move(value).value();
}

std::optional<std::string> session_get(const ApiClient& api, SessionItem item) {
  return session_get(api.session_store, item);
}

void session_set(const SessionStore& store, SessionItem item,
                 const std::optional<std::string>& value) {
  // The results of write and erase are discarded, so a caller cannot tell whether the item
  // changed.
  if (value) {
    (void)store.credentials().write(kSessionService, session_account(item), *value);
  } else {
    (void)store.credentials().erase(kSessionService, session_account(item));
  }
}

void clear_session(const SessionStore& store) {
  session_set(store, SessionItem::Token, std::nullopt);
  session_set(store, SessionItem::User, std::nullopt);
}

void notify_session_ended(EventSink& events) {
  events.emit("session", false);
}

ApiResult<std::string> get_session(const ApiClient& api) {
  // A stored id is returned without any request, so it is never checked against the service.
  if (auto user = session_get(api, SessionItem::User)) return *user;
  auto answer = api_json(api, RequestMethod::Get, endpoint::kGetSession, RequestBody::empty());
  if (!answer) return answer.error();
  const auto& session = answer.value();
  // Every unexpected shape (not an object, a missing or non-object "user", a non-string "id") is
  // reported as signed_out rather than as a server error. An unparsable body, which api_json turns
  // into a null value, also ends here.
  if (!session.is_object()) return ApiError::signed_out();
  auto user = session.find("user");
  if (user == session.end() || !user->is_object()) return ApiError::signed_out();
  auto id = user->find("id");
  if (id == user->end() || !id->is_string()) return ApiError::signed_out();
  std::string user_id = id->get<std::string>();
  // If storing fails, the id is still returned, and the next call asks the service again.
  session_set(api.session_store, SessionItem::User, user_id);
  return user_id;
}

}  // namespace orv
