// The commands that only talk to the service: what each one sends, how it
// reads the answer, and that a bad id or argument sends nothing.
#include <gtest/gtest.h>

#include <algorithm>

#include "main/commands/tests/command_harness.h"

namespace orv {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::CommandHarness;
using testing::rejected;
using testing::resolved;

using Events = std::vector<std::pair<std::string, json>>;

// Builds a scripted reply rule whose body is given as JSON under the key json; the Scripted rules
// below pass these to the fake service unchanged apart from the path.
json answer(int status, json body) {
  return {{"status", status}, {"json", std::move(body)}};
}
// Same rule with the body as literal text under body, so a case can send an empty body or text
// that is not JSON, such as "ok" in the ask cases.
json raw_answer(int status, std::string body) {
  return {{"status", status}, {"body", std::move(body)}};
}

// Runs one call against a fresh service scripted per path.
struct Scripted {
  // Pairs of path and rule, scripted in this order; the path is written into a copy of each rule,
  // so any path the rule itself holds is overwritten.
  std::vector<std::pair<std::string, json>> answers;  // path, rule

  // Scripts every rule on the harness's service, signs in as user-1, and only then makes the call,
  // so the answers are waiting before the first request. The command's arguments default to an
  // empty object, which is what visits and the other argument-free commands get.
  Answer run(CommandHarness& h, const std::string& command, json args = json::object()) const {
    for (const auto& [path, rule] : answers) {
      // A copy, because the method is const and the same Scripted value is read by every run of
      // its case.
      json r = rule;
      r["path"] = path;
      h.service.script(r);
    }
    // This sign-in is what makes each request carry "Bearer token-of-user-1", which the
    // AppointmentCommands loop checks.
    h.sign_in_as("user-1");
    return h.call(command, std::move(args));
  }
};

// Unknown command names are matched exactly, so case and a trailing space both count. Arguments
// that are not an object, or lack a key, give the "missing required key" text. A key of the wrong
// type gives a message that only its prefix pins down. A bytes payload is refused too. None of
// these reach the service.
TEST(Frame, NamesAndArgumentsAreCheckedBeforeAnyBodyRuns) {
  // Builds the full rejection text; missing("id", "visit") gives "invalid args `id` for command
  // `visit`: command visit missing required key id".
  const auto missing = [](const std::string& key, const std::string& command) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command +
           " missing required key " + key;
  };
  struct Case {
    std::string command;
    json args;
    // When true the call goes out as a bytes payload instead of JSON arguments, which commands
    // that expect keys refuse.
    bool bytes;
    std::string want;  // the rejection, or its beginning when it ends in ": "
  } cases[] = {
      {"Session", json::object(), false, "Command Session not found"},
      {"session ", json::object(), false, "Command session  not found"},
      {"", json::object(), false, "Command  not found"},
      {"visit", json::object(), false, missing("id", "visit")},
      {"visit", nullptr, false, missing("id", "visit")},
      {"visit", json::array({"apt-1"}), false, missing("id", "visit")},
      {"save_note", {{"id", "apt-1"}}, false, missing("note", "save_note")},
      {"visit", {{"id", 5}}, false, "invalid args `id` for command `visit`: "},
      {"visit", {{"id", nullptr}}, false, "invalid args `id` for command `visit`: "},
      {"claim_visit", {{"id", true}}, false, "invalid args `id` for command `claim_visit`: "},
      {"discard", {{"id", 5}}, false, "invalid args `id` for command `discard`: "},
      {"visit",
       {{"id", "apt-1"}},
       true,
       "invalid args `id` for command `visit`: command visit expected a value for key id but "
       "the IPC call used a bytes payload"},
  };
  CommandHarness h;
  // Signed in, so the name and arguments are the only things that change between cases.
  h.sign_in_as("user-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Answer got = h.call(c.command, c.args, c.bytes);
    EXPECT_FALSE(got.ok);
    // Only the prefix is fixed for these cases; the rest is the parser's own wording. So the check
    // asks for the prefix plus at least one more character.
    if (c.want.ends_with(": ")) {
      EXPECT_TRUE(got.text.starts_with(c.want)) << got.text;
      EXPECT_GT(got.text.size(), c.want.size());
    } else {
      EXPECT_EQ(got.text, c.want);
    }
  }
  // Every case was refused before any request reached the service.
  EXPECT_EQ(h.service.requests().size(), 0u);
  // Keys a command does not name are ignored.
  h.service.script({{"path", "api/v1/ask"}, {"status", 200}, {"json", {{"id", "q"}}}});
  // extra is ignored, and so is id, because ask does not name it; the service's JSON comes back as
  // the result.
  EXPECT_EQ(h.call("ask", {{"question", "q"}, {"extra", 1}, {"id", nullptr}}),
            resolved({{"id", "q"}}));
}

