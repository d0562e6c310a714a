// The service's records of visits, patients and note templates. Ids from the
// page pass the id check before they go into a path; service answers are
// read leniently and handed on as the service sent them.
#include <future>
#include <string>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/ids.h"
#include "main/commands/json_read.h"
#include "main/commands/visit_list.h"
#include "main/desk.h"
#include "main/dispatch/command.h"
#include "shell/app.h"

namespace orv {
namespace {

using nlohmann::json;

Error failed(const ApiError& error) {
  return fail(error_code(error));
}

ApiResult<json> get_json(const ApiClient& api, std::string_view path) {
  return api_json(api, RequestMethod::Get, path, RequestBody::empty());
}

Result<json> visits(Ctx& ctx) {
  const ApiClient& api = *ctx.desk().api;
  // Both lists are asked for at once; the command waits for both whatever
  // the first one answered.
  auto patients =
      std::async(std::launch::async, [&api] { return get_json(api, endpoint::kPatients); });
  ApiResult<json> appointments = get_json(api, endpoint::kAppointments);
  ApiResult<json> patient_list = patients.get();
  if (!appointments) return failed(appointments.error());
  if (!patient_list) return failed(patient_list.error());
  return join_visits(appointments.value(), patient_list.value());
}

Result<json> visit(Ctx& ctx) {
  auto id = check_id(ctx.str("id"));
  if (!id) return std::move(id).take_error();
  const ApiClient& api = *ctx.desk().api;
  ApiResult<json> appointment = get_json(api, endpoint::appointment(*id));
  if (!appointment) return failed(appointment.error());
  // Without the patient list the visit still opens, only without a name.
  ApiResult<json> patients = get_json(api, endpoint::kPatients);
  json result = std::move(appointment).value();
  if (patients) attach_patient(result, member(patients.value(), "patients"));
  return result;
}

Result<json> status(Ctx& ctx) {
  auto id = check_id(ctx.str("id"));
  if (!id) return std::move(id).take_error();
  ApiResult<json> answer = get_json(*ctx.desk().api, endpoint::appointment_status(*id));
  if (!answer) return failed(answer.error());
  return json(text_member(answer.value(), "status"));
}

// A change to the visit the "id" argument names. The answer body is never
// read: any 2xx is success, and the command resolves null.
Result<json> change_visit(Ctx& ctx, RequestMethod method, std::string (*path)(std::string_view id),
                          RequestBody body) {
  auto id = check_id(ctx.str("id"));
  if (!id) return std::move(id).take_error();
  auto answer = api_request(*ctx.desk().api, method, path(*id), std::move(body));
  if (!answer) return failed(answer.error());
  return json(nullptr);
}

Result<json> save_note(Ctx& ctx) {
  return change_visit(ctx, RequestMethod::Patch, endpoint::appointment,
                      RequestBody::json({{"note", ctx.str("note")}}));
}

Result<json> sign_note(Ctx& ctx) {
  Result<json> signed_off =
      change_visit(ctx, RequestMethod::Post, endpoint::appointment_sign, RequestBody::empty());
  if (signed_off.ok()) ctx.app().emit("visits", nullptr);
  return signed_off;
}

Result<json> retry(Ctx& ctx) {
  return change_visit(ctx, RequestMethod::Post, endpoint::appointment_retry, RequestBody::empty());
}

// The member `key` of a list answer, whatever its type; null when the answer
// is not an object holding it.
Result<json> list_member(Ctx& ctx, std::string_view path, std::string_view key) {
  ApiResult<json> answer = get_json(*ctx.desk().api, path);
  if (!answer) return failed(answer.error());
  return member(answer.value(), key);
}

Result<json> patients(Ctx& ctx) {
  return list_member(ctx, endpoint::kPatients, "patients");
}

Result<json> templates(Ctx& ctx) {
  return list_member(ctx, endpoint::kTemplates, "templates");
}

const CommandFamily kVisitCommands{{
    {"visits", Runs::kTask, Takes::kState, {}, visits},
    {"visit", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, visit},
    {"status", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, status},
    {"save_note",
     Runs::kTask,
     Takes::kState,
     {{"id", Arg::kString}, {"note", Arg::kString}},
     save_note},
    {"sign_note", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, sign_note},
    {"retry", Runs::kTask, Takes::kState, {{"id", Arg::kString}}, retry},
    {"patients", Runs::kTask, Takes::kState, {}, patients},
    {"templates", Runs::kTask, Takes::kState, {}, templates},
}};

}  // namespace
}  // namespace orv
