// Questions about past visits: the service does the answering; these only
// forward, and hand its records on unread.
#include <string>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/ids.h"
#include "main/commands/json_read.h"
#include "main/desk.h"
#include "main/dispatch/command.h"

namespace orv {
namespace {

using nlohmann::json;

Result<json> answer_of(ApiResult<json> answer) {
  if (!answer) return fail(error_code(answer.error()));
  return std::move(answer).value();
}

Result<json> ask(Ctx& ctx) {
  return answer_of(api_json(*ctx.desk().api, RequestMethod::Post, endpoint::kAsk,
                            RequestBody::json({{"question", ctx.str("question")}})));
}

Result<json> ask_answer(Ctx& ctx) {
  auto id = check_id(ctx.str("id"));
  if (!id) return std::move(id).take_error();
  return answer_of(api_json(*ctx.desk().api, RequestMethod::Get, endpoint::ask_answer(*id),
                            RequestBody::empty()));
}

// An answer that is not an object (an array, a text) has no latest question.
Result<json> ask_latest(Ctx& ctx) {
  Result<json> answer = answer_of(
      api_json(*ctx.desk().api, RequestMethod::Get, endpoint::kAsk, RequestBody::empty()));
  if (!answer) return answer;
  return member(answer.value(), "latest");
}

const CommandFamily kAskCommands{{
    {"ask", Runs::kTask, Takes::kState, {{"question", Arg::kString}}, ask},
    {"ask_answer", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, ask_answer},
    {"ask_latest", Runs::kTask, Takes::kState, {}, ask_latest},
}};

}  // namespace
}  // namespace orv