// Each id that is empty, longer than 64 characters, or holds a slash, space, dot, percent sign,
// non-ASCII byte, query or backslash is refused with bad_id. This holds for all six commands, with
// no request and no event.
TEST(IdCheck, BadIdsSendNothing) {
  // 64 characters is the longest id accepted; the bad list holds the 65-character one.
  const std::string longest(64, 'a');
  const std::vector<std::string> bad = {"",     std::string(65, 'a'), "a/b",   "a b", "a.b", "..",
                                        "a%2F", "\xC3\xA9",           "a?b=1", "a\\b"};
  const char* commands[] = {"visit", "status", "save_note", "sign_note", "retry", "ask_answer"};
  CommandHarness h;
  h.sign_in_as("user-1");
  for (const char* command : commands) {
    for (const std::string& id : bad) {
      SCOPED_TRACE(std::string(command) + " " + id);
      // note is always sent so that save_note gets as far as the id check instead of failing on a
      // missing note, as the Frame cases show it would.
      EXPECT_EQ(h.call(command, {{"id", id}, {"note", "n"}}), rejected("bad_id"));
    }
  }
  EXPECT_EQ(h.service.requests().size(), 0u);
  // A refused id also emits no event.
  EXPECT_EQ(h.events(), Events{});
  // 64 allowed characters go out unchanged.
  h.service.script({{"path", "api/v1/appointments/" + longest + "*"},
                    {"status", 200},
                    {"json", {{"status", "review"}}}});
  // status asks the appointment's /status path, as the AppointmentCommands cases show, and the
  // trailing * on the rule above is what lets that rule match it; ask_answer asks api/v1/ask/<id>
  // exactly.
  h.service.script({{"path", "api/v1/ask/" + longest}, {"status", 200}, {"json", {{"id", 1}}}});
  // status resolves to the string in the status field.
  EXPECT_EQ(h.call("status", {{"id", longest}}), resolved("review"));
  EXPECT_EQ(h.call("ask_answer", {{"id", longest}}), resolved({{"id", 1}}));
}

