#include "api/registration.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "api/endpoints.h"

namespace orv {
namespace {

// The answer's string "id", or "server_500".
Result<std::string> created_id(const ApiResult<nlohmann::json>& answer) {
  if (!answer) return fail(answer.code());
  const auto& value = answer.value();
  if (!value.is_object()) return fail("server_500");
  auto id = value.find("id");
  if (id == value.end() || !id->is_string()) return fail("server_500");
  return id->get<std::string>();
}

// Consent given within the last minute (as at the start of a recording) is
// not sent; a visit registered later carries its consent time.
bool send_consent_time(const Registration& visit, std::chrono::system_clock::time_point now) {
  if (!visit.consent_at) return false;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < std::chrono::seconds(0)) return false;
  const auto now_s = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  const std::uint64_t age = now_s > *visit.consent_at ? now_s - *visit.consent_at : 0;
  return age > 60;
}

// One appointment request, and once more without the consent time when a
// service that does not take it refuses it.
ApiResult<nlohmann::json> post_appointment(const ApiClient& api, const Registration& visit,
                                           std::chrono::system_clock::time_point now) {
  nlohmann::json body = {{"consent", {{"method", visit.consent}}},
                         {"patientId", *visit.patient_id}};
  if (visit.template_id) body["templateId"] = *visit.template_id;
  if (!send_consent_time(visit, now))
    return api_json(api, RequestMethod::Post, endpoint::kAppointments, RequestBody::json(body));
  nlohmann::json with_time = body;
  with_time["consentAt"] = consent_time_text(*visit.consent_at);
  ApiResult<nlohmann::json> answer = api_json(api, RequestMethod::Post, endpoint::kAppointments,
                                              RequestBody::json(std::move(with_time)));
  if (!answer && answer.error() == ApiError::server(400))
    answer = api_json(api, RequestMethod::Post, endpoint::kAppointments, RequestBody::json(body));
  return answer;
}

}  // namespace

std::string consent_time_text(std::uint64_t unix_seconds) {
  const std::uint64_t days = unix_seconds / 86400, secs = unix_seconds % 86400;
  // Civil date from days since 1970-01-01: 400-year eras, years counted from
  // 1 March so that the leap day ends a year.
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04llu-%02llu-%02lluT%02llu:%02llu:%02lluZ",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day), static_cast<unsigned long long>(secs / 3600),
                static_cast<unsigned long long>(secs % 3600 / 60),
                static_cast<unsigned long long>(secs % 60));
  return text;
}

Result<std::string> create_appointment(const ApiClient& api, Registration& visit) {
  return create_appointment(api, visit, std::chrono::system_clock::now());
}

Result<std::string> create_appointment(const ApiClient& api, Registration& visit,
                                       std::chrono::system_clock::time_point now) {
  if (!visit.patient_id) {
    nlohmann::json patient = {{"name", visit.patient_name.value_or("Unnamed patient")}};
    auto id = created_id(
        api_json(api, RequestMethod::Post, endpoint::kPatients, RequestBody::json(patient)));
    if (!id) return id;
    visit.patient_id = std::move(id).value();
  }
  if (visit.appointment_id) return *visit.appointment_id;

  ApiResult<nlohmann::json> answer = post_appointment(api, visit, now);
  // A template the clinic has since removed is refused, and would be on every
  // later attempt: the visit goes without it rather than never. When the
  // template was not the cause the visit fails as before, template and all.
  if (!answer && answer.error() == ApiError::server(400) && visit.template_id) {
    std::optional<std::string> refused = std::exchange(visit.template_id, std::nullopt);
    answer = post_appointment(api, visit, now);
    if (!answer && answer.error() == ApiError::server(400)) visit.template_id = std::move(refused);
  }
  auto id = created_id(answer);
  if (!id) return id;
  visit.appointment_id = id.value();
  return id;
}

}  // namespace orv
