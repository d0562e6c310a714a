/*
 * Tests the command dispatcher. Commands are looked up by exact name, their arguments are decoded
 * from JSON against the keys each entry declares, and each accepted call is expected to be
 * answered exactly once through its Responder, whether the body runs inline or as a task. Harness
 * builds a Call, hands it to dispatch with a FakeApp that holds a Desk, and waits on a condition
 * variable until the responder fires. A shared atomic counter records whether a body actually ran,
 * which separates argument rejections from failures inside a body. Further tests cover a missing
 * Desk, throwing bodies, concurrent tasks, check_id and the registered command table.
 */
#include "main/dispatch/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "main/desk.h"
#include "main/tests/fake_app.h"

namespace orv {
namespace {

using testing::FakeApp;

// Counts entries into any body. Tests reset it to zero before a call and read it afterwards, so it
// is only meaningful while one call is in flight at a time.
std::atomic<int> g_body_runs{0};

// Echoes the decoded "id" back inside an object, so a successful decode shows up in the answer as
// {"id":"abc"}.
Result<nlohmann::json> echo(Ctx& ctx) {
  ++g_body_runs;
  nlohmann::json out = nlohmann::json::object();
  out["id"] = ctx.str("id");
  return out;
}
Result<nlohmann::json> note_text(Ctx& ctx) {
  ++g_body_runs;
  return nlohmann::json(ctx.str("text"));
}
// Returns the decoded boolean itself, so the answer text is exactly "true" or "false".
Result<nlohmann::json> flag(Ctx& ctx) {
  ++g_body_runs;
  return nlohmann::json(ctx.flag("sendNow"));
}
// Returns the string when "id" was decoded and JSON null otherwise. With the optional-string kind,
// a missing key, a null value and args that are not an object all come back as "null" in the cases
// below.
Result<nlohmann::json> optional_id(Ctx& ctx) {
  ++g_body_runs;
  const std::optional<std::string> id = ctx.opt("id");
  return id ? nlohmann::json(*id) : nlohmann::json(nullptr);
}
// Runs and then refuses with a plain error. The answer text is that error string with no "invalid
// args" prefix, and g_body_runs still reaches 1.
Result<nlohmann::json> refuses(Ctx&) {
  ++g_body_runs;
  return fail("not_recording");
}
// Throws instead of returning. The dispatcher is expected to turn this into one failed answer
// carrying kCommandCrashed, both inline and as a task.
Result<nlohmann::json> throws(Ctx&) {
  ++g_body_runs;
  throw std::runtime_error("boom");
}
// The table declares z before a, so a decode failure names z first, while the returned object is
// serialized with a before z.
Result<nlohmann::json> two_keys(Ctx& ctx) {
  ++g_body_runs;
  return nlohmann::json{{"z", ctx.str("z")}, {"a", ctx.str("a")}};
}
// Reads the Desk's quitting flag. The entry uses Takes::kState, so without a registered Desk this
// body must not run.
Result<nlohmann::json> stateful(Ctx& ctx) {
  ++g_body_runs;
  return nlohmann::json(ctx.desk().quitting.load());
}

// The table under test. Each entry gives the name, where the body runs, whether it needs the Desk
// state, the declared argument keys in order, and the body.
const Command kCommands[] = {
    {"visit", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, echo},
    {"stop_recording", Runs::kTask, Takes::kState, {{"sendNow", Arg::kBool}}, flag},
    {"discard", Runs::kInline, Takes::kState, {{"id", Arg::kOptionalString}}, optional_id},
    {"session", Runs::kInline, Takes::kState, {}, stateful},
    {"refuses", Runs::kInline, Takes::kApp, {}, refuses},
    {"throws", Runs::kInline, Takes::kApp, {}, throws},
    {"throws_task", Runs::kTask, Takes::kApp, {}, throws},
    {"two", Runs::kInline, Takes::kApp, {{"z", Arg::kString}, {"a", Arg::kString}}, two_keys},
    {"copy_note", Runs::kInline, Takes::kApp, {{"text", Arg::kString}}, note_text},
};

// A copy of what a responder saw: how many times it was called, and the ok flag and text from the
// last call.
struct Answer {
  int count = 0;
  bool ok = false;
  std::string text;
};

// Dispatches one call and waits (bounded) for its answer.
class Harness {
 public:
  // Registers a Desk with null collaborators so that Takes::kState commands find their state.
  Harness() : table_(kCommands) {
    app_.state().manage(std::make_shared<Desk>(nullptr, nullptr, false, 0));
  }

