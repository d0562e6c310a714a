// A whole visit's road through the client and the stand-in service, as the
// app and its front end walk it: sign-in, lists, registration, upload,
// processing, review, signing, and a question answered after a few polls.
#include <gtest/gtest.h>

#include <thread>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/registration.h"
#include "support/standin.h"

namespace orv {
namespace {

using json = nlohmann::json;

class Flow {
 public:
  explicit Flow(const test::StandIn& service)
      : api_(make_api_client(std::make_shared<MemoryCredentialStore>(), service.url(), {})) {}
  const ApiClient& api() const { return api_; }

  // Sends one request and returns its parsed JSON. A failure becomes a non-fatal test failure
  // naming the path and error code, and the test goes on with null JSON, so later lookups read
  // null instead of crashing.
  json call(RequestMethod method, std::string_view path, RequestBody body = RequestBody::empty()) {
    auto got = api_json(api_, method, path, std::move(body));
    EXPECT_TRUE(got.ok()) << path << ": " << (got.ok() ? "" : got.code());
    return got.ok() ? got.value() : json();
  }

 private:
  ApiClient api_;
};

TEST(StandInFlow, AVisitFromSignInToSignedNote) {
  // A step of 0.3 seconds against the 50 ms polls below gives several polls per step, so the loop
  // can see each status change.
  test::StandIn service(/*step_seconds=*/0.3);
  Flow flow(service);
  const auto& api = flow.api();

  json signed_in = flow.call(RequestMethod::Post, endpoint::kSignIn,
                             RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                                {"password", test::StandIn::kDemoPassword}}));
  ASSERT_TRUE(signed_in["token"].is_string());
  ASSERT_TRUE(signed_in["user"]["id"].is_string());
  // Later requests need the token in the session store; without it they would go out
  // unauthenticated.
  session_set(api.session_store, SessionItem::Token, signed_in["token"].get<std::string>());

  json orgs = flow.call(RequestMethod::Get, endpoint::kOrganizationList);
  ASSERT_TRUE(orgs.is_array() && !orgs.empty() && orgs[0]["id"].is_string());
  // The test picks the first organization, the same one the sign-in command activates.
  flow.call(RequestMethod::Post, endpoint::kSetActiveOrganization,
            RequestBody::json({{"organizationId", orgs[0]["id"]}}));
  EXPECT_TRUE(flow.call(RequestMethod::Get, endpoint::kFullOrganization)["name"].is_string());
  json me = flow.call(RequestMethod::Get, endpoint::kGetSession);
  EXPECT_TRUE(me["user"]["name"].is_string());
  EXPECT_TRUE(me["user"]["email"].is_string());

  json templates = flow.call(RequestMethod::Get, endpoint::kTemplates)["templates"];
  ASSERT_TRUE(templates.is_array() && !templates.empty());
  EXPECT_TRUE(templates[0]["id"].is_string() && templates[0]["name"].is_string());
  json patients = flow.call(RequestMethod::Get, endpoint::kPatients)["patients"];
  ASSERT_TRUE(patients.is_array() && !patients.empty());

  // patient_id starts empty, yet the check after polling dereferences it, so the test expects
  // create_appointment to fill it in on this object.
  Registration visit{std::nullopt, "Nora Quill", std::nullopt,
                     "written",    std::nullopt, templates[0]["id"].get<std::string>()};
  auto id = create_appointment(api, visit);
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(flow.call(RequestMethod::Get, endpoint::appointment_status(*id))["status"],
            "recording");

  // Uploads two tracks of 5000 bytes each. A second upload to the same appointment must be refused
  // with server_409, even as a single track.
  auto upload = api_request(api, RequestMethod::Post, endpoint::appointment_audio(*id),
                            RequestBody::tracks(Bytes(5000, 1), Bytes(5000, 2)));
  ASSERT_TRUE(upload.ok()) << upload.code();
  auto again = api_request(api, RequestMethod::Post, endpoint::appointment_audio(*id),
                           RequestBody::bytes(Bytes(5000, 3)));
  EXPECT_EQ(again.ok() ? "" : again.code(), "server_409");

