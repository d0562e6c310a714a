// The session items through the desktop's real keyring: a sign-in stores
// them where the next start will find them, and a sign-out removes them.
#include <gtest/gtest.h>

#include "main/commands/tests/command_harness.h"

namespace orv {
namespace {

using testing::CommandHarness;
using testing::HarnessOptions;
using testing::resolved;

TEST(KeyringSignIn, RoundTrip) {
  std::shared_ptr<CredentialStore> keyring = make_system_credential_store();
  CommandHarness h(HarnessOptions{.session_credentials = keyring});
  ASSERT_EQ(h.call("sign_in", {{"email", test::StandIn::kDemoEmail},
                               {"password", test::StandIn::kDemoPassword}}),
            resolved(nullptr));

  // Read back as a later run would: a fresh connection to the keyring.
  std::unique_ptr<CredentialStore> later = make_system_credential_store();
  auto token = later->read(kSessionService, "token");
  ASSERT_TRUE(token.ok()) << token.error();
  ASSERT_TRUE(token->has_value());
  EXPECT_EQ(token->value().size(), 64u);
  auto user = later->read(kSessionService, "user");
  ASSERT_TRUE(user.ok());
  EXPECT_EQ(*user, std::optional<std::string>("user-demo"));
  EXPECT_EQ(h.call("session").value()["signedIn"], true);
  EXPECT_EQ(h.call("me").value()["name"], "Dr. Demo Clinician");

  EXPECT_EQ(h.call("sign_out"), resolved(nullptr));
  EXPECT_EQ(*later->read(kSessionService, "token"), std::nullopt);
  EXPECT_EQ(*later->read(kSessionService, "user"), std::nullopt);
  EXPECT_EQ(h.call("session").value()["signedIn"], false);
}

}  // namespace
}  // namespace orv