TEST(AppointmentCommands, RequestsAndResults) {
  // Path without its leading slash; request lines add "GET /" or the other method in front.
  const std::string apt = "api/v1/appointments/apt-1";
  const json appointment = {{"id", "apt-1"}, {"patientId", "p2"}, {"status", "review"}};
  // p2 appears twice and the first visit case expects "Two", so the first matching patient wins.
  const json patients = {{"patients", json::array({{{"id", "p1"}, {"name", "One"}},
                                                   {{"id", "p2"}, {"name", "Two"}},
                                                   {{"id", "p2"}, {"name", "Later Two"}}})}};
  // Each case gives the command, its arguments, the scripted service, the expected answer, the
  // request lines in order, the first request's JSON body and the events emitted. The visit cases
  // show the join: the appointment's patientId is looked up in the patients list and the first
  // match's name becomes patient, replacing any patient the service sent. Unknown ids give null.
  // With no patientId, the first entry with no id matches. A failed patients request leaves the
  // appointment as sent. A visit that fails asks no patients, so that request waits for the first
  // answer.
  struct Case {
    const char* name;
    std::string command;
    json args;
    // The number case shows matching keeps integers and floats apart: patientId 7 skips "7" and
    // 7.0 and finds 7, though nlohmann's == would call 7 and 7.0 equal.
    Scripted service;
    Answer want;
    std::vector<std::string> requests;
    json body;  // of the first request; null when it carries none
    // Events the command emits, as name and value: a successful sign_note emits visits with null,
    // and a 401 emits session false.
    Events events;
  } cases[] = {
      {"visit with its patient",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(200, appointment)}, {"api/v1/patients", answer(200, patients)}}},
       resolved({{"id", "apt-1"}, {"patient", "Two"}, {"patientId", "p2"}, {"status", "review"}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit whose patient is unknown",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(200, {{"patientId", "p9"}})}, {"api/v1/patients", answer(200, patients)}}},
       resolved({{"patient", nullptr}, {"patientId", "p9"}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit: a number never matches a text",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(200, {{"patientId", 7}})},
         {"api/v1/patients",
          answer(200, {{"patients", json::array({{{"id", "7"}, {"name", "S"}},
                                                 {{"id", 7.0}, {"name", "F"}},
                                                 {{"id", 7}, {"name", "N"}}})}})}}},
       resolved({{"patient", "N"}, {"patientId", 7}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit without patientId takes the first patient without id",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(200, {{"patient", "stale"}})},
         {"api/v1/patients",
          answer(200, {{"patients", json::array({{{"id", "p1"}, {"name", "One"}},
                                                 {{"name", "No Id"}},
                                                 {{"id", nullptr}, {"name", "Null Id"}}})}})}}},
       resolved({{"patient", "No Id"}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit when the patients request fails",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(200, {{"patient", "as sent"}, {"z", 1}, {"a", 2}})},
         {"api/v1/patients", answer(503, {})}}},
       resolved({{"a", 2}, {"patient", "as sent"}, {"z", 1}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit with an empty answer",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, raw_answer(200, "")}, {"api/v1/patients", answer(200, patients)}}},
       resolved({{"patient", nullptr}}),
       {"GET /" + apt, "GET /api/v1/patients"},
       nullptr,
       {}},
      {"visit that fails asks no patients",
       "visit",
       {{"id", "apt-1"}},
       {{{apt, answer(404, {})}}},
       rejected("server_404"),
       {"GET /" + apt},
       nullptr,
       {}},
      {"status",
       "status",
       {{"id", "apt-1"}},
       {{{apt + "/status", answer(200, {{"status", "drafting"}})}}},
       resolved("drafting"),
       {"GET /" + apt + "/status"},
       nullptr,
       {}},
      {"status that is a number",
       "status",
       {{"id", "apt-1"}},
       {{{apt + "/status", answer(200, {{"status", 3}})}}},
       resolved(""),
       {"GET /" + apt + "/status"},
       nullptr,
       {}},
      {"status missing",
       "status",
       {{"id", "apt-1"}},
       {{{apt + "/status", answer(200, {})}}},
       resolved(""),
       {"GET /" + apt + "/status"},
       nullptr,
       {}},
      {"save_note",
       "save_note",
       {{"id", "apt-1"}, {"note", "BP 128/82\n"}},
       {{{apt, answer(200, {{"ignored", true}})}}},
       resolved(nullptr),
       {"PATCH /" + apt},
       {{"note", "BP 128/82\n"}},
       {}},
      {"save_note empty",
       "save_note",
       {{"id", "apt-1"}, {"note", ""}},
       {{{apt, answer(200, {})}}},
       resolved(nullptr),
       {"PATCH /" + apt},
       {{"note", ""}},
       {}},
      {"save_note of a signed note",
       "save_note",
       {{"id", "apt-1"}, {"note", "x"}},
       {{{apt, answer(409, {})}}},
       rejected("server_409"),
       {"PATCH /" + apt},
       {{"note", "x"}},
       {}},
      {"sign_note",
       "sign_note",
       {{"id", "apt-1"}},
       {{{apt + "/sign", raw_answer(204, "")}}},
       resolved(nullptr),
       {"POST /" + apt + "/sign"},
       nullptr,
       {{"visits", nullptr}}},
      {"sign_note refused",
       "sign_note",
       {{"id", "apt-1"}},
       {{{apt + "/sign", answer(409, {})}}},
       rejected("server_409"),
       {"POST /" + apt + "/sign"},
       nullptr,
       {}},
      {"retry",
       "retry",
       {{"id", "apt-1"}},
       {{{apt + "/retry", answer(200, {})}}},
       resolved(nullptr),
       {"POST /" + apt + "/retry"},
       nullptr,
       {}},
      {"retry 401",
       "retry",
       {{"id", "apt-1"}},
       {{{apt + "/retry", answer(401, {})}}},
       rejected("signed_out"),
       {"POST /" + apt + "/retry"},
       nullptr,
       {{"session", false}}},
      {"patients",
       "patients",
       json::object(),
       {{{"api/v1/patients", answer(200, patients)}}},
       resolved(patients["patients"]),
       {"GET /api/v1/patients"},
       nullptr,
       {}},
      {"patients {}",
       "patients",
       json::object(),
       {{{"api/v1/patients", answer(200, {})}}},
       resolved(nullptr),
       {"GET /api/v1/patients"},
       nullptr,
       {}},
      {"patients empty body",
       "patients",
       json::object(),
       {{{"api/v1/patients", raw_answer(200, "")}}},
       resolved(nullptr),
       {"GET /api/v1/patients"},
       nullptr,
       {}},
      {"patients as an array",
       "patients",
       json::object(),
       {{{"api/v1/patients", answer(200, json::array({1}))}}},
       resolved(nullptr),
       {"GET /api/v1/patients"},
       nullptr,
       {}},
      {"templates empty",
       "templates",
       json::object(),
       {{{"api/v1/templates", answer(200, {{"templates", json::array()}})}}},
       resolved(json::array()),
       {"GET /api/v1/templates"},
       nullptr,
       {}},
      {"templates of another type",
       "templates",
       json::object(),
       {{{"api/v1/templates", answer(200, {{"templates", "x"}})}}},
       resolved("x"),
       {"GET /api/v1/templates"},
       nullptr,
       {}},
      {"templates unreachable",
       "templates",
       json::object(),
       {{{"api/v1/templates", json{{"drop", true}}}}},
       rejected("offline"),
       {"GET /api/v1/templates"},
       nullptr,
       {}},
  };
  // A fresh harness per case, so scripted rules, recorded requests and events never carry over
  // between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // Other rules the cases fix. status resolves to its field only when that is a string, else to
    // an empty string. patients resolves to its field, or null when the body is empty, an array or
    // lacks it. templates hands back its field whatever its type. A 401 rejects with signed_out, a
    // dropped connection with offline, and any other failure with server_ and the status code.
    EXPECT_EQ(c.service.run(h, c.command, c.args), c.want);
    EXPECT_EQ(h.request_lines(), c.requests);
    const auto requests = h.service.requests();
    // Every case makes at least one request, so requests[0] below is reached only on a non-empty
    // list.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-of-user-1");
    // A null expected body means the first request carried none; cases with a body also check the
    // JSON content type.
    if (c.body.is_null()) {
      EXPECT_EQ(requests[0].body, "");
    } else {
      EXPECT_EQ(requests[0].json(), c.body);
      EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
    EXPECT_EQ(h.events(), c.events);
  }
}

// visits asks for appointments and patients, joins each appointment with its patient's name, and
// orders the result newest first.
TEST(Visits, JoinedAndNewestFirst) {
  // Mixes text and number ids, a duplicate 12, a float 1.0, an entry with no name, an entry that
  // is a plain string and a name that is a number.
  const json patients = {{"patients", json::array({{{"id", "12"}, {"name", "Text Twelve"}},
                                                   {{"id", 12}, {"name", "Number Twelve"}},
                                                   {{"id", 12}, {"name", "Second Twelve"}},
                                                   {{"id", 1.0}, {"name", "Float One"}},
                                                   {{"id", "p"}},
                                                   "not a patient",
                                                   {{"id", "q"}, {"name", 5}}})}};
  // In the first case, a finds Number Twelve (the first numeric 12) and b finds Text Twelve. c's 1
  // misses the float 1.0 while d's 1.0 finds it. e's patient has no name, so null, and f's numeric
  // name passes through as 5. g, with no patientId, matches the plain string entry, which has no
  // name, so null.
  struct Case {
    const char* name;
    Scripted service;
    Answer want;
  } cases[] = {
      {"matching is strict and the first match wins",
       {{{"api/v1/appointments",
          answer(200, {{"appointments", json::array({{{"id", "a"}, {"patientId", 12}},
                                                     {{"id", "b"}, {"patientId", "12"}},
                                                     {{"id", "c"}, {"patientId", 1}},
                                                     {{"id", "d"}, {"patientId", 1.0}},
                                                     {{"id", "e"}, {"patientId", "p"}},
                                                     {{"id", "f"}, {"patientId", "q"}},
                                                     {{"id", "g"}}})}})},
         {"api/v1/patients", answer(200, patients)}}},
       resolved(json::array({{{"id", "a"}, {"patient", "Number Twelve"}, {"patientId", 12}},
                             {{"id", "b"}, {"patient", "Text Twelve"}, {"patientId", "12"}},
                             {{"id", "c"}, {"patient", nullptr}, {"patientId", 1}},
                             {{"id", "d"}, {"patient", "Float One"}, {"patientId", 1.0}},
                             {{"id", "e"}, {"patient", nullptr}, {"patientId", "p"}},
                             {{"id", "f"}, {"patient", 5}, {"patientId", "q"}},
                             // no patientId: the first patient that is not an object
                             {{"id", "g"}, {"patient", nullptr}}}))},
      {"newest first, ties and missing times keep the service's order",
       {{{"api/v1/appointments",
          answer(200, {{"appointments",
                        json::array({{{"id", "none-1"}},
                                     {{"id", "day-9h"}, {"createdAt", "2026-03-01T09:00:00Z"}},
                                     {{"id", "number"}, {"createdAt", 20260302}},
                                     {{"id", "day-14h"}, {"createdAt", "2026-03-01T14:00:00Z"}},
                                     {{"id", "tie-1"}, {"createdAt", "2026-02-01"}},
                                     {{"id", "none-2"}, {"createdAt", nullptr}},
                                     {{"id", "tie-2"}, {"createdAt", "2026-02-01"}},
                                     {{"id", "prefix"}, {"createdAt", "2026-02-01T"}},
                                     {{"id", "high-byte"}, {"createdAt", "\xC3\xA9"}},
                                     nullptr})}})},
         {"api/v1/patients", answer(200, {{"patients", json::array()}})}}},
       resolved(json::array(
           {{{"createdAt", "\xC3\xA9"}, {"id", "high-byte"}, {"patient", nullptr}},
            {{"createdAt", "2026-03-01T14:00:00Z"}, {"id", "day-14h"}, {"patient", nullptr}},
            {{"createdAt", "2026-03-01T09:00:00Z"}, {"id", "day-9h"}, {"patient", nullptr}},
            {{"createdAt", "2026-02-01T"}, {"id", "prefix"}, {"patient", nullptr}},
            {{"createdAt", "2026-02-01"}, {"id", "tie-1"}, {"patient", nullptr}},
            {{"createdAt", "2026-02-01"}, {"id", "tie-2"}, {"patient", nullptr}},
            {{"id", "none-1"}, {"patient", nullptr}},
            {{"createdAt", 20260302}, {"id", "number"}, {"patient", nullptr}},
            {{"createdAt", nullptr}, {"id", "none-2"}, {"patient", nullptr}},
            {{"patient", nullptr}}}))},
      {"entries that cannot hold a patient are left out",
       {{{"api/v1/appointments",
          answer(200, {{"appointments", json::array({1, "x", json::array(), {{"id", "a"}}})}})},
         {"api/v1/patients", answer(200, patients)}}},
       resolved(json::array({{{"id", "a"}, {"patient", nullptr}}}))},
      {"no appointments list",
       {{{"api/v1/appointments", answer(200, {{"appointments", {}}})},
         {"api/v1/patients", raw_answer(200, "")}}},
       resolved(json::array())},
      {"empty list without a patient list",
       {{{"api/v1/appointments", answer(200, {{"appointments", json::array()}})},
         {"api/v1/patients", answer(200, {})}}},
       resolved(json::array())},
      {"patients failing",
       {{{"api/v1/appointments", answer(200, {{"appointments", json::array()}})},
         {"api/v1/patients", answer(500, {})}}},
       rejected("server_500")},
      {"appointments failing first",
       {{{"api/v1/appointments", answer(502, {})}, {"api/v1/patients", answer(500, {})}}},
       rejected("server_502")},
      {"both unreachable",
       {{{"api/v1/appointments", json{{"drop", true}}}, {"api/v1/patients", json{{"drop", true}}}}},
       rejected("offline")},
  };
  // Ordering case: string createdAt values sort descending by bytes, so the non-ASCII one comes
  // first and the value with a trailing T sits above its shorter prefix. Equal values keep the
  // service's order. Entries with a missing, null or numeric createdAt follow in the service's
  // order. A null entry comes back as an object holding only patient, while numbers, strings and
  // arrays are dropped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    // Errors: a failed patients request rejects the whole call, unlike visit. When both fail, the
    // appointments status is the one reported, and two dropped connections give offline.
    EXPECT_EQ(c.service.run(h, "visits"), c.want);
    auto lines = h.request_lines();
    // The two requests run together, as RequestsOverlap checks, so their order varies and sorting
    // makes the comparison order-free.
    std::sort(lines.begin(), lines.end());
    // libcurl asks once more, on a new connection, when a kept-alive one
    // closes before any answer; that is still one request of each.
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GET /api/v1/appointments", "GET /api/v1/patients"}));
  }
}