  // Transcribing, drafting, then review; bounded polling.
  std::vector<std::string> seen;
  // At most 100 polls 50 ms apart, so a stuck service fails the test after about five seconds
  // instead of hanging.
  for (int i = 0; i < 100; ++i) {
    const std::string status =
        flow.call(RequestMethod::Get, endpoint::appointment_status(*id))["status"];
    // Records only changes of status, so repeated polls during one stage count once; the exact
    // sequence checked below fails if a stage is skipped.
    if (seen.empty() || seen.back() != status) seen.push_back(status);
    if (status == "review") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"transcribing", "drafting", "review"}));

  // The finished record is checked before signing: text fields are strings, audio is present,
  // signedAt is still null, and the written consent carries its time.
  json record = flow.call(RequestMethod::Get, endpoint::appointment(*id));
  for (const char* key : {"id", "patientId", "createdAt", "status", "note", "transcript"})
    EXPECT_TRUE(record[key].is_string()) << key;
  EXPECT_EQ(record["patientId"], *visit.patient_id);
  EXPECT_TRUE(record["checkNumbers"].is_array());
  EXPECT_EQ(record["hasAudio"], true);
  EXPECT_TRUE(record["signedAt"].is_null());
  EXPECT_EQ(record["consent"]["method"], "written");
  EXPECT_TRUE(record["consent"]["at"].is_string());

  json listed = flow.call(RequestMethod::Get, endpoint::kAppointments)["appointments"];
  EXPECT_TRUE(
      std::any_of(listed.begin(), listed.end(), [&](const json& a) { return a["id"] == *id; }));

  // The edit goes in before signing, and the signed record must keep the edited note and gain
  // signedAt.
  flow.call(RequestMethod::Patch, endpoint::appointment(*id),
            RequestBody::json({{"note", "Edited note."}}));
  flow.call(RequestMethod::Post, endpoint::appointment_sign(*id));
  record = flow.call(RequestMethod::Get, endpoint::appointment(*id));
  EXPECT_EQ(record["status"], "signed");
  EXPECT_EQ(record["note"], "Edited note.");
  EXPECT_TRUE(record["signedAt"].is_string());
  // Signing twice is refused with server_409.
  auto resign =
      api_request(api, RequestMethod::Post, endpoint::appointment_sign(*id), RequestBody::empty());
  EXPECT_EQ(resign.ok() ? "" : resign.code(), "server_409");
}

TEST(StandInFlow, QuestionsAreAnsweredAfterAFewPolls) {
  // Default timing here; the answer loop below does not sleep, so the count of polls bounds the
  // wait.
  test::StandIn service;
  Flow flow(service);
  json signed_in = flow.call(RequestMethod::Post, endpoint::kSignIn,
                             RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                                {"password", test::StandIn::kDemoPassword}}));
  session_set(flow.api().session_store, SessionItem::Token, signed_in["token"].get<std::string>());

  EXPECT_TRUE(flow.call(RequestMethod::Get, endpoint::kAsk)["latest"].is_null());
  json asked = flow.call(RequestMethod::Post, endpoint::kAsk,
                         RequestBody::json({{"question", "Who had high blood pressure?"}}));
  ASSERT_TRUE(asked["id"].is_string());
  EXPECT_EQ(asked["status"], "working");

  int polls = 0;
  json answer;
  // Up to 20 polls back to back, stopping at the first status other than working.
  while (polls < 20) {
    ++polls;
    answer = flow.call(RequestMethod::Get, endpoint::ask_answer(asked["id"].get<std::string>()));
    if (answer["status"] != "working") break;
  }
  EXPECT_GT(polls, 1);
  EXPECT_EQ(answer["status"], "ready");
  ASSERT_TRUE(answer["visits"].is_array() && !answer["visits"].empty());
  ASSERT_TRUE(answer["claims"].is_array() && !answer["claims"].empty());
  // Only the first claim is checked, and only for the presence of each key, not its type.
  for (const char* key : {"quote", "patient", "date", "start", "kind", "speaker", "visitId"})
    EXPECT_TRUE(answer["claims"][0].contains(key)) << key;

  json latest = flow.call(RequestMethod::Get, endpoint::kAsk)["latest"];
  EXPECT_EQ(latest["id"], asked["id"]);
  EXPECT_EQ(latest["question"], "Who had high blood pressure?");

  // Signing out ends the token on the service too.
  flow.call(RequestMethod::Post, endpoint::kSignOut, RequestBody::json(json::object()));
  // Uses api_json directly rather than call, because a failure is the expected outcome here and
  // its code must be signed_out.
  auto after = api_json(flow.api(), RequestMethod::Get, endpoint::kTemplates, RequestBody::empty());
  EXPECT_EQ(after.ok() ? "" : after.code(), "signed_out");
}

}  // namespace
}  // namespace orv
