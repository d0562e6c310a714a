// Sending one visit against the stand-in service: refusals that change
// nothing, the upload with its retries, the 409 status check and the
// fallback from tracks to the main file.
#include "main/sending/send_visit.h"

#include "main/sending/tests/road_fixture.h"
#include "store/file_io.h"

namespace orv::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class SendVisitTest : public RoadTest {};

// Turns bytes into a string so they can be compared byte for byte with request bodies, which are
// recorded as strings.
std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// No refusal may upload, remove the folder, change the uploading flag or set last_sent. Only the
// two unreadable-audio cases are expected to emit "sending"; every other refusal emits nothing.
TEST_F(SendVisitTest, RefusalsLeaveTheVisitAsItWas) {
  struct Case {
    const char* what;
    std::function<void(SendVisitTest&, const VisitDir&)> arrange;
    std::string code;
    bool sending_raised;
  };
  const Case cases[] = {
      {"another upload runs", [](SendVisitTest& t, const VisitDir&) { t.desk().uploading = true; },
       "busy", false},
      {"no record", [](SendVisitTest&, const VisitDir& d) { remove_file(d.file(kVisitMeta)); },
       "nothing_unsent", false},
      {"record sealed under another key",
       [](SendVisitTest&, const VisitDir& d) {
         // The record is written under a key that differs by one bit, so the visit's own key
         // cannot read it and the visit is reported as having nothing unsent.
         VisitDir other = d;
         other.vault_key[0] ^= 1;
         ASSERT_TRUE(write_meta(other, owned_meta()).ok());
       },
       "nothing_unsent", false},
      {"no owner",
       [](SendVisitTest&, const VisitDir& d) {
         ASSERT_TRUE(write_meta(d, owned_meta(std::nullopt)).ok());
       },
       "owner_unknown", false},
      {"another clinician's",
       [](SendVisitTest&, const VisitDir& d) {
         ASSERT_TRUE(write_meta(d, owned_meta("user-other")).ok());
       },
       "other_account", false},
      {"signed out", [](SendVisitTest& t, const VisitDir&) { t.sign_out_locally(); }, "signed_out",
       false},
      {"audio altered",
       [](SendVisitTest&, const VisitDir& d) {
         Bytes sealed = read_file(d.file(kVisitSealed)).value();
         // Flips one bit inside the sealed audio so that it no longer opens.
         sealed[20] ^= 0x40;
         ASSERT_TRUE(write_sealed_file(d.file(kVisitSealed), sealed).ok());
       },
       "unreadable", true},
      {"audio missing",
       [](SendVisitTest&, const VisitDir& d) { remove_file(d.file(kVisitSealed)); }, "unreadable",
       true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a reset service, a fresh sign-in, no events and the flag cleared,
    // because earlier cases sign out or set the flag.
    service().reset();
    sign_in();
    forget_events();
    desk().uploading = false;
    // ++n gives each case a visit id of its own.
    const VisitDir dir = sealed_visit(++n, owned_meta(), bytes_of("RIFF audio"));
    c.arrange(*this, dir);
    // Read after arrange, so in the busy case, which sets the flag itself, the flag is expected to
    // stay set.
    const bool was_uploading = desk().uploading;

    Result<std::string> sent = send_visit(desk(), app(), dir);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.code);
    EXPECT_EQ(desk().uploading.load(), was_uploading);  // "busy" leaves the flag to its owner
    EXPECT_TRUE(uploads().empty());
    EXPECT_TRUE(fs::exists(dir.folder));
    // last_sent stays empty because no case reaches a success.
    EXPECT_FALSE(desk().last_sent.lock()->has_value());
    const auto names = event_names();
    EXPECT_EQ(names,
              c.sending_raised ? std::vector<std::string>{"sending"} : std::vector<std::string>{});
  }
}