  struct Outcome {
    bool handled;
    Answer answer;
  };

  // When dispatch rejects the name, returns handled=false without waiting. Otherwise it waits up
  // to 10 seconds for the first answer, then sleeps 5 ms so that a duplicate answer would raise
  // count above 1 before the copy is taken. The answer, mutex and condition variable are
  // shared_ptrs because a task may still call the responder after this function returns.
  Outcome call(std::string name, nlohmann::json args, bool bytes = false) {
    auto answer = std::make_shared<Answer>();
    auto mu = std::make_shared<std::mutex>();
    auto cv = std::make_shared<std::condition_variable>();
    Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    c.bytes_payload = bytes;
    c.window = "main";
    c.responder = Responder([answer, mu, cv](bool ok, std::string text) {
      std::lock_guard lock(*mu);
      ++answer->count;
      answer->ok = ok;
      answer->text = std::move(text);
      cv->notify_all();
    });
    // dispatch returns whether the name matched; after an unmatched call, this Call still owns its
    // responder.
    const bool handled = dispatch(app_, c, table_);
    if (!handled) {
      EXPECT_FALSE(c.responder.answered()) << "an unknown name must be left unanswered";
      // Swaps in an empty Responder so the original is released here without an answer, rather
      // than at scope end.
      c.responder = Responder();  // released without an answer, as the shell would take it back
      return {false, *answer};
    }
    // The predicate makes a spurious wakeup harmless. A timeout leaves count at 0, which the
    // callers' expectations then catch.
    std::unique_lock lock(*mu);
    cv->wait_for(lock, std::chrono::seconds(10), [&] { return answer->count > 0; });
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // room for a second, wrong answer
    // Locks again so the copy cannot race with a late responder call.
    std::lock_guard again(*mu);
    return {true, *answer};
  }

