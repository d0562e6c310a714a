// The clinician's visits as the front end lists them: the service's
// appointments, each with its patient's name, newest first.
#pragma once

#include <nlohmann/json.hpp>

namespace orv {

// The name of the first patient in `patients` (the service's "patients"
// value) whose "id" is the same JSON value as `patient_id`; null when none
// matches or `patients` is not an array. A patient that is not an object, or
// has no "id", counts as having the id null.
nlohmann::json patient_name_for(const nlohmann::json& patient_id, const nlohmann::json& patients);

// Sets "patient" on one appointment (a null appointment becomes an object
// holding only "patient"). False for an appointment that cannot hold it
// (a number, a text, an array), which is left as it is.
bool attach_patient(nlohmann::json& appointment, const nlohmann::json& patients);

// Entries whose "createdAt" is a text come first, latest text first (byte
// order); the others follow. Equal entries keep their order.
void sort_visits_newest_first(nlohmann::json& list);

// The whole list from the two answers: the appointments answer's
// "appointments" (nothing when it is not an array), each with "patient" from
// the patients answer's "patients", sorted. Entries that cannot hold a
// patient are left out.
nlohmann::json join_visits(const nlohmann::json& appointments_answer,
                           const nlohmann::json& patients_answer);

}  // namespace orv