// Two 401 answers still give one signed_out rejection, but each request emits its own session
// false event and the stored token is gone.
TEST(Visits, BothAnswered401EndTheSessionOncePerRequest) {
  CommandHarness h;
  EXPECT_EQ(
      (Scripted{{{"api/v1/appointments", answer(401, {})}, {"api/v1/patients", answer(401, {})}}}
           .run(h, "visits")),
      rejected("signed_out"));
  EXPECT_EQ(h.events(), (Events{{"session", false}, {"session", false}}));
  // The token item is cleared from the session, not just flagged.
  EXPECT_EQ(h.item(SessionItem::Token), std::nullopt);
}

TEST(Visits, RequestsOverlap) {
  // The patients answer is held back; the appointments answer must not wait
  // for it to be asked.
  CommandHarness h;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(
      (Scripted{
           {{"api/v1/appointments",
             json{{"stall", 2.0}, {"status", 200}, {"json", {{"appointments", json::array()}}}}},
            {"api/v1/patients",
             json{{"stall", 2.0}, {"status", 200}, {"json", {{"patients", json::array()}}}}}}}
           .run(h, "visits"))
          .ok);
  // Each answer stalls 2.0 s, so two requests one after the other take at least 4 s. The 3.5 s
  // bound leaves room for overhead while still failing a sequential run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
}

