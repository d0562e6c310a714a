// Signing in and out, deleting the account and `me`, against the stand-in
// service, with the session items and the visits folder checked afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "main/commands/tests/command_harness.h"

namespace orv {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CommandHarness;
using testing::rejected;
using testing::resolved;
using testing::visit_meta;

using Events = std::vector<std::pair<std::string, json>>;

const char kSignIn[] = "api/auth/sign-in/email";
const char kOrgList[] = "api/auth/organization/list";
const char kSetActive[] = "api/auth/organization/set-active";

// A script rule answering with a status and a JSON body; the rule's path is added by script.
json answer(int status, json body) {
  return {{"status", status}, {"json", std::move(body)}};
}
// For bodies that must reach the command as exact text, such as an empty body, which is not JSON,
// or the literal text null.
json raw_answer(int status, std::string body) {
  return {{"status", status}, {"body", std::move(body)}};
}
// A null rule scripts nothing. Rows pass nullptr for steps that their expected request lines show
// are never reached, so no rule is left waiting for a request that never comes.
void script(CommandHarness& h, const char* path, json rule) {
  if (rule.is_null()) return;
  rule["path"] = path;
  h.service.script(std::move(rule));
}

TEST(SignIn, Replies) {
  const json signed_in = {{"token", "tok-new"}, {"user", {{"id", "user-new"}}}};
  const json one_clinic = json::array({{{"id", "org-1"}, {"name", "Clinic"}}});
  const std::vector<std::string> all_three = {"POST /" + std::string(kSignIn),
                                              "GET /" + std::string(kOrgList),
                                              "POST /" + std::string(kSetActive)};
  const std::vector<std::string> only_sign_in = {"POST /" + std::string(kSignIn)};
  const std::vector<std::string> to_list = {"POST /" + std::string(kSignIn),
                                            "GET /" + std::string(kOrgList)};
  using Item = std::optional<std::string>;
  // Each row scripts the three steps of a sign-in and states the answer, the stored items, the
  // event and the requests that follow. A failure before a token arrives, such as a numeric token
  // or a 429, stops after the first POST and keeps tok-old and user-old. A 401 clears both items.
  // A failure at the clinic list or at set-active also leaves no items, even though a new token
  // had already been received.
  struct Case {
    const char* name;
    json sign_in, org_list, set_active;
    Answer want;
    Item token, user;  // stored afterwards; before, "tok-old" and "user-old" are
    bool session_event;
    std::vector<std::string> requests;
  } cases[] = {
      {"token and user", answer(200, signed_in), answer(200, one_clinic), answer(200, {}),
       resolved(nullptr), "tok-new", "user-new", true, all_three},
      {"token without user drops the previous user", answer(200, {{"token", "tok-new"}}),
       answer(200, one_clinic), answer(200, {}), resolved(nullptr), "tok-new", std::nullopt, true,
       all_three},
      {"numeric user id drops the previous user",
       answer(200, {{"token", "tok-new"}, {"user", {{"id", 7}}}}), answer(200, one_clinic),
       answer(204, nullptr), resolved(nullptr), "tok-new", std::nullopt, true, all_three},
      {"numeric token", answer(200, {{"token", 5}, {"user", {{"id", "u"}}}}), nullptr, nullptr,
       rejected("server_500"), "tok-old", "user-old", false, only_sign_in},
      {"answer not JSON", raw_answer(200, ""), nullptr, nullptr, rejected("server_500"), "tok-old",
       "user-old", false, only_sign_in},
      {"answer is an array", answer(200, json::array({"tok"})), nullptr, nullptr,
       rejected("server_500"), "tok-old", "user-old", false, only_sign_in},
      {"wrong password", answer(401, {{"message", "no"}}), nullptr, nullptr, rejected("signed_out"),
       std::nullopt, std::nullopt, false, only_sign_in},
      {"too many attempts", answer(429, {}), nullptr, nullptr, rejected("server_429"), "tok-old",
       "user-old", false, only_sign_in},
      {"service unreachable", json{{"drop", true}}, nullptr, nullptr, rejected("offline"),
       "tok-old", "user-old", false, only_sign_in},
      {"empty clinic list", answer(200, signed_in), answer(200, json::array()), nullptr,
       rejected("no_clinic"), std::nullopt, std::nullopt, false, to_list},
      {"first clinic without id", answer(200, signed_in),
       answer(200, json::array({{{"name", "A"}}, {{"id", "org-2"}}})), nullptr,
       rejected("no_clinic"), std::nullopt, std::nullopt, false, to_list},
      {"clinic id is a number", answer(200, signed_in), answer(200, json::array({{{"id", 3}}})),
       nullptr, rejected("no_clinic"), std::nullopt, std::nullopt, false, to_list},
      {"clinic list is an object", answer(200, signed_in), answer(200, {{"id", "org-1"}}), nullptr,
       rejected("no_clinic"), std::nullopt, std::nullopt, false, to_list},
      {"clinic list fails", answer(200, signed_in), answer(500, {}), nullptr,
       rejected("server_500"), std::nullopt, std::nullopt, false, to_list},
      {"set-active refused", answer(200, signed_in), answer(200, one_clinic), answer(403, {}),
       rejected("server_403"), std::nullopt, std::nullopt, false, all_three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // Old items are stored first so each row can show whether sign-in keeps, replaces or clears
    // them.
    h.set_item(SessionItem::Token, "tok-old");
    h.set_item(SessionItem::User, "user-old");
    script(h, kSignIn, c.sign_in);
    script(h, kOrgList, c.org_list);
    script(h, kSetActive, c.set_active);

    EXPECT_EQ(h.call("sign_in", {{"email", "a@b.test"}, {"password", "pw"}}), c.want);
    EXPECT_EQ(h.item(SessionItem::Token), c.token);
    EXPECT_EQ(h.item(SessionItem::User), c.user);
    // The session event and the counted sender start occur only together: one of each on full
    // success, none on any failure.
    EXPECT_EQ(h.events(), (c.session_event ? Events{{"session", true}} : Events{}));
    EXPECT_EQ(h.desk->sender_starts.load(), c.session_event ? 1u : 0u);
    // request_lines merges a request repeated at once, so a retry on a fresh connection still
    // counts as one line here.
    EXPECT_EQ(h.request_lines(), c.requests);
  }
}

// The email is trimmed at both ends, and the third row shows that the multi-byte sequences around
// it are cut like ASCII white space. A space inside the address and the zero-width character are
// kept. An all-space email is still sent, as an empty string. The password " p w " goes out byte
// for byte.
TEST(SignIn, SendsTheTrimmedEmailTheExactPasswordAndThenTheNewToken) {
  struct Case {
    std::string typed, sent;
  } cases[] = {
      {" a@b.test ", "a@b.test"},
      {"\t\r\n\v\f a@b.test", "a@b.test"},
      {"\xC2\xA0\xE3\x80\x80"
       "a@b.test\xE2\x80\xA8\xC2\x85",
       "a@b.test"},
      {"a @b.test", "a @b.test"},
      {"\xE2\x80\x8B"
       "a@b.test",
       "\xE2\x80\x8B"
       "a@b.test"},  // a zero-width space is no space
      {"  ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    CommandHarness h;
    script(h, kSignIn, answer(200, {{"token", "tok-new"}, {"user", {{"id", "u1"}}}}));
    script(h, kOrgList, answer(200, json::array({{{"id", "org-1"}}})));
    script(h, kSetActive, answer(200, {}));
    EXPECT_EQ(h.call("sign_in", {{"email", c.typed}, {"password", " p w "}}), resolved(nullptr));
    const auto requests = h.service.requests();
    // Exactly three requests, sign-in, clinic list and set-active, so the indexes below are safe
    // to read.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].json(), (json{{"email", c.sent}, {"password", " p w "}}));
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    // The sign-in request carries no Authorization header, but the clinic list does, with the new
    // token, so the token was stored before the second request was made.
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-new");
    // set-active is sent the id of the first clinic in the list.
    EXPECT_EQ(requests[2].json(), (json{{"organizationId", "org-1"}}));
  }
}

TEST(SignIn, TokenThatCannotBeStoredIsAKeychainFailure) {
  CommandHarness h;
  script(h, kSignIn, answer(200, {{"token", "tok-new"}, {"user", {{"id", "u1"}}}}));
  // The memory store refuses writes, so the token from a successful sign-in cannot be stored.
  h.memory_credentials().fail_with("the keyring is locked");
  EXPECT_EQ(h.call("sign_in", {{"email", "a@b.test"}, {"password", "pw"}}),
            rejected("keychain_locked"));
  // Sign-in stops right after its first request: no clinic lookup and no session event.
  EXPECT_EQ(h.request_lines(), std::vector<std::string>{"POST /" + std::string(kSignIn)});
  EXPECT_EQ(h.events(), Events{});
}

TEST(SignIn, DemoAccountThenMe) {
  CommandHarness h;
  EXPECT_EQ(h.call("sign_in", {{"email", test::StandIn::kDemoEmail},
                               {"password", test::StandIn::kDemoPassword}}),
            resolved(nullptr));
  EXPECT_EQ(h.item(SessionItem::User), "user-demo");
  EXPECT_EQ(h.call("me"), resolved({{"clinic", "Halden Family Practice"},
                                    {"email", test::StandIn::kDemoEmail},
                                    {"name", "Dr. Demo Clinician"}}));
}

TEST(Me, Replies) {
  // Rows without a token in their result clear both items. An empty body or a literal null body
  // signs out without any event. Only a 401 also emits session false, through the callback the
  // harness gives the API client. A failed organization lookup still resolves, with clinic null,
  // and a 401 there resolves as well but signs out. Member values are passed through as they are
  // (42, an array), and a user that is not an object gives three nulls.
  const json session = {{"user", {{"name", "Dr. A"}, {"email", "a@b.test"}, {"id", "u1"}}}};
  const json organization = {{"name", "Clinic"}};
  using Item = std::optional<std::string>;
  struct Case {
    const char* name;
    json session, organization;
    Answer want;
    Item token;  // stored afterwards; "tok" before
    Events events;
  } cases[] = {
      {"both answer",
       answer(200, session),
       answer(200, organization),
       resolved({{"clinic", "Clinic"}, {"email", "a@b.test"}, {"name", "Dr. A"}}),
       "tok",
       {}},
      {"no session on the service",
       raw_answer(200, ""),
       nullptr,
       rejected("signed_out"),
       std::nullopt,
       {}},
      {"session answer is JSON null",
       raw_answer(200, "null"),
       nullptr,
       rejected("signed_out"),
       std::nullopt,
       {}},
      {"session request fails", answer(503, {}), nullptr, rejected("server_503"), "tok", {}},
      {"session request 401",
       answer(401, {}),
       nullptr,
       rejected("signed_out"),
       std::nullopt,
       {{"session", false}}},
      {"organization fails",
       answer(200, session),
       answer(500, {}),
       resolved({{"clinic", nullptr}, {"email", "a@b.test"}, {"name", "Dr. A"}}),
       "tok",
       {}},
      {"organization 401",
       answer(200, session),
       answer(401, {}),
       resolved({{"clinic", nullptr}, {"email", "a@b.test"}, {"name", "Dr. A"}}),
       std::nullopt,
       {{"session", false}}},
      {"odd member types",
       answer(200, {{"user", {{"name", 42}}}}),
       answer(200, {{"name", json::array({"x"})}}),
       resolved({{"clinic", json::array({"x"})}, {"email", nullptr}, {"name", 42}}),
       "tok",
       {}},
      {"user is not an object",
       answer(200, {{"user", "u1"}}),
       answer(200, json::array()),
       resolved({{"clinic", nullptr}, {"email", nullptr}, {"name", nullptr}}),
       "tok",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // sign_in_as stores the user u1; the token it stores is then replaced with "tok", so rows can
    // compare against that value.
    h.sign_in_as("u1");
    h.set_item(SessionItem::Token, "tok");
    script(h, "api/auth/get-session", c.session);
    script(h, "api/auth/organization/get-full-organization", c.organization);
    EXPECT_EQ(h.call("me"), c.want);
    EXPECT_EQ(h.item(SessionItem::Token), c.token);
    // When the token is cleared, the user item must be cleared with it.
    if (!c.token) {
      EXPECT_EQ(h.item(SessionItem::User), std::nullopt);
    }
    EXPECT_EQ(h.events(), c.events);
  }
}

// The visits folder of these tests: the signed-in clinician's visit, another
// clinician's, one without an owner, one whose record is damaged, and the
// visit being recorded.
const char kRecording[] = "000001700000009-bbbbbbbb";

// Builds a visits folder whose sign-out and deletion results are read back through present.
struct Folder {
  CommandHarness& h;
  void fill() {
    // The recording gets both its folder, holding a WAV that is only the "RIFF" tag, and a live
    // slot in Desk, as a started recording would have.
    std::filesystem::create_directories(h.folder(kRecording));
    std::ofstream(h.folder(kRecording) / kRecordingWav) << "RIFF";
    h.start_fake_recording(kRecording);
    h.add_visit("000001700000000-aaaaaaa1", visit_meta("user-1"));
    h.add_visit("000001700000001-aaaaaaa2", visit_meta("user-2"));
    h.add_visit("000001700000002-aaaaaaa3", visit_meta(std::nullopt));
    h.add_visit("000001700000003-aaaaaaa4", visit_meta("user-1"));
    // Overwrites the record that add_visit wrote, so this visit belongs to user-1 but cannot be
    // read.
    std::ofstream(h.folder("000001700000003-aaaaaaa4") / kVisitMeta, std::ios::trunc) << "x";
  }
  // Own, other's, unowned, damaged, and the recording (its folder and slot).
  std::vector<bool> present() const {
    const bool recording = h.desk->current_recording.lock()->has_value();
    // The recording slot and its folder must agree, so a wipe that ends one but not the other
    // fails here.
    EXPECT_EQ(recording, h.has_folder(kRecording));
    return {h.has_folder("000001700000000-aaaaaaa1"), h.has_folder("000001700000001-aaaaaaa2"),
            h.has_folder("000001700000002-aaaaaaa3"), h.has_folder("000001700000003-aaaaaaa4"),
            recording};
  }
};

TEST(SignOut, AlwaysSignsOutAndWipesTheClinicianVisits) {
  using Item = std::optional<std::string>;
  struct Case {
    const char* name;
    Item user;  // the "user" item before
    json sign_out_answer;
    // In every row the other clinician's visit and the damaged one remain. With no user stored,
    // the own visit also stays, because nothing names user-1 as the signed-in owner; the unowned
    // visit and the recording are still removed.
    std::vector<bool> left;  // own, other's, unowned, damaged, recording
  } cases[] = {
      {"service answers", "user-1", nullptr, {false, true, false, true, false}},
      {"service unreachable", "user-1", json{{"drop", true}}, {false, true, false, true, false}},
      {"service answers 401", "user-1", answer(401, {}), {false, true, false, true, false}},
      {"service answers 500", "user-1", answer(500, {}), {false, true, false, true, false}},
      {"no user stored", std::nullopt, nullptr, {true, true, false, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    Folder folder{h};
    folder.fill();
    h.set_item(SessionItem::Token, "tok");
    h.set_item(SessionItem::User, c.user);
    script(h, "api/auth/sign-out", c.sign_out_answer);

    // Resolves with null whatever the service answers, including a dropped connection, a 401 and a
    // 500.
    EXPECT_EQ(h.call("sign_out"), resolved(nullptr));
    EXPECT_EQ(folder.present(), c.left);
    EXPECT_EQ(h.item(SessionItem::Token), std::nullopt);
    EXPECT_EQ(h.item(SessionItem::User), std::nullopt);
    // Exactly one session-false event per row, including the 401 row.
    EXPECT_EQ(h.events(), (Events{{"session", false}}));
    EXPECT_EQ(h.request_lines(), std::vector<std::string>{"POST /api/auth/sign-out"});
    const auto requests = h.service.requests();
    // The request still carries the token that is cleared locally afterwards, and an empty JSON
    // object as its body.
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(requests[0].json(), json::object());
  }
}

TEST(DeleteAccount, OnlyAConfirmedDeletionWipes) {
  using Item = std::optional<std::string>;
  struct Case {
    const char* name;
    // Only the confirmed row wipes anything. Offline and 500 leave every folder, the recording and
    // the token. A 401 clears the items and emits session false but keeps every folder.
    json delete_answer;
    Answer want;
    Item token;
    std::vector<bool> left;
    Events events;
  } cases[] = {
      {"confirmed",
       answer(200, {{"success", true}}),
       resolved(nullptr),
       std::nullopt,
       {false, true, false, true, false},
       {{"session", false}}},
      {"service unreachable",
       json{{"drop", true}},
       rejected("offline"),
       "tok",
       {true, true, true, true, true},
       {}},
      {"service answers 500",
       answer(500, {}),
       rejected("server_500"),
       "tok",
       {true, true, true, true, true},
       {}},
      {"service answers 401",
       answer(401, {}),
       rejected("signed_out"),
       std::nullopt,
       {true, true, true, true, true},
       {{"session", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    Folder folder{h};
    folder.fill();
    h.set_item(SessionItem::Token, "tok");
    h.set_item(SessionItem::User, "user-1");
    script(h, "api/v1/account/delete", c.delete_answer);

    EXPECT_EQ(h.call("delete_account"), c.want);
    EXPECT_EQ(folder.present(), c.left);
    EXPECT_EQ(h.item(SessionItem::Token), c.token);
    // The user item follows the token: kept when the token is kept, cleared when it is cleared.
    EXPECT_EQ(h.item(SessionItem::User), c.token ? Item("user-1") : std::nullopt);
    EXPECT_EQ(h.events(), c.events);
    EXPECT_EQ(h.request_lines(), std::vector<std::string>{"POST /api/v1/account/delete"});
    const auto requests = h.service.requests();
    EXPECT_EQ(requests[0].json(), json::object());
  }
}

}  // namespace
}  // namespace orv
