// The session in the real Secret Service: the token a request carries is read
// from the keyring each time, and a 401 removes both items there.
#include <gtest/gtest.h>

#include "api/client.h"
#include "api/endpoints.h"
#include "support/standin.h"

namespace orv {
namespace {

TEST(SessionInKeyring, SignInRequestsAndSessionLoss) {
  test::StandIn service;
  std::shared_ptr<CredentialStore> keyring = make_system_credential_store();
  int lost = 0;
  auto api = make_api_client(keyring, service.url(), [&] { ++lost; });

  auto answer = api_json(api, RequestMethod::Post, endpoint::kSignIn,
                         RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                            {"password", test::StandIn::kDemoPassword}}));
  ASSERT_TRUE(answer.ok());
  const std::string token = answer->at("token");
  session_set(api.session_store, SessionItem::Token, token);
  session_set(api.session_store, SessionItem::User, answer->at("user").at("id").get<std::string>());
  EXPECT_EQ(keyring->read(kSessionService, "token").value(), token);

  auto templates = api_json(api, RequestMethod::Get, endpoint::kTemplates, RequestBody::empty());
  ASSERT_TRUE(templates.ok()) << templates.code();
  EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer " + token);
  EXPECT_EQ(get_session(api).value(), "user-demo");

  // Another program replaced the token: the next request carries the new one.
  ASSERT_TRUE(keyring->write(kSessionService, "token", "stale-token").ok());
  auto refused = api_json(api, RequestMethod::Get, endpoint::kTemplates, RequestBody::empty());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.code(), "signed_out");
  EXPECT_EQ(service.requests().back().header("Authorization"), "Bearer stale-token");
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(keyring->read(kSessionService, "token").value(), std::nullopt);
  EXPECT_EQ(keyring->read(kSessionService, "user").value(), std::nullopt);

  // Signed out, requests go without a token.
  (void)api_json(api, RequestMethod::Get, endpoint::kGetSession, RequestBody::empty());
  EXPECT_EQ(service.requests().back().header("Authorization"), std::nullopt);
}

}  // namespace
}  // namespace orv
