/*
 * Checks that route_call gives each call exactly one answer, from either the dispatcher or the
 * bridge itself, and checks Responder's answer-once rule and valid_event_name. route builds a Call
 * whose responder records into shared state, paired with a dispatcher stub that notes being asked
 * and answers only when told it knows the command.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "shell/app.h"

#include <optional>

namespace orv {
namespace {

struct Outcome {
  bool ok = false;
  std::string text;
};

// Routes one call and reports how it was answered and whether the
// dispatcher saw it.
struct Routed {
  std::optional<Outcome> outcome;
  bool dispatched = false;
};

// With local false, the cases expect an ACL refusal and no dispatch.
Routed route(std::string name, nlohmann::json args, bool local, bool dispatcher_knows,
             std::string window = "main") {
  // The callback captures this shared pointer, so the record stays valid however long the
  // responder lives; the result is copied out at the end.
  auto out = std::make_shared<Routed>();
  Call call;
  call.name = std::move(name);
  call.args = std::move(args);
  call.window = std::move(window);
  call.responder = Responder([out](bool ok, std::string text) {
    out->outcome = Outcome{ok, std::move(text)};
  });
  // Returning false stands for an unknown command, which leaves the bridge to answer "Command …
  // not found".
  route_call(std::move(call), local, [&](Call& c) {
    out->dispatched = true;
    if (!dispatcher_knows) return false;
    c.responder.resolve("from dispatcher");
    return true;
  });
  return *out;
}

TEST(Bridge, RoutesEveryCallToExactlyOneAnswer) {
  struct Case {
    std::string name;
    nlohmann::json args;
    bool local;
    bool dispatcher_knows;
    bool want_dispatched;
    bool want_ok;
    std::string want_text;
  };
  // Only local calls outside the plugin: names reach the dispatcher. plugin:window and
  // plugin:opener commands are refused or unknown, and the event listen and unlisten commands are
  // answered by the bridge, with listen requiring a valid name string. Resolved values arrive as
  // JSON text, so a string comes back quoted.
  const Case cases[] = {
      {"session", {}, true, true, true, true, "\"from dispatcher\""},
      {"nope", {}, true, false, true, false, "Command nope not found"},
      {"", {}, true, false, true, false, "Command  not found"},
      {"session", {}, false, true, false, false, "Command session not allowed by ACL"},
      {"plugin:window|close",
       {},
       true,
       true,
       false,
       false,
       "Command plugin:window|close not allowed by ACL"},
      {"plugin:opener|open_url",
       {},
       true,
       true,
       false,
       false,
       "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:window|is_visible",
       {},
       true,
       true,
       false,
       false,
       "Command plugin:window|is_visible not found"},
      {"plugin:event|unlisten", {{"event", "sent"}}, true, true, false, true, "null"},
      {"plugin:event|listen",
       {{"event", "bad name!"}},
       true,
       true,
       false,
       false,
       "invalid event name"},
      {"plugin:event|listen", {{"event", 3}}, true, true, false, false, "invalid event name"},
  };
  for (const Case& c : cases) {
    const Routed r = route(c.name, c.args, c.local, c.dispatcher_knows);
    ASSERT_TRUE(r.outcome) << c.name;
    EXPECT_EQ(r.dispatched, c.want_dispatched) << c.name;
    EXPECT_EQ(r.outcome->ok, c.want_ok) << c.name;
    EXPECT_EQ(r.outcome->text, c.want_text) << c.name;
  }
}

// Listen ids handed out in two different windows must not collide.
TEST(Bridge, ListenGivesDistinctIdsInBothWindows) {
  const Routed a = route("plugin:event|listen", {{"event", "confirm-quit"}}, true, true, "main");
  const Routed b = route("plugin:event|listen", {{"event", "send-failed"}}, true, true, "orv");
  ASSERT_TRUE(a.outcome && b.outcome);
  EXPECT_TRUE(a.outcome->ok && b.outcome->ok);
  EXPECT_NE(a.outcome->text, b.outcome->text);
}

// Only the first answer counts, so the later reject and resolve are ignored. Object keys serialize
// in ascending order: {"b",1},{"a",2} yields {"a":2,"b":1}. A moved responder passes on its duty
// to answer; destroyed unanswered, the pair gives exactly one rejection with kUnansweredCall.
TEST(Responder, AnswersOnceAndADroppedCallStillAnswers) {
  int answers = 0;
  Outcome last;
  {
    Responder r([&](bool ok, std::string text) {
      ++answers;
      last = {ok, text};
    });
    r.resolve(nlohmann::json{{"b", 1}, {"a", 2}});
    r.reject("late");
    r.resolve(1);
  }
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last.text, "{\"a\":2,\"b\":1}") << "object keys in ascending order";
  {
    Responder dropped([&](bool ok, std::string text) {
      ++answers;
      last = {ok, text};
    });
    Responder moved = std::move(dropped);
  }
  EXPECT_EQ(answers, 2);
  EXPECT_FALSE(last.ok);
  EXPECT_EQ(last.text, kUnansweredCall);
}

// Letters, digits and -, /, : and _ pass; empty names, spaces, quotes, non-ASCII letters,
// semicolons and dots fail.
TEST(EventNames, OnlyLettersDigitsAndFourMarks) {
  for (std::string_view ok : {"session", "send-failed", "confirm-quit", "a/b:c_d", "X9"}) {
    EXPECT_TRUE(valid_event_name(ok)) << ok;
  }
  for (std::string_view bad : {"", "a b", "a'b", "a\"b", "ä", "a;b", "a.b"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

}  // namespace
}  // namespace orv
