// The clinician's account: signing in and out, deleting the account, and who
// is signed in.
#include <optional>
#include <string>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/session.h"
#include "main/commands/json_read.h"
#include "main/commands/local_visits.h"
#include "main/commands/unicode_trim.h"
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "shell/app.h"

namespace orv {
namespace {

using nlohmann::json;

Error failed(const ApiError& error) {
  return fail(error_code(error));
}

// A stored item the credential store refused: the keyring is locked or gone.
Error keychain_locked() {
  return fail("keychain_locked");
}

Status store_item(const ApiClient& api, SessionItem item, const std::string& value) {
  return api.session_store.credentials().write(kSessionService, session_account(item), value);
}

// Makes the first organisation the active one; a failure is the rejection.
Status activate_first_clinic(const ApiClient& api) {
  auto list = api_json(api, RequestMethod::Get, endpoint::kOrganizationList, RequestBody::empty());
  if (!list) return failed(list.error());
  const json& organizations = list.value();
  if (!organizations.is_array() || organizations.empty()) return fail("no_clinic");
  const json& id = member(organizations.front(), "id");
  if (!id.is_string()) return fail("no_clinic");
  auto set = api_request(api, RequestMethod::Post, endpoint::kSetActiveOrganization,
                         RequestBody::json({{"organizationId", id}}));
  if (!set) return failed(set.error());
  return {};
}

Result<json> sign_in(Ctx& ctx) {
  Desk& desk = ctx.desk();
  const ApiClient& api = *desk.api;
  const json body = {{"email", std::string(trim_unicode_space(ctx.str("email")))},
                     {"password", ctx.str("password")}};
  auto answer = api_json(api, RequestMethod::Post, endpoint::kSignIn, RequestBody::json(body));
  if (!answer) return failed(answer.error());
  const json& token = member(answer.value(), "token");
  if (!token.is_string()) return fail("server_500");

  // Without the token stored the organisation requests would go out
  // unauthenticated and come back looking like a wrong password.
  if (!store_item(api, SessionItem::Token, token.get<std::string>())) return keychain_locked();
  // The user id decides whose visits are sent and wiped; a previous
  // clinician's id must never outlive this sign-in.
  const json& user_id = member(member(answer.value(), "user"), "id");
  const bool user_stored = user_id.is_string()
                               ? store_item(api, SessionItem::User, user_id.get<std::string>()).ok()
                               : api.session_store.credentials()
                                     .erase(kSessionService, session_account(SessionItem::User))
                                     .ok();
  if (!user_stored) {
    clear_session(api.session_store);
    return keychain_locked();
  }

  if (Status clinic = activate_first_clinic(api); !clinic) {
    clear_session(api.session_store);
    return std::move(clinic).take_error();
  }
  ctx.app().emit("session", true);
  start_background_sender(ctx.app(), desk);
  return json(nullptr);
}

Result<json> sign_out(Ctx& ctx) {
  Desk& desk = ctx.desk();
  const ApiClient& api = *desk.api;
  const std::optional<std::string> user = session_get(api, SessionItem::User);
  wipe_user_visits(desk, user);
  // Whatever the service answers, this computer is signed out afterwards.
  (void)api_request(api, RequestMethod::Post, endpoint::kSignOut,
                    RequestBody::json(json::object()));
  clear_session(api.session_store);
  ctx.app().emit("session", false);
  return json(nullptr);
}

Result<json> delete_account(Ctx& ctx) {
  Desk& desk = ctx.desk();
  const ApiClient& api = *desk.api;
  const std::optional<std::string> user = session_get(api, SessionItem::User);
  auto deleted = api_request(api, RequestMethod::Post, endpoint::kDeleteAccount,
                             RequestBody::json(json::object()));
  if (!deleted) return failed(deleted.error());
  clear_session(api.session_store);
  wipe_user_visits(desk, user);
  ctx.app().emit("session", false);
  return json(nullptr);
}

Result<json> me(Ctx& ctx) {
  const ApiClient& api = *ctx.desk().api;
  auto session = api_json(api, RequestMethod::Get, endpoint::kGetSession, RequestBody::empty());
  if (!session) return failed(session.error());
  if (session.value().is_null()) {
    // The service holds no session for this token.
    clear_session(api.session_store);
    return fail("signed_out");
  }
  auto organization =
      api_json(api, RequestMethod::Get, endpoint::kFullOrganization, RequestBody::empty());
  const json& user = member(session.value(), "user");
  return json{{"clinic", organization ? member(organization.value(), "name") : json(nullptr)},
              {"email", member(user, "email")},
              {"name", member(user, "name")}};
}

const CommandFamily kAccountCommands{{
    {"sign_in",
     Runs::kTask,
     Takes::kState,
     {{"email", Arg::kString}, {"password", Arg::kString}},
     sign_in},
    {"sign_out", Runs::kTask, Takes::kState, {}, sign_out},
    {"delete_account", Runs::kTask, Takes::kState, {}, delete_account},
    {"me", Runs::kTask, Takes::kState, {}, me},
}};

}  // namespace
}  // namespace orv