// The visit has a patient name but no patient id. The send is expected to create the patient,
// register the appointment, upload the decrypted main file as raw octets, record last_sent and
// remove the folder.
TEST_F(SendVisitTest, UploadsTheMainFileOnceRegisteredAndRemovesTheVisit) {
  // 300000 patterned bytes, so the body comparison catches any byte that is out of place.
  const Bytes audio = pattern(300000, 1);
  Meta meta = owned_meta();
  meta.patient_id.reset();
  meta.patient_name = "Rosalind Franklin";
  const VisitDir dir = sealed_visit(1, meta, audio);

  Result<std::string> sent = send_visit(desk(), app(), dir);
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_EQ(sent.value().rfind("apt-", 0), 0u);
  EXPECT_EQ(*desk().last_sent.lock(), sent.value());
  EXPECT_FALSE(desk().uploading.load());
  EXPECT_FALSE(fs::exists(dir.folder));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"sending", "visits"}));

  // Exactly one patient is created, and its name is the only field sent.
  ASSERT_EQ(requests_to("api/v1/patients", "POST").size(), 1u);
  EXPECT_EQ(requests_to("api/v1/patients", "POST")[0].json(),
            json({{"name", "Rosalind Franklin"}}));
  ASSERT_EQ(requests_to("api/v1/appointments", "POST").size(), 2u);  // the visit, then its audio
  const auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, "/api/v1/appointments/" + sent.value() + "/audio");
  EXPECT_EQ(up[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(up[0].body, text(audio));  // the plaintext, byte for byte
}

TEST_F(SendVisitTest, StoredIdsSendNoRegistrationYetTheRecordIsRewritten) {
  // A first send fails after registering: the ids must survive into the
  // record, so the second send neither registers again nor loses them.
  service().script(
      {{"path", "api/v1/appointments/*"}, {"method", "POST"}, {"status", 422}, {"times", 1}});
  const VisitDir dir = sealed_visit(1, owned_meta(), bytes_of("audio"));
  Result<std::string> first = send_visit(desk(), app(), dir);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "server_422");
  const std::optional<Meta> stored = read_meta(dir, dir.file(kVisitMeta));
  // The first attempt must already have written the appointment id into the record for the second
  // attempt to reuse.
  ASSERT_TRUE(stored && stored->appointment_id);

  Result<std::string> second = send_visit(desk(), app(), dir);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second.value(), *stored->appointment_id);
  EXPECT_EQ(requests_to("api/v1/appointments", "POST").size(), 3u);  // one visit, two uploads
}

TEST_F(SendVisitTest, ATemplateTheClinicRemovedIsLeftOutAndForgotten) {
  // The template is removed at the service before the visit that names it is sealed.
  service().remove_template("tpl-soap");
  Meta meta = owned_meta();
  meta.template_id = "tpl-soap";
  const VisitDir dir = sealed_visit(1, meta, bytes_of("audio"));
  // The first upload is refused, so the record is there to read back.
  service().script(
      {{"path", "api/v1/appointments/*"}, {"method", "POST"}, {"status", 422}, {"times", 1}});
  Result<std::string> first = send_visit(desk(), app(), dir);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "server_422");
  const std::optional<Meta> stored = read_meta(dir, dir.file(kVisitMeta));
  ASSERT_TRUE(stored && stored->appointment_id);
  // The template id is already gone from the record after the first attempt.
  EXPECT_EQ(stored->template_id, std::nullopt);

  Result<std::string> second = send_visit(desk(), app(), dir);
  ASSERT_TRUE(second.ok()) << second.error();
  const std::vector<json> made = appointments_made();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]["id"], second.value());
  // The appointment was registered with no template and is marked as having audio.
  EXPECT_TRUE(made[0]["templateId"].is_null());
  EXPECT_TRUE(made[0]["hasAudio"].get<bool>());
  // The refused request and the one without the template; none after.
  EXPECT_EQ(requests_to("api/v1/appointments", "POST").size() - uploads().size(), 2u);
}

// Registration is dropped once, which the send reports as offline. The patient created before
// registration must stay in the record, with no appointment id stored and nothing uploaded.
TEST_F(SendVisitTest, RegistrationFailureKeepsTheNewPatientAndUploadsNothing) {
  Meta meta = owned_meta();
  meta.patient_id.reset();
  const VisitDir dir = sealed_visit(1, meta, bytes_of("audio"));
  service().script(
      {{"path", "api/v1/appointments"}, {"method", "POST"}, {"drop", true}, {"times", 1}});
  Result<std::string> sent = send_visit(desk(), app(), dir);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "offline");
  const std::optional<Meta> stored = read_meta(dir, dir.file(kVisitMeta));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->patient_id && stored->patient_id->rfind("pat-", 0) == 0);
  EXPECT_FALSE(stored->appointment_id);
  EXPECT_TRUE(uploads().empty());
  // No event at all, not even "sending", because the send never reached the upload.
  EXPECT_TRUE(event_names().empty());
}

