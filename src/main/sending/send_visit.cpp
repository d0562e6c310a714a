/*
 * send_visit claims the desk's uploading flag, and send_while_uploading checks the record's owner
 * against the session, writes back the registration, then unseals and uploads the audio. Both
 * track files go out as one body when they unseal, and the main file goes out only when they are
 * absent or are refused in that form. upload_attempts retries each body kind and turns a 409 into
 * success when the appointment's status shows the audio has already arrived.
 */
#include "main/sending/send_visit.h"

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "api/client.h"
#include "api/endpoints.h"
#include "api/session.h"
#include "main/desk.h"
#include "main/sending/registration.h"
#include "store/file_io.h"
#include "store/vault.h"

namespace orv {
namespace {

// Attempts are counted per body kind, so a tracks upload that is refused and then followed by the
// main file can make up to six requests.
constexpr int kAttemptsPerBody = 3;

std::optional<Bytes> open_sealed(const VisitDir& dir, const char* name) {
  Result<Bytes> sealed = read_file(dir.file(name));
  if (!sealed.ok()) return std::nullopt;
  return unseal(dir.vault_key, sealed.value());
}

bool worth_another_attempt(const ApiError& error) {
  if (error.kind == ApiError::Kind::Offline) return true;
  // Retries only when offline, when rate limited (429), or on a 5xx answer.
  return error.kind == ApiError::Kind::Server && (error.status == 429 || error.status >= 500);
}

bool refused_as_tracks(const ApiError& error) {
  return error.kind == ApiError::Kind::Server &&
         (error.status == 400 || error.status == 413 || error.status == 415);
}

// After a 409 the service may already hold this visit's audio from an
// earlier attempt whose answer was lost; its status tells.
std::optional<ApiError> settle_conflict(const ApiClient& api, const std::string& appointment) {
  ApiResult<nlohmann::json> answer = api_json(
      api, RequestMethod::Get, endpoint::appointment_status(appointment), RequestBody::empty());
  if (!answer.ok()) return answer.error();
  const nlohmann::json& value = answer.value();
  if (value.is_object()) {
    const auto status = value.find("status");
    // Only a status string other than "recording" counts as the audio being held already; a
    // missing, non-string or non-object answer keeps the 409.
    if (status != value.end() && status->is_string() && status->get<std::string>() != "recording") {
      return std::nullopt;
    }
  }
  return ApiError::server(409);
}

// Nothing on success, else the failure that ends this body kind's attempts.
std::optional<ApiError> upload_attempts(const ApiClient& api, const std::string& appointment,
                                        const std::function<RequestBody()>& make_body) {
  for (int attempt = 1;; ++attempt) {
    ApiResult<Bytes> answer = api_request(api, RequestMethod::Post,
                                          endpoint::appointment_audio(appointment), make_body());
    if (answer.ok()) return std::nullopt;
    const ApiError error = answer.error();
    if (error.kind == ApiError::Kind::Server && error.status == 409) {
      return settle_conflict(api, appointment);
    }
    if (attempt == kAttemptsPerBody || !worth_another_attempt(error)) return error;
    // The wait grows with each attempt: twice retry_base after the first, four times after the
    // second; a third failure is returned.
    std::this_thread::sleep_for(2 * api.retry_base * attempt);
  }
}

Result<std::string> send_while_uploading(Desk& desk, EventSink& events, const VisitDir& dir) {
  std::optional<Meta> meta = read_meta(dir, dir.file(kVisitMeta));
  if (!meta) return fail("nothing_unsent");
  const ApiClient& api = *desk.api;
  ApiResult<std::string> user = get_session(api);
  if (!user.ok()) return fail(user.code());
  if (!meta->owner) return fail("owner_unknown");
  if (*meta->owner != user.value()) return fail("other_account");

  // With both ids stored this sends nothing; either way the record is written
  // back, so ids won by a failed attempt are never lost.
  Registration registration = registration_of(*meta);
  Result<std::string> appointment = create_appointment(api, registration);
  take_registered(*meta, registration);
  (void)write_meta(dir, *meta);
  if (!appointment.ok()) return appointment;

  events.emit("sending", nullptr);
  std::optional<Bytes> main = open_sealed(dir, kVisitSealed);
  if (!main) return fail("unreadable");
  std::optional<Bytes> mic = open_sealed(dir, kMicSealed);
  // The call track is read only when the mic track opened, since both must exist for a tracks
  // upload.
  std::optional<Bytes> call = mic ? open_sealed(dir, kCallSealed) : std::nullopt;

  std::optional<ApiError> failure;
  bool send_main = true;
  if (mic && call) {
    failure =
        upload_attempts(api, appointment.value(), [&] { return RequestBody::tracks(*mic, *call); });
    // Tracks that went through leave send_main false; any failure other than a refusal of the
    // tracks' form ends the send without trying the main file.
    send_main = failure && refused_as_tracks(*failure);
    // Frees the track bytes before the main file may be sent.
    mic.reset();
    call.reset();
  }
  if (send_main) {
    failure = upload_attempts(api, appointment.value(), [&] { return RequestBody::bytes(*main); });
  }
  if (failure) return fail(error_code(*failure));
  remove_tree(dir.folder);
  return appointment;
}

class UploadingFlag {
 public:
  explicit UploadingFlag(std::atomic<bool>& flag) : flag_(flag) {}
  ~UploadingFlag() { flag_.store(false); }
  UploadingFlag(const UploadingFlag&) = delete;
  UploadingFlag& operator=(const UploadingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

Result<std::string> send_visit(Desk& desk, EventSink& events, const VisitDir& dir) {
  // exchange claims the flag atomically; a second caller sees it set and returns busy without
  // clearing it.
  if (desk.uploading.exchange(true)) return fail("busy");
  Result<std::string> outcome = [&] {
    // Clears the flag when the lambda ends, even if the send throws, and before the result is
    // stored.
    UploadingFlag clear_when_done(desk.uploading);
    return send_while_uploading(desk, events, dir);
  }();
  if (outcome.ok()) {
    *desk.last_sent.lock() = outcome.value();
    events.emit("visits", nullptr);
  }
  return outcome;
}

}  // namespace orv