  FakeApp app_;
  CommandTable table_;
};

// Case changes, surrounding spaces, prefixes, extensions and the empty string must all miss, and
// no body may run for any of them.
TEST(Dispatcher, NamesMatchExactly) {
  Harness h;
  for (std::string name :
       {"Session", "session ", " session", "", "sessio", "sessionx", "SESSION"}) {
    g_body_runs = 0;
    EXPECT_FALSE(h.call(name, nlohmann::json::object()).handled) << "'" << name << "'";
    EXPECT_EQ(g_body_runs, 0);
  }
  EXPECT_TRUE(h.call("session", nlohmann::json::object()).handled);
}

// Each case gives the args, whether the call carried a bytes payload, and the exact answer
// expected. Failure texts name the key and the command in backticks, then give the decoder's
// reason.
TEST(Dispatcher, DecodesArgumentsOrRejectsWithTheFrameText) {
  Harness h;
  struct Case {
    std::string command;
    nlohmann::json args;
    bool bytes;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {"visit", {{"id", "abc"}}, false, true, R"({"id":"abc"})"},
      {"visit", {{"id", "abc"}, {"extra", 5}, {"more", {1, 2}}}, false, true, R"({"id":"abc"})"},
      {"visit", nlohmann::json::object(), false, false,
       "invalid args `id` for command `visit`: command visit missing required key id"},
      {"visit", nullptr, false, false,
       "invalid args `id` for command `visit`: command visit missing required key id"},
      {"visit",
       {1, 2},
       false,
       false,
       "invalid args `id` for command `visit`: command visit missing required key id"},
      {"visit",
       {{"id", 5}},
       false,
       false,
       "invalid args `id` for command `visit`: invalid type: integer, expected a string"},
      {"visit",
       {{"id", nullptr}},
       false,
       false,
       "invalid args `id` for command `visit`: invalid type: null, expected a string"},
      {"visit",
       {{"id", {{"secret", "hunter2"}}}},
       false,
       false,
       "invalid args `id` for command `visit`: invalid type: object, expected a string"},
      {"visit", nullptr, true, false,
       "invalid args `id` for command `visit`: command visit expected a value for key id but the "
       "IPC call used a "
       "bytes payload"},
      {"stop_recording", {{"sendNow", true}}, false, true, "true"},
      {"stop_recording", {{"sendNow", false}}, false, true, "false"},
      {"stop_recording",
       {{"sendNow", "true"}},
       false,
       false,
       "invalid args `sendNow` for command `stop_recording`: invalid type: string, expected a "
       "boolean"},
      {"stop_recording",
       {{"sendNow", 1}},
       false,
       false,
       "invalid args `sendNow` for command `stop_recording`: invalid type: integer, expected a "
       "boolean"},
      {"discard", {{"id", "v1"}}, false, true, "\"v1\""},
      {"discard", {{"id", nullptr}}, false, true, "null"},
      {"discard", nlohmann::json::object(), false, true, "null"},
      {"discard", nullptr, false, true, "null"},
      {"discard", "text", false, true, "null"},
      {"discard",
       {{"id", 2.5}},
       false,
       false,
       "invalid args `id` for command `discard`: invalid type: floating point number, expected a "
       "string"},
      {"discard",
       {{"id", false}},
       false,
       false,
       "invalid args `id` for command `discard`: invalid type: boolean, expected a string"},
      {"discard", nullptr, true, false,
       "invalid args `id` for command `discard`: command discard expected a value for key id but "
       "the IPC call used a "
       "bytes payload"},
      // The first failing key is named, in table order.
      {"two",
       {{"a", 1}},
       false,
       false,
       "invalid args `z` for command `two`: command two missing required key z"},
      {"two",
       {{"a", 1}, {"z", "x"}},
       false,
       false,
       "invalid args `a` for command `two`: invalid type: integer, expected a string"},
      // Objects come back with their keys in ascending order.
      {"two", {{"z", "1"}, {"a", "2"}}, false, true, R"({"a":"2","z":"1"})"},
      {"copy_note", {{"text", "note"}, {"a", 1}, {"b", 2}, {"c", 3}}, false, true, "\"note\""},
      // Commands without arguments run even when bytes were sent.
      {"session", nullptr, true, true, "false"},
      {"refuses", nlohmann::json::object(), false, false, "not_recording"},
  };
  // One Harness is reused, so the cases run in order against the same app and table.
  for (const Case& c : cases) {
    g_body_runs = 0;
    const Harness::Outcome o = h.call(c.command, c.args, c.bytes);
    ASSERT_TRUE(o.handled) << c.command;
    EXPECT_EQ(o.answer.count, 1) << c.command << " " << c.args;
    EXPECT_EQ(o.answer.ok, c.ok) << c.command << " " << c.args;
    EXPECT_EQ(o.answer.text, c.text) << c.command << " " << c.args;
    // Only a successful decode runs a body. "refuses" is the one failing case whose body ran, so
    // it also expects 1.
    EXPECT_EQ(g_body_runs, c.ok || c.text == "not_recording" ? 1 : 0)
        << "the body runs only on decoded args";
  }
}

// Each throwing body, inline or task, must get exactly one failed answer, and its text must be
// kCommandCrashed.
TEST(Dispatcher, ABodyThatThrowsIsAnsweredOnce) {
  Harness h;
  for (const char* name : {"throws", "throws_task"}) {
    const Harness::Outcome o = h.call(name, nlohmann::json::object());
    EXPECT_EQ(o.answer.count, 1) << name;
    EXPECT_FALSE(o.answer.ok);
    EXPECT_EQ(o.answer.text, kCommandCrashed);
  }
}

// Builds the call by hand because Harness always registers a Desk. The answer is read right after
// dispatch returns, with no wait, so this inline rejection is expected to be answered
// synchronously.
TEST(Dispatcher, StateMissingIsRejectedNamingDeskAndTheCommand) {
  FakeApp app;  // no Desk registered
  CommandTable table(kCommands);
  Answer answer;
  Call c;
  c.name = "session";
  c.responder = Responder([&](bool ok, std::string text) {
    ++answer.count;
    answer.ok = ok;
    answer.text = std::move(text);
  });
  g_body_runs = 0;
  ASSERT_TRUE(dispatch(app, c, table));
  EXPECT_EQ(answer.count, 1);
  EXPECT_FALSE(answer.ok);
  // Only the presence of `desk` and `session` in backticks is checked; the rest of the wording is
  // left open.
  EXPECT_NE(answer.text.find("`desk`"), std::string::npos) << answer.text;
  EXPECT_NE(answer.text.find("`session`"), std::string::npos) << answer.text;
  EXPECT_EQ(g_body_runs, 0);
}

TEST(Dispatcher, TasksRunAtOnceInAnyNumber) {
  // Two task calls must both answer even when each body waits for the other.
  static std::atomic<int> arrived{0};
  static const Command waiters[] = {
      {"visits",
       Runs::kTask,
       Takes::kApp,
       {},
       [](Ctx&) -> Result<nlohmann::json> {
         // Each body bumps arrived and polls every millisecond until both have arrived or 10
         // seconds pass. If the tasks ran one after the other, the first would time out and return
         // 1, and the expected {"2","2"} would fail.
         ++arrived;
         const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
           std::this_thread::sleep_for(std::chrono::milliseconds(1));
         }
         return nlohmann::json(arrived.load());
       }},
  };
  FakeApp app;
  CommandTable table(waiters);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> answers;
  // Both calls are dispatched from this thread before any wait. Their responders write to locals
  // guarded by mu.
  for (int i = 0; i < 2; ++i) {
    Call c;
    c.name = "visits";
    c.responder = Responder([&](bool, std::string text) {
      std::lock_guard lock(mu);
      answers.push_back(text);
      cv.notify_all();
    });
    ASSERT_TRUE(dispatch(app, c, table));
  }
  std::unique_lock lock(mu);
  // Waits up to 15 seconds, longer than each body's 10-second limit, so a serialized run still
  // finishes and fails on the values instead of hanging.
  cv.wait_for(lock, std::chrono::seconds(15), [&] { return answers.size() == 2; });
  EXPECT_EQ(answers, (std::vector<std::string>{"2", "2"}));
}

// The table expects ids of 1 to 64 ASCII letters, digits, '-' or '_' to come back unchanged. Empty
// ids, over-long ids, slashes, spaces, dots, non-ASCII text, percent escapes and an embedded NUL
// (kept by the three-argument string constructor) must fail with "bad_id".
TEST(CheckId, Table) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"abc-DEF_123", true},
      {std::string(64, 'x'), true},
      {std::string(65, 'x'), false},
      {"", false},
      {"a/b", false},
      {"a b", false},
      {"a.b", false},
      {"é", false},
      {"a%2F", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : cases) {
    const Result<std::string> r = check_id(id);
    EXPECT_EQ(r.ok(), ok) << id;
    if (r.ok()) {
      EXPECT_EQ(*r, id);
    } else {
      EXPECT_EQ(r.error(), "bad_id");
    }
  }
}

// Looks up three entries of registered_commands by name and checks where each runs, whether it
// takes state, and how many argument keys it declares.
TEST(CommandTable, TheRegisteredTableHoldsTheWindowCommands) {
  CommandTable table(registered_commands());
  struct Want {
    std::string_view name;
    Runs runs;
    Takes takes;
    std::size_t args;
  };
  for (const Want& w : {Want{"quit_now", Runs::kInline, Takes::kState, 0},
                        Want{"open_main", Runs::kInline, Takes::kApp, 0},
                        Want{"e2e_log", Runs::kInline, Takes::kApp, 1}}) {
    const Command* c = table.find(w.name);
    ASSERT_NE(c, nullptr) << w.name;
    EXPECT_EQ(c->runs, w.runs) << w.name;
    EXPECT_EQ(c->takes, w.takes) << w.name;
    EXPECT_EQ(c->args.size(), w.args) << w.name;
  }
}

}  // namespace
}  // namespace orv