// ask posts the question and hands back the service's JSON of any type, or null for a body that is
// not JSON. ask_answer asks by id. ask_latest returns the latest field, or null when the body is
// empty, an array or lacks that field.
TEST(Ask, ForwardsAndHandsBack) {
  struct Case {
    const char* name;
    std::string command;
    json args;
    Scripted service;
    Answer want;
    std::string request;
    json body;
  } cases[] = {
      {"ask",
       "ask",
       {{"question", "What was the BP?"}},
       {{{"api/v1/ask", answer(200, {{"status", "working"}, {"id", "q1"}})}}},
       resolved({{"id", "q1"}, {"status", "working"}}),
       "POST /api/v1/ask",
       {{"question", "What was the BP?"}}},
      {"ask with an empty question",
       "ask",
       {{"question", ""}},
       {{{"api/v1/ask", answer(200, json::array({1, 2}))}}},
       resolved(json::array({1, 2})),
       "POST /api/v1/ask",
       {{"question", ""}}},
      {"ask, body not JSON",
       "ask",
       {{"question", "q"}},
       {{{"api/v1/ask", raw_answer(200, "ok")}}},
       resolved(nullptr),
       "POST /api/v1/ask",
       {{"question", "q"}}},
      {"ask 429",
       "ask",
       {{"question", "q"}},
       {{{"api/v1/ask", answer(429, {})}}},
       rejected("server_429"),
       "POST /api/v1/ask",
       {{"question", "q"}}},
      {"ask_answer",
       "ask_answer",
       {{"id", "ask-1_x"}},
       {{{"api/v1/ask/ask-1_x", answer(200, {{"status", "ready"}, {"claims", json::array()}})}}},
       resolved({{"claims", json::array()}, {"status", "ready"}}),
       "GET /api/v1/ask/ask-1_x",
       nullptr},
      {"ask_latest",
       "ask_latest",
       json::object(),
       {{{"api/v1/ask", answer(200, {{"latest", {{"question", "q"}, {"id", "a"}}}})}}},
       resolved({{"id", "a"}, {"question", "q"}}),
       "GET /api/v1/ask",
       nullptr},
      {"ask_latest without latest",
       "ask_latest",
       json::object(),
       {{{"api/v1/ask", answer(200, {{"other", 1}})}}},
       resolved(nullptr),
       "GET /api/v1/ask",
       nullptr},
      {"ask_latest empty body",
       "ask_latest",
       json::object(),
       {{{"api/v1/ask", raw_answer(200, "")}}},
       resolved(nullptr),
       "GET /api/v1/ask",
       nullptr},
      {"ask_latest of an array",
       "ask_latest",
       json::object(),
       {{{"api/v1/ask", answer(200, json::array({{{"latest", 1}}}))}}},
       resolved(nullptr),
       "GET /api/v1/ask",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandHarness h;
    EXPECT_EQ(c.service.run(h, c.command, c.args), c.want);
    // Each of these commands makes exactly one request.
    EXPECT_EQ(h.request_lines(), std::vector<std::string>{c.request});
    const auto requests = h.service.requests();
    // Only the ask cases carry a body to compare.
    if (!c.body.is_null()) {
      EXPECT_EQ(requests[0].json(), c.body);
    }
  }
}

TEST(Ask, SignedOutByTheServiceEndsTheSession) {
  for (const char* command : {"ask", "ask_answer", "ask_latest"}) {
    SCOPED_TRACE(command);
    CommandHarness h;
    // The * pattern covers both api/v1/ask and api/v1/ask/a1. Both question and id are sent so
    // each command finds its own key; the Frame test shows the other key is ignored.
    EXPECT_EQ((Scripted{{{"api/v1/ask*", answer(401, {})}}}.run(h, command,
                                                                {{"question", "q"}, {"id", "a1"}})),
              rejected("signed_out"));
    // Exactly one session false event per command, and the token is cleared.
    EXPECT_EQ(h.events(), (Events{{"session", false}}));
    EXPECT_EQ(h.item(SessionItem::Token), std::nullopt);
  }
}

}  // namespace
}  // namespace orv
