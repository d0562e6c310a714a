// Registering visits with the stand-in service: which requests go out, with
// which bodies, and what the record holds afterwards.
#include <gtest/gtest.h>

#include "api/endpoints.h"
#include "api/registration.h"
#include "support/standin.h"

namespace orv {
namespace {

using json = nlohmann::json;
using test::StandIn;

// A fixed clock handed to create_appointment, so consent ages are exact: the 60 s and 61 s cases
// differ by one second from it.
constexpr std::uint64_t kNow = 1700000000;  // 2023-11-14T22:13:20Z

struct Sent {
  std::string path;
  json body;  // the request body; for a new patient's id, see patient_id_from
};

class RegistrationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { service_.reset(); }

  // A fresh service with the demo account signed in; its requests are not kept.
  ApiClient fresh_signed_in_client() {
    // Wipes the service's state, so ids and scripts from an earlier case cannot leak into this
    // one.
    service_->reset();
    auto api = make_api_client(credentials_, service_->url(), {});
    auto answer = api_json(
        api, RequestMethod::Post, endpoint::kSignIn,
        RequestBody::json({{"email", StandIn::kDemoEmail}, {"password", StandIn::kDemoPassword}}));
    // EXPECT rather than ASSERT, because the helper returns a value. A failed sign-in then shows
    // up as signed_out results in the cases.
    EXPECT_TRUE(answer.ok());
    // Writes the token under the account that session_get reads for SessionItem::Token, which is
    // what makes later requests carry the bearer header.
    if (answer.ok())
      (void)credentials_->write(kSessionService, "token", answer->at("token").get<std::string>());
    // Drops the sign-in POST from the log, so that each case compares only its own requests.
    service_->clear_requests();
    return api;
  }

