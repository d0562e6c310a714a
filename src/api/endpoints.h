// The service's HTTP interface as the app uses it: every path, relative to the
// base URL. Ids are inserted as one percent-encoded path segment each.
#pragma once

#include <string>
#include <string_view>

namespace orv::endpoint {

inline constexpr std::string_view kSignIn = "api/auth/sign-in/email";                // POST
inline constexpr std::string_view kOrganizationList = "api/auth/organization/list";  // GET
inline constexpr std::string_view kSetActiveOrganization =
    "api/auth/organization/set-active";                                  // POST
inline constexpr std::string_view kSignOut = "api/auth/sign-out";        // POST
inline constexpr std::string_view kGetSession = "api/auth/get-session";  // GET
inline constexpr std::string_view kFullOrganization =
    "api/auth/organization/get-full-organization";                           // GET
inline constexpr std::string_view kDeleteAccount = "api/v1/account/delete";  // POST
inline constexpr std::string_view kAppointments = "api/v1/appointments";     // GET, POST
inline constexpr std::string_view kPatients = "api/v1/patients";             // GET, POST
inline constexpr std::string_view kTemplates = "api/v1/templates";           // GET
inline constexpr std::string_view kAsk = "api/v1/ask";                       // GET, POST

std::string appointment(std::string_view id);         // GET, PATCH
std::string appointment_sign(std::string_view id);    // POST
std::string appointment_retry(std::string_view id);   // POST
std::string appointment_status(std::string_view id);  // GET
std::string appointment_audio(std::string_view id);   // POST
std::string ask_answer(std::string_view id);          // GET

}  // namespace orv::endpoint
