// Commands that only test builds have: seams for what other parts will do
// later (a current recording) and for events raised off the main thread.
#if defined(ORVELLINE_TEST_HOOKS)

#include "main/desk.h"
#include "main/dispatch/command.h"
#include "main/runtime.h"
#include "shell/app.h"

namespace orv {
namespace {

Result<nlohmann::json> test_set_recording(Ctx& ctx) {
  auto slot = ctx.desk().current_recording.lock();
  if (ctx.flag("on")) {
    *slot = CurrentRecording{"test", std::make_shared<CaptureStats>()};
  } else {
    slot->reset();
  }
  return nlohmann::json(nullptr);
}

// Raises an event from a runtime worker, as the sender and the service
// client do. The payload comes as JSON text.
Result<nlohmann::json> test_emit(Ctx& ctx) {
  nlohmann::json payload = nlohmann::json::parse(ctx.str("payload"), nullptr, false);
  if (payload.is_discarded()) return fail("bad_payload");
  App* app = &ctx.app();
  Runtime::get().spawn(
      [app, event = ctx.str("event"), payload = std::move(payload)] { app->emit(event, payload); });
  return nlohmann::json(nullptr);
}

// Task commands: their answers reach the page from a worker thread.
Result<nlohmann::json> test_echo(Ctx& ctx) {
  return nlohmann::json{{"line", ctx.str("line")}};
}

Result<nlohmann::json> test_fail(Ctx& ctx) {
  return fail(ctx.str("text"));
}

const CommandFamily kTestCommands{{
    {"test_set_recording", Runs::kInline, Takes::kState, {{"on", Arg::kBool}}, test_set_recording},
    {"test_emit",
     Runs::kInline,
     Takes::kApp,
     {{"event", Arg::kString}, {"payload", Arg::kString}},
     test_emit},
    {"test_echo", Runs::kTask, Takes::kState, {{"line", Arg::kString}}, test_echo},
    {"test_fail", Runs::kTask, Takes::kApp, {{"text", Arg::kString}}, test_fail},
}};

}  // namespace
}  // namespace orv

#endif