  // Static, so the server outlives each test object and is started only once, in SetUpTestSuite.
  static std::unique_ptr<StandIn> service_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
};
std::unique_ptr<StandIn> RegistrationTest::service_;

TEST_F(RegistrationTest, CreatesWhatIsMissing) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(kNow));
  const json verbal = {{"method", "verbal"}};
  // A marker for the patient id the service creates. The check loop replaces it with the id the
  // record holds after the call.
  const json new_patient = "<new patient>";  // stands for the id the service made
  struct Case {
    const char* what;
    Registration visit;
    // Objects handed to service_->script before the call, each naming a path, a "status" with an
    // optional "body" or a "drop", and a "times" count.
    std::vector<json> scripts;
    // Compared as compact JSON text. Only a consent older than 60 s adds consentAt: kNow-61 does,
    // while kNow-60 and kNow+600 do not. After a 400, the next request leaves out consentAt first.
    // In the removed-template case, that request is refused again, so the third request sends
    // consentAt back and leaves out templateId. A 422 gets no second request.
    std::vector<std::pair<std::string, json>> sent;  // path and exact body
    // Either an error code, or the exact id returned. "<new>" means any id the service made,
    // checked only by its prefix.
    std::string result;  // an error code, or "<new>" for an appointment id the service made
    // Ids already obtained stay in the record on failure. For example, "patient made, appointment
    // offline" expects a patient id and no appointment id.
    bool patient_after, appointment_after;
    // Expected only where a request without the template was not refused. "a 400 for another cause
    // keeps the template" is refused both times, so it keeps the template. "then offline" drops
    // it, because the second request failed without a refusal.
    bool template_dropped = false;
  } cases[] = {
      {"both ids stored",
       {"pat-ada", "Ada", "apt-stored", "verbal", kNow - 3600, std::nullopt},
       {},
       {},
       "apt-stored",
       true,
       true},
      {"appointment only",
       {"pat-ada", std::nullopt, std::nullopt, "written", std::nullopt, "tpl-soap"},
       {},
       {{"api/v1/appointments",
         {{"consent", {{"method", "written"}}},
          {"patientId", "pat-ada"},
          {"templateId", "tpl-soap"}}}},
       "<new>",
       true,
       true},
      {"patient only, appointment kept",
       {std::nullopt, "Zoe Q", "apt-kept", "verbal", std::nullopt, std::nullopt},
       {},
       {{"api/v1/patients", {{"name", "Zoe Q"}}}},
       "apt-kept",
       true,
       true},
      {"no name",
       {std::nullopt, std::nullopt, std::nullopt, "verbal", std::nullopt, std::nullopt},
       {},
       {{"api/v1/patients", {{"name", "Unnamed patient"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", new_patient}}}},
       "<new>",
       true,
       true},
      {"empty name",
       {std::nullopt, "", std::nullopt, "verbal", std::nullopt, std::nullopt},
       {},
       {{"api/v1/patients", {{"name", ""}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", new_patient}}}},
       "<new>",
       true,
       true},
      {"consent 60 s ago",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 60, std::nullopt},
       {},
       {{"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true},
      {"consent 61 s ago",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 61, std::nullopt},
       {},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"consentAt", "2023-11-14T22:12:19Z"}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true},
      {"consent in the future",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow + 600, std::nullopt},
       {},
       {{"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true},
      {"consent time refused with 400",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 61, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"status", 400}, {"times", 1}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"consentAt", "2023-11-14T22:12:19Z"}, {"patientId", "pat-ada"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true},
      {"consent time refused with 422",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 61, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"status", 422}, {"times", 1}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"consentAt", "2023-11-14T22:12:19Z"}, {"patientId", "pat-ada"}}}},
       "server_422",
       true,
       false},
      {"400 with neither a consent time nor a template is final",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 60, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"status", 400}, {"times", 1}}},
       {{"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "server_400",
       true,
       false},
      {"both attempts refused",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 61, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"status", 400}, {"times", 1}},
        {{"path", "api/v1/appointments"}, {"status", 503}, {"times", 1}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"consentAt", "2023-11-14T22:12:19Z"}, {"patientId", "pat-ada"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "server_503",
       true,
       false},
      // The stand-in refuses a template it does not hold with a 400.
      {"a removed template: once more without it",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", std::nullopt, "tpl-gone"},
       {},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"patientId", "pat-ada"}, {"templateId", "tpl-gone"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true,
       true},
      {"a removed template with a consent time: the time is kept",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", kNow - 61, "tpl-gone"},
       {},
       {{"api/v1/appointments",
         {{"consent", verbal},
          {"consentAt", "2023-11-14T22:12:19Z"},
          {"patientId", "pat-ada"},
          {"templateId", "tpl-gone"}}},
        {"api/v1/appointments",
         {{"consent", verbal}, {"patientId", "pat-ada"}, {"templateId", "tpl-gone"}}},
        {"api/v1/appointments",
         {{"consent", verbal}, {"consentAt", "2023-11-14T22:12:19Z"}, {"patientId", "pat-ada"}}}},
       "<new>",
       true,
       true,
       true},
      {"a 400 for another cause keeps the template",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", std::nullopt, "tpl-soap"},
       {{{"path", "api/v1/appointments"}, {"status", 400}, {"times", 2}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"patientId", "pat-ada"}, {"templateId", "tpl-soap"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "server_400",
       true,
       false},
      {"a refused template, then offline: the next attempt goes without it",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", std::nullopt, "tpl-soap"},
       {{{"path", "api/v1/appointments"}, {"status", 400}, {"times", 1}},
        {{"path", "api/v1/appointments"}, {"drop", true}, {"times", 1}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"patientId", "pat-ada"}, {"templateId", "tpl-soap"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "offline",
       true,
       false,
       true},
      {"a template refused with 422 is kept",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", std::nullopt, "tpl-soap"},
       {{{"path", "api/v1/appointments"}, {"status", 422}, {"times", 1}}},
       {{"api/v1/appointments",
         {{"consent", verbal}, {"patientId", "pat-ada"}, {"templateId", "tpl-soap"}}}},
       "server_422",
       true,
       false},
      {"patient made, appointment offline",
       {std::nullopt, "Zoe", std::nullopt, "verbal", std::nullopt, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"drop", true}, {"times", 1}}},
       {{"api/v1/patients", {{"name", "Zoe"}}},
        {"api/v1/appointments", {{"consent", verbal}, {"patientId", new_patient}}}},
       "offline",
       true,
       false},
      {"appointment id a number",
       {"pat-ada", std::nullopt, std::nullopt, "verbal", std::nullopt, std::nullopt},
       {{{"path", "api/v1/appointments"}, {"status", 201}, {"body", R"({"id":5})"}, {"times", 1}}},
       {{"api/v1/appointments", {{"consent", verbal}, {"patientId", "pat-ada"}}}},
       "server_500",
       true,
       false},
      {"patient answer not JSON",
       {std::nullopt, "Zoe", std::nullopt, "verbal", std::nullopt, std::nullopt},
       {{{"path", "api/v1/patients"}, {"status", 200}, {"body", "<html/>"}, {"times", 1}}},
       {{"api/v1/patients", {{"name", "Zoe"}}}},
       "server_500",
       false,
       false},
      {"patient step signed out",
       {std::nullopt, "Zoe", std::nullopt, "verbal", std::nullopt, std::nullopt},
       {{{"path", "api/v1/patients"}, {"status", 401}, {"times", 1}}},
       {{"api/v1/patients", {{"name", "Zoe"}}}},
       "signed_out",
       false,
       false},
  };
  // SCOPED_TRACE labels every failure below with the case's description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto api = fresh_signed_in_client();
    // Installed after fresh_signed_in_client, so the reset does not clear the scripts and the
    // sign-in is not affected by them.
    for (const auto& s : c.scripts) service_->script(s);
    // A copy, so that c.visit stays as given and can serve for the template comparison below.
    Registration visit = c.visit;

    auto got = create_appointment(api, visit, now);

    if (c.result == "<new>") {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_TRUE(got.value().starts_with("apt-")) << got.value();
    } else {
      // One string covers both outcomes. "both ids stored" expects the stored "apt-stored" back,
      // with no request sent.
      EXPECT_EQ(got.ok() ? got.value() : got.error(), c.result);
    }
    EXPECT_EQ(visit.patient_id.has_value(), c.patient_after);
    EXPECT_EQ(visit.appointment_id.has_value(), c.appointment_after);
    // The template is either kept exactly as given or cleared; it is never replaced.
    EXPECT_EQ(visit.template_id, c.template_dropped ? std::nullopt : c.visit.template_id);
    // The id returned must be the one written into the record.
    if (got.ok()) EXPECT_EQ(visit.appointment_id, got.value());

    auto log = service_->requests();
    // ASSERT, so the index loop cannot read past c.sent when the counts differ.
    ASSERT_EQ(log.size(), c.sent.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].method, "POST");
      // The log's paths begin with a slash, because api_request joins the base URL, "/" and the
      // endpoint path.
      EXPECT_EQ(log[i].path, "/" + c.sent[i].first);
      json want = c.sent[i].second;
      // A missing patient id becomes "", which cannot match a real id, so the case fails visibly.
      if (want.contains("patientId") && want["patientId"] == new_patient)
        want["patientId"] = visit.patient_id.value_or("");
      // dump() with no indent gives compact text with keys in sorted order, matching how
      // api_request serializes JSON bodies.
      EXPECT_EQ(log[i].body, want.dump());  // compact, keys in byte order
    }
  }
}

}  // namespace
}  // namespace orv
