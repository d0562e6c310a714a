// Registering a visit with the service: a patient (when the visit has none)
// and an appointment, so its audio can be uploaded and no visit is ever
// registered twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "api/client.h"
#include "base/result.h"

namespace orv {

// What registration reads and fills in of a visit's metadata record; the
// store's record converts to and from it.
struct Registration {
  std::optional<std::string> patient_id;
  std::optional<std::string> patient_name;
  std::optional<std::string> appointment_id;
  std::string consent;                      // "written" or "verbal"
  std::optional<std::uint64_t> consent_at;  // Unix seconds
  std::optional<std::string> template_id;
};

// Creates whatever is missing and returns the appointment id, or an error code
// ("offline", "signed_out", "server_..."; "server_500" for an answer without a
// string "id"). The ids obtained stay in `visit` even when a later step fails.
// A template refused with a 400 is dropped from `visit` once a request without
// it was not refused too. Blocks on the network.
Result<std::string> create_appointment(const ApiClient& api, Registration& visit);
Result<std::string> create_appointment(const ApiClient& api, Registration& visit,
                                       std::chrono::system_clock::time_point now);

// Unix seconds as "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string consent_time_text(std::uint64_t unix_seconds);

}  // namespace orv
