// The commands over this computer's own state: the session snapshot, throwing
// visits away and claiming them, against a real visits folder.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "main/commands/tests/command_harness.h"
#include "store/file_io.h"

namespace orv {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CommandHarness;
using testing::HarnessOptions;
using testing::rejected;
using testing::resolved;
using testing::visit_meta;

using Events = std::vector<std::pair<std::string, json>>;
namespace fs = std::filesystem;

// Folder names shaped as 15 digits, a dash and 8 characters. The tests below also try an over-long
// form, an underscore in place of the dash, a path and an unknown id.
const std::string kOwn = "000001700000000-aaaaaaa1";
const std::string kOther = "000001700000001-aaaaaaa2";
const std::string kUnowned = "000001700000002-aaaaaaa3";
const std::string kDamaged = "000001700000003-aaaaaaa4";
const std::string kSealedOnly = "000001700000004-aaaaaaa5";
const std::string kMetaOnly = "000001700000005-aaaaaaa6";
const std::string kRecording = "000001700000006-aaaaaaa7";
const std::string kEmpty = "000001700000007-aaaaaaa8";

// Replaces the whole file with the text as raw bytes.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Reads every byte, so the comparisons below notice any rewrite of a record.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every kind of folder the visits folder can hold.
void fill_folder(CommandHarness& h) {
  Meta own = visit_meta("user-1", "Ada Lovelace");
  h.add_visit(kOwn, own);
  Meta other = visit_meta("user-2", "Grace Hopper");
  // With no consent time, this visit's snapshot entry has "at" null.
  other.consent_at.reset();
  h.add_visit(kOther, other);
  Meta unowned = visit_meta(std::nullopt);
  // With no patient name, this visit's snapshot entry has "name" null.
  unowned.patient_name.reset();
  h.add_visit(kUnowned, unowned);
  h.add_visit(kDamaged, visit_meta("user-1"));
  // The record that add_visit wrote is replaced with text that is not a record.
  write_text(h.folder(kDamaged) / kVisitMeta, "damaged");
  h.add_visit(kSealedOnly, visit_meta("user-1"));
  // Sealed audio left without its record.
  fs::remove(h.folder(kSealedOnly) / kVisitMeta);
  h.add_visit(kMetaOnly, visit_meta("user-1"));
  // A record left without its sealed audio.
  fs::remove(h.folder(kMetaOnly) / kVisitSealed);
  // A folder holding only a raw WAV, as during a recording, followed by an empty folder.
  fs::create_directories(h.folder(kRecording));
  write_text(h.folder(kRecording) / kRecordingWav, "RIFF");
  fs::create_directories(h.folder(kEmpty));
}

// One entry of the snapshot's waiting list. The tests compare it as parsed JSON, so its key order
// does not matter.
json entry(const std::string& id, json name, json at, bool theirs, bool unowned) {
  return {{"at", at}, {"id", id}, {"name", name}, {"theirs", theirs}, {"unowned", unowned}};
}

TEST(SessionSnapshot, FreshStartInByteOrder) {
  CommandHarness h;
  // Compared as raw text, so this checks the key order of the answer and every default value on a
  // fresh start.
  EXPECT_EQ(h.call("session"),
            (Answer{true, R"({"diskEncrypted":null,"expired":0,"lastSent":null,"locked":false,)"
                          R"("recording":false,"recovered":false,"sending":false,"signedIn":false,)"
                          R"("unreadable":0,"unsent":false,"update":null,"waiting":[]})"}));
}

TEST(SessionSnapshot, Folders) {
  struct Case {
    const char* name;
    std::optional<std::string> user;
    bool vault_locked;
    json waiting;
    // Signed in as user-1, only the other clinician's visit is "theirs". With no user stored, the
    // own visit is "theirs" as well. When the vault is locked, nothing is waiting and the
    // unreadable count rises from 3 to 6, the three readable visits joining the unreadable ones.
    int unreadable;
  } cases[] = {
      {"signed in", "user-1", false,
       json::array({entry(kOwn, "Ada Lovelace", 1700000000, false, false),
                    entry(kOther, "Grace Hopper", nullptr, true, false),
                    entry(kUnowned, nullptr, 1700000000, false, true)}),
       3},
      {"no user stored", std::nullopt, false,
       json::array({entry(kOwn, "Ada Lovelace", 1700000000, true, false),
                    entry(kOther, "Grace Hopper", nullptr, true, false),
                    entry(kUnowned, nullptr, 1700000000, false, true)}),
       3},
      // The key of this run is not the one that sealed them.
      {"locked vault", "user-1", true, json::array(), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h(HarnessOptions{.vault_locked = c.vault_locked});
    if (c.vault_locked) {
      // Sealed by an earlier run whose key this run cannot read.
      VaultKey earlier{};
      // Any key other than this run's key will do. It is put in place only while fill_folder
      // seals, then the run's own key is restored, so the snapshot tries to open those visits with
      // a key that did not seal them.
      earlier.fill(7);
      const VaultKey kept = h.desk->store->vault_key;
      h.desk->store->vault_key = earlier;
      fill_folder(h);
      h.desk->store->vault_key = kept;
    } else {
      fill_folder(h);
    }
    // A recording being sealed as the snapshot is taken: not unreadable.
    const fs::path sealing = h.folder("000001700000008-aaaaaaa9");
    fs::create_directories(sealing);
    for (const char* name : {kRecordingWav, kRecordingMeta, kVisitSealed}) {
      write_text(sealing / name, "partly written");
    }
    // A token is stored in every row, so signedIn is true throughout.
    h.set_item(SessionItem::Token, "tok");
    h.set_item(SessionItem::User, c.user);
    const json got = h.call("session").value();
    EXPECT_EQ(got["waiting"], c.waiting);
    EXPECT_EQ(got["unsent"], !c.waiting.empty());
    EXPECT_EQ(got["unreadable"], c.unreadable);
    EXPECT_EQ(got["locked"], c.vault_locked);
    EXPECT_EQ(got["signedIn"], true);
  }
}

TEST(SessionSnapshot, ReadsDesk) {
  CommandHarness h(HarnessOptions{.recovered = true, .expired = 4});
  h.start_fake_recording(kRecording);
  h.desk->uploading = true;
  *h.desk->last_sent.lock() = "apt-9";
  *h.desk->disk_encryption.lock() = false;
  *h.desk->available_update.lock() = AvailableUpdate{"1.2.0", {}, {}};
  // The options start expired at 4, and 3 more are added to the live counter, so a snapshot
  // reporting 7 was read from the counter at call time.
  h.desk->expired_count += 3;
  const json got = h.call("session").value();
  EXPECT_EQ(got["recording"], true);
  EXPECT_EQ(got["sending"], true);
  EXPECT_EQ(got["recovered"], true);
  EXPECT_EQ(got["expired"], 7);
  EXPECT_EQ(got["lastSent"], "apt-9");
  EXPECT_EQ(got["diskEncrypted"], false);
  EXPECT_EQ(got["update"], "1.2.0");
  EXPECT_EQ(got["signedIn"], false);
  *h.desk->disk_encryption.lock() = true;
  EXPECT_EQ(h.call("session").value()["diskEncrypted"], true);
}

TEST(SessionSnapshot, FolderNamesThatAreNotUtf8StillAnswer) {
  CommandHarness h;
  // Both the folder name and the patient name contain bytes that are not valid UTF-8. The snapshot
  // must still resolve, and it reports an id that differs from the raw bytes.
  const std::string raw = "0000017000\xFF\xFE";
  const fs::path folder = h.visits_dir() / raw;
  fs::create_directories(folder);
  const VisitDir dir{folder, h.desk->store->vault_key};
  ASSERT_TRUE(write_sealed_file(dir.file(kVisitSealed), seal(dir.vault_key, Bytes(8, 1))).ok());
  ASSERT_TRUE(write_meta(dir, visit_meta(std::nullopt, "Name \xC3")).ok());
  const Answer got = h.call("session");
  ASSERT_TRUE(got.ok) << got;
  const json waiting = got.value()["waiting"];
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_NE(waiting[0]["id"], raw);
}

TEST(Discard, Cases) {
  struct Case {
    const char* name;
    json args;
    bool recording;
    std::vector<std::string> removed;
    bool still_recording;
  } cases[] = {
      {"nothing recording", json::object(), false, {}, false},
      {"the recording", json::object(), true, {kRecording}, false},
      {"the recording, id null", {{"id", nullptr}}, true, {kRecording}, false},
      {"the recording, arguments null", nullptr, true, {kRecording}, false},
      {"a waiting visit", {{"id", kOther}}, false, {kOther}, false},
      {"a damaged visit", {{"id", kDamaged}}, true, {kDamaged}, true},
      {"the folder being recorded, by its id", {{"id", kRecording}}, true, {}, true},
      {"33 characters", {{"id", kOwn + "0000000000"}}, false, {}, false},
      {"an underscore", {{"id", "000001700000000_aaaaaaa1"}}, false, {}, false},
      {"a path", {{"id", "../visits"}}, false, {}, false},
      {"no such folder", {{"id", "000009999999999-00000000"}}, false, {}, false},
      {"empty", {{"id", ""}}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    fill_folder(h);
    if (c.recording) h.start_fake_recording(kRecording);
    EXPECT_EQ(h.call("discard", c.args), resolved(nullptr));
    for (const std::string& id :
         {kOwn, kOther, kUnowned, kDamaged, kSealedOnly, kMetaOnly, kRecording, kEmpty}) {
      const bool removed = std::find(c.removed.begin(), c.removed.end(), id) != c.removed.end();
      EXPECT_EQ(h.has_folder(id), !removed) << id;
    }
    EXPECT_TRUE(fs::exists(h.visits_dir()));
    EXPECT_EQ(h.desk->current_recording.lock()->has_value(), c.still_recording);
    EXPECT_EQ(h.events(), Events{});
  }
}

TEST(ClaimVisit, Cases) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> user;  // stored before
    json get_session;                 // the service's answer when no user is stored
    Answer want;
    std::optional<std::string> owner;  // of the unowned visit afterwards
  } cases[] = {
      {"unowned", kUnowned, "user-1", nullptr, resolved(nullptr), "user-1"},
      {"own", kOwn, "user-1", nullptr, resolved(nullptr), std::nullopt},
      {"another clinician's", kOther, "user-1", nullptr, resolved(nullptr), std::nullopt},
      {"33 characters", kUnowned + "0", "user-1", nullptr, rejected("nothing_unsent"),
       std::nullopt},
      {"an underscore", "000001700000002_aaaaaaa3", "user-1", nullptr, rejected("nothing_unsent"),
       std::nullopt},
      {"no such folder", "000009999999999-00000000", "user-1", nullptr, rejected("nothing_unsent"),
       std::nullopt},
      {"still recording", kRecording, "user-1", nullptr, rejected("unreadable"), std::nullopt},
      {"damaged", kDamaged, "user-1", nullptr, rejected("unreadable"), std::nullopt},
      {"sealed audio only", kSealedOnly, "user-1", nullptr, rejected("unreadable"), std::nullopt},
      {"user from the service",
       kUnowned,
       std::nullopt,
       {{"status", 200}, {"json", {{"user", {{"id", "user-svc"}}}}}},
       resolved(nullptr),
       "user-svc"},
      {"no user anywhere",
       kUnowned,
       std::nullopt,
       {{"status", 200}, {"body", "null"}},
       rejected("signed_out"),
       std::nullopt},
      {"service fails",
       kUnowned,
       std::nullopt,
       {{"status", 503}, {"body", ""}},
       rejected("server_503"),
       std::nullopt},
      {"service unreachable",
       kUnowned,
       std::nullopt,
       {{"drop", true}},
       rejected("offline"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    fill_folder(h);
    h.set_item(SessionItem::Token, "tok");
    h.set_item(SessionItem::User, c.user);
    if (!c.get_session.is_null()) {
      json rule = c.get_session;
      rule["path"] = "api/auth/get-session";
      h.service.script(rule);
    }
    const std::string own_before = read_text(h.folder(kOwn) / kVisitMeta);
    const std::string other_before = read_text(h.folder(kOther) / kVisitMeta);

    EXPECT_EQ(h.call("claim_visit", {{"id", c.id}}), c.want);
    const VisitDir unowned{h.folder(kUnowned), h.desk->store->vault_key};
    const std::optional<Meta> meta = read_meta(unowned, unowned.file(kVisitMeta));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->owner, c.owner);
    // Apart from the owner, the unowned record must equal exactly what fill_folder wrote.
    Meta rest = *meta;
    rest.owner.reset();
    EXPECT_EQ(rest, [] {
      Meta m = visit_meta(std::nullopt);
      m.patient_name.reset();
      return m;
    }());
    EXPECT_EQ(read_text(h.folder(kOwn) / kVisitMeta), own_before);
    EXPECT_EQ(read_text(h.folder(kOther) / kVisitMeta), other_before);
    // With a user stored, claiming never contacts the service.
    if (c.user) {
      EXPECT_EQ(h.service.requests().size(), 0u);
    }
    if (c.owner == "user-svc") {
      EXPECT_EQ(h.item(SessionItem::User), "user-svc");
    }
  }
}

// A write that the file system refuses part way: the old record stays whole.
TEST(ClaimVisit, FailedWriteKeepsTheOldRecord) {
  CommandHarness h;
  fill_folder(h);
  h.sign_in_as("user-1");
  const std::string before = read_text(h.folder(kUnowned) / kVisitMeta);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // test process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit tiny = saved;
  // 16 bytes is the cap on the size of any file this process writes, so writing the new record
  // fails part way.
  tiny.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const Answer got = h.call("claim_visit", {{"id", kUnowned}});
  // The limit is restored straight after the call, before any check that could end the test early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(got, rejected("unreadable"));
  EXPECT_EQ(read_text(h.folder(kUnowned) / kVisitMeta), before);
  // A failed write leaves no temporary file behind in the visit folder.
  for (const auto& e : fs::directory_iterator(h.folder(kUnowned))) {
    EXPECT_FALSE(is_temporary_name(e.path().filename().string())) << e.path();
  }
  // With the limit lifted, the same claim succeeds, so the failed attempt left the visit
  // claimable.
  EXPECT_EQ(h.call("claim_visit", {{"id", kUnowned}}), resolved(nullptr));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Three waiting visits already registered with the service; the second one's
// upload fails with 500 every time.
TEST(SendUnsent, StopsAtTheFirstFailure) {
  CommandHarness h;
  // Shortens the wait between retries so the repeated 500s do not slow the test.
  h.desk->api->retry_base = std::chrono::milliseconds(1);
  // A real session of the demo account, stored without the sign-in command
  // so that no background sender is running yet.
  auto answer = api_json(*h.desk->api, RequestMethod::Post, "api/auth/sign-in/email",
                         RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                            {"password", test::StandIn::kDemoPassword}}));
  ASSERT_TRUE(answer.ok());
  h.set_item(SessionItem::Token, answer.value()["token"].get<std::string>());
  h.set_item(SessionItem::User, "user-demo");
  // Sent in order, the first visit succeeds, the second's upload answers 500 every time, and the
  // third must never be requested.
  const std::pair<std::string, std::string> visits[] = {
      {kOwn, "apt-failed"}, {kOther, "apt-review"}, {kUnowned, "apt-signed"}};
  for (const auto& [id, appointment] : visits) {
    Meta meta = visit_meta("user-demo");
    meta.appointment_id = appointment;
    h.add_visit(id, meta);
  }
  h.service.script({{"path", "api/v1/appointments/apt-review/audio"}, {"status", 500}});
  // Forgets events from setup so that the first three events are the command's own.
  h.clear_events();

  // The first visit is sent and removed and becomes lastSent. The failure stops the run, so the
  // second and third stay, and no request mentions the third appointment.
  EXPECT_EQ(h.call("send_unsent"), rejected("server_500"));
  EXPECT_FALSE(h.has_folder(kOwn));
  EXPECT_TRUE(h.has_folder(kOther));
  EXPECT_TRUE(h.has_folder(kUnowned));
  EXPECT_EQ(*h.desk->last_sent.lock(), std::optional<std::string>("apt-failed"));
  const auto events = h.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(Events(events.begin(), events.begin() + 3),
            (Events{{"sending", nullptr}, {"visits", nullptr}, {"sending", nullptr}}));
  // Sending counts at least one sender start; the harness counts starts rather than running a
  // sender.
  EXPECT_GE(h.desk->sender_starts.load(), 1u);
  for (const auto& r : h.service.requests()) {
    EXPECT_EQ(r.path.find("apt-signed"), std::string::npos) << r.path;
  }
}

TEST(SendUnsent, NothingToSend) {
  CommandHarness h;
  h.sign_in_as("user-1");
  // With nothing waiting, the command rejects at once, with no sender start and no event.
  EXPECT_EQ(h.call("send_unsent"), rejected("nothing_unsent"));
  EXPECT_EQ(h.desk->sender_starts.load(), 0u);
  EXPECT_EQ(h.events(), Events{});
}

}  // namespace
}  // namespace orv