// The rule catches uploads only. Two 503s or one 429 are retried until the upload succeeds. Drops
// and 500s use up three tries and then fail. A 401 or 403 fails on the first try, and a 401 is
// reported as signed_out.
TEST_F(SendVisitTest, AttemptsPerFailure) {
  struct Case {
    const char* what;
    json rule;            // applied to every upload; "times" limits it
    std::string outcome;  // empty: success
    std::size_t uploads;
  };
  const Case cases[] = {
      {"two 503 then success", {{"status", 503}, {"times", 2}}, "", 3},
      {"429 then success", {{"status", 429}, {"times", 1}}, "", 2},
      {"dropped three times", {{"drop", true}, {"times", 3}}, "offline", 3},
      {"500 three times", {{"status", 500}, {"times", 3}}, "server_500", 3},
      {"401 at once", {{"status", 401}, {"times", 1}}, "signed_out", 1},
      {"403 at once", {{"status", 403}, {"times", 1}}, "server_403", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    sign_in();
    const VisitDir dir = sealed_visit(++n, owned_meta(), bytes_of("audio"));
    // A copy of the case's rule, aimed at posts under one appointment.
    json rule = c.rule;
    rule["path"] = "api/v1/appointments/*";
    rule["method"] = "POST";
    service().script(rule);
    // The visit is registered before the script can catch an upload.
    Meta meta = owned_meta();
    // apt-review is one of the appointments the service starts with, so this send makes no
    // registration request.
    meta.appointment_id = "apt-review";
    ASSERT_TRUE(write_meta(dir, meta).ok());

    Result<std::string> sent = send_visit(desk(), app(), dir);
    EXPECT_EQ(sent.ok() ? "" : sent.error(), c.outcome);
    EXPECT_EQ(uploads().size(), c.uploads);
    // The folder is removed only when the send succeeds.
    EXPECT_EQ(fs::exists(dir.folder), !c.outcome.empty());
    // The uploading flag is cleared again after both success and failure.
    EXPECT_FALSE(desk().uploading.load());
  }
}

// An upload answered with 409 leads to exactly one status request. A status of "transcribing" or
// "review" counts as sent. Any other status, a missing or non-text status, or a body that is not
// JSON keeps the 409, and a failed status request reports its own code.
TEST_F(SendVisitTest, ConflictAsksForTheStatusOnce) {
  struct Case {
    const char* what;
    json status_rule;
    std::string outcome;  // empty: success
  };
  const Case cases[] = {
      {"transcribing", {{"status", 200}, {"json", {{"status", "transcribing"}}}}, ""},
      {"review", {{"status", 200}, {"json", {{"status", "review"}}}}, ""},
      {"still recording", {{"status", 200}, {"json", {{"status", "recording"}}}}, "server_409"},
      {"no status", {{"status", 200}, {"json", json::object()}}, "server_409"},
      {"status not text", {{"status", 200}, {"json", {{"status", 3}}}}, "server_409"},
      {"not JSON", {{"status", 200}, {"body", "busy"}}, "server_409"},
      {"status request fails", {{"status", 502}}, "server_502"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    sign_in();
    Meta meta = owned_meta();
    meta.appointment_id = "apt-review";
    const VisitDir dir = sealed_visit(++n, meta, bytes_of("audio"));
    // Only the first upload gets the conflict.
    service().script(
        {{"path", "api/v1/appointments/apt-review/audio"}, {"status", 409}, {"times", 1}});
    json rule = c.status_rule;
    rule["path"] = "api/v1/appointments/apt-review/status";
    // The status rule also applies to one request only.
    rule["times"] = 1;
    service().script(rule);

    Result<std::string> sent = send_visit(desk(), app(), dir);
    EXPECT_EQ(sent.ok() ? "" : sent.error(), c.outcome);
    EXPECT_EQ(uploads().size(), 1u);  // a conflict never leads to another upload
    EXPECT_EQ(requests_to("api/v1/appointments/apt-review/status").size(), 1u);
    EXPECT_EQ(fs::exists(dir.folder), !c.outcome.empty());
  }
}

// When both tracks are sealed, the upload is multipart with the mic part and the call part and
// without the main file. A 400, 413 or 415 then sends the main file alone as octets; a 422 ends
// the send, and a 500 is tried three times.
TEST_F(SendVisitTest, TracksAndTheirFallbackToTheMainFile) {
  const Bytes main = pattern(40000, 1), mic = pattern(20000, 2), call = pattern(20000, 3);
  struct Case {
    const char* what;
    int tracks_status;  // 0: accepted
    int tracks_times;
    std::string outcome;
    std::vector<std::string> kinds;  // content types of the uploads, in order
  };
  const Case cases[] = {
      {"accepted", 0, 0, "", {"multipart"}},
      {"400", 400, 1, "", {"multipart", "octet"}},
      {"413", 413, 1, "", {"multipart", "octet"}},
      {"415", 415, 1, "", {"multipart", "octet"}},
      {"422 is final", 422, 1, "server_422", {"multipart"}},
      {"500 three times is final", 500, 3, "server_500", {"multipart", "multipart", "multipart"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    sign_in();
    Meta meta = owned_meta();
    meta.appointment_id = "apt-review";
    const VisitDir dir = sealed_visit(++n, meta, main, &mic, &call);
    // The "accepted" case scripts nothing, so the upload gets the service's normal answer.
    if (c.tracks_status != 0) {
      service().script({{"path", "api/v1/appointments/apt-review/audio"},
                        {"status", c.tracks_status},
                        {"times", c.tracks_times}});
    }
    Result<std::string> sent = send_visit(desk(), app(), dir);
    EXPECT_EQ(sent.ok() ? "" : sent.error(), c.outcome);
    const auto up = uploads();
    ASSERT_EQ(up.size(), c.kinds.size());
    for (std::size_t i = 0; i < up.size(); ++i) {
      const std::string type = up[i].header("Content-Type").value_or("");
      if (c.kinds[i] == "octet") {
        EXPECT_EQ(type, "application/octet-stream");
        EXPECT_EQ(up[i].body, text(main));
        continue;
      }
      ASSERT_EQ(type.rfind("multipart/form-data", 0), 0u);
      const std::string& body = up[i].body;
      // Each track must appear with its field and file name, mic before call, and its own bytes
      // after its header.
      const auto mic_at = body.find("name=\"mic\"; filename=\"mic.wav\"");
      const auto call_at = body.find("name=\"call\"; filename=\"call.wav\"");
      ASSERT_NE(mic_at, std::string::npos);
      ASSERT_NE(call_at, std::string::npos);
      EXPECT_LT(mic_at, call_at);
      EXPECT_NE(body.find(text(mic), mic_at), std::string::npos);
      EXPECT_NE(body.find(text(call), call_at), std::string::npos);
      EXPECT_EQ(body.find(text(main)), std::string::npos);  // the main file is not in it
    }
  }
}

// If either track is missing or will not open, no multipart request is made; the single upload
// carries the main file alone.
TEST_F(SendVisitTest, IncompleteTracksSendOnlyTheMainFile) {
  const Bytes main = pattern(1000, 1), mic = pattern(500, 2), call = pattern(500, 3);
  struct Case {
    const char* what;
    std::function<void(const VisitDir&)> spoil;
  };
  const Case cases[] = {
      {"no call track", [](const VisitDir& d) { remove_file(d.file(kCallSealed)); }},
      {"no mic track", [](const VisitDir& d) { remove_file(d.file(kMicSealed)); }},
      {"call track altered",
       [](const VisitDir& d) {
         Bytes b = read_file(d.file(kCallSealed)).value();
         // Changing the last byte spoils the sealed call track.
         b.back() ^= 1;
         ASSERT_TRUE(write_sealed_file(d.file(kCallSealed), b).ok());
       }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    service().reset();
    sign_in();
    Meta meta = owned_meta();
    meta.appointment_id = "apt-review";
    const VisitDir dir = sealed_visit(++n, meta, main, &mic, &call);
    c.spoil(dir);
    ASSERT_TRUE(send_visit(desk(), app(), dir).ok());
    const auto up = uploads();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(up[0].body, text(main));
  }
}

// While the first send's upload stalls for half a second, a second send on another visit must
// return busy and leave its folder in place.
TEST_F(SendVisitTest, TwoSendsAtOnceOneIsBusy) {
  Meta meta = owned_meta();
  meta.appointment_id = "apt-review";
  const VisitDir first = sealed_visit(1, meta, bytes_of("one"));
  const VisitDir second = sealed_visit(2, meta, bytes_of("two"));
  // The first upload stalls long enough for the second send to meet it.
  service().script({{"path", "api/v1/appointments/apt-review/audio"},
                    {"stall", 0.5},
                    {"status", 200},
                    {"times", 1}});
  std::thread slow([&] { EXPECT_TRUE(send_visit(desk(), app(), first).ok()); });
  // Waits until the slow upload has reached the service, so the first send holds the uploading
  // flag before the second one starts.
  ASSERT_TRUE(eventually([&] { return !uploads().empty(); }));
  Result<std::string> busy = send_visit(desk(), app(), second);
  // Joined before the checks, so the first send has finished removing its folder.
  slow.join();
  ASSERT_FALSE(busy.ok());
  EXPECT_EQ(busy.error(), "busy");
  EXPECT_TRUE(fs::exists(second.folder));
  EXPECT_FALSE(fs::exists(first.folder));
  EXPECT_FALSE(desk().uploading.load());
}

}  // namespace
}  // namespace orv::testing
