// Session items, session loss and who is signed in, against the stand-in.
#include <gtest/gtest.h>

#include <mutex>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/session.h"
#include "support/standin.h"

namespace orv {
namespace {

using json = nlohmann::json;
using test::StandIn;

// Records every emitted event under a mutex; events() returns a copy, so callers can read it while
// emits continue.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
};

// Items round-trip through the store under orvelline.session; a failing store reads as no session
// and swallows writes, and a refused or failed write leaves the earlier token.
TEST(SessionItems, ReadWriteDeleteAndFailuresReadAsAbsent) {
  auto credentials = std::make_shared<MemoryCredentialStore>();
  SessionStore store(credentials);
  session_set(store, SessionItem::Token, "tok");
  session_set(store, SessionItem::User, "user-1");
  EXPECT_EQ(session_get(store, SessionItem::Token), "tok");
  EXPECT_EQ(session_get(store, SessionItem::User), "user-1");
  EXPECT_EQ(credentials->read("orvelline.session", "token").value(), "tok");

  // The earlier token remains.
  session_set(store, SessionItem::Token, std::string(1281, 't'));  // over the limit: refused
  EXPECT_EQ(session_get(store, SessionItem::Token), "tok");

  clear_session(store);
  EXPECT_EQ(session_get(store, SessionItem::Token), std::nullopt);
  EXPECT_EQ(session_get(store, SessionItem::User), std::nullopt);
  // nullopt deletes the item.
  session_set(store, SessionItem::User, std::nullopt);  // deleting nothing is fine

  session_set(store, SessionItem::Token, "tok");
  // Once failures stop, the token written before is still there, so the failed write changed
  // nothing.
  credentials->fail_with("The keyring is locked.");
  EXPECT_EQ(session_get(store, SessionItem::Token), std::nullopt);
  session_set(store, SessionItem::Token, "other");  // fails quietly
  credentials->fail_with(std::nullopt);
  EXPECT_EQ(session_get(store, SessionItem::Token), "tok");
}

// Session loss here goes to notify_session_ended, which the test expects to emit one session event
// with payload false.
class GetSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { service_.reset(); }
  void SetUp() override { service_->reset(); }

  static std::unique_ptr<StandIn> service_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  RecordingSink sink_;
  // Declared after credentials_ and sink_, which members initialise in declaration order, so both
  // exist when the client is built.
  ApiClient api_ =
      make_api_client(credentials_, service_->url(), [this] { notify_session_ended(sink_); });
};
std::unique_ptr<StandIn> GetSessionTest::service_;

// A stored user is returned without a request. Otherwise get-session is asked, and only a string
// user.id is accepted and stored; any other shape gives signed_out. Server errors and dropped
// connections pass through, and a 401 ends the session once.
TEST_F(GetSessionTest, StoredUserOrTheServiceAnswer) {
  // session_ended defaults to false where left out; only the 401 case sets it.
  struct Case {
    const char* what;
    std::optional<std::string> stored_user;
    json script;       // the answer to get-session; null: none scripted
    std::string want;  // the id, or the error code
    bool ok;
    std::optional<std::string> user_after;
    std::size_t requests;
    bool session_ended;
  } cases[] = {
      {"stored", "user-stored", nullptr, "user-stored", true, "user-stored", 0},
      {"from the service",
       std::nullopt,
       {{"status", 200}, {"body", R"({"user":{"id":"user-7","name":"N"}})"}},
       "user-7",
       true,
       "user-7",
       1},
      {"user null",
       std::nullopt,
       {{"status", 200}, {"body", R"({"user":null})"}},
       "signed_out",
       false,
       std::nullopt,
       1},
      {"id a number",
       std::nullopt,
       {{"status", 200}, {"body", R"({"user":{"id":5}})"}},
       "signed_out",
       false,
       std::nullopt,
       1},
      {"user a string",
       std::nullopt,
       {{"status", 200}, {"body", R"({"user":"user-7"})"}},
       "signed_out",
       false,
       std::nullopt,
       1},
      {"empty body",
       std::nullopt,
       {{"status", 200}, {"body", ""}},
       "signed_out",
       false,
       std::nullopt,
       1},
      {"an array",
       std::nullopt,
       {{"status", 200}, {"body", R"([{"user":{"id":"u"}}])"}},
       "signed_out",
       false,
       std::nullopt,
       1},
      {"server error", std::nullopt, {{"status", 502}}, "server_502", false, std::nullopt, 1},
      {"no connection", std::nullopt, {{"drop", true}}, "offline", false, std::nullopt, 1},
      {"session gone", std::nullopt, {{"status", 401}}, "signed_out", false, std::nullopt, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service_->reset();
    (void)credentials_->erase("orvelline.session", "user");
    ASSERT_TRUE(credentials_->write("orvelline.session", "token", "tok").ok());
    if (c.stored_user)
      ASSERT_TRUE(credentials_->write("orvelline.session", "user", *c.stored_user).ok());
    if (!c.script.is_null()) {
      json rule = c.script;
      rule["path"] = std::string(endpoint::kGetSession);
      service_->script(rule);
    }
    // Events pile up across cases within this one test, so each case counts only the events added
    // after this point.
    const auto events_before = sink_.events().size();

    auto got = get_session(api_);
    EXPECT_EQ(got.ok(), c.ok);
    EXPECT_EQ(got.ok() ? got.value() : got.code(), c.want);
    EXPECT_EQ(credentials_->read("orvelline.session", "user").value(), c.user_after);
    EXPECT_EQ(service_->requests().size(), c.requests);
    EXPECT_EQ(sink_.events().size() - events_before, c.session_ended ? 1u : 0u);
  }
  // Every event recorded over all cases must be the session event with payload false.
  for (const auto& [name, payload] : sink_.events()) {
    EXPECT_EQ(name, "session");
    EXPECT_EQ(payload, false);
  }
}

}  // namespace
}  // namespace orv
