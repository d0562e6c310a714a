/*
 * Builds the id-bearing service paths: each joins a base path, "/", the id percent-encoded as one
 * segment, and an optional tail.
 */
#include "api/endpoints.h"

#include "api/ids.h"

namespace orv::endpoint {
namespace {

// For example, appointment_sign("a.b") gives "api/v1/appointments/a%2Eb/sign".
std::string under(std::string_view base, std::string_view id, std::string_view tail = {}) {
  std::string path(base);
  path += '/';
  path += path_segment(id);
  path += tail;
  return path;
}

}  // namespace

std::string appointment(std::string_view id) {
  return under(kAppointments, id);
}
std::string appointment_sign(std::string_view id) {
  return under(kAppointments, id, "/sign");
}
std::string appointment_retry(std::string_view id) {
  return under(kAppointments, id, "/retry");
}
std::string appointment_status(std::string_view id) {
  return under(kAppointments, id, "/status");
}
std::string appointment_audio(std::string_view id) {
  return under(kAppointments, id, "/audio");
}
std::string ask_answer(std::string_view id) {
  return under(kAsk, id);
}

}  // namespace orv::endpoint
