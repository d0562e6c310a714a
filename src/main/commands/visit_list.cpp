/*
 * Builds the front end's visit list from two service answers. join_visits copies each appointment,
 * and attach_patient stores under "patient" the name of the first matching patient, found by a
 * linear scan. Entries that are neither objects nor null are dropped, and the list is then
 * reordered by its "createdAt" text.
 */
#include "main/commands/visit_list.h"

#include <algorithm>
#include <vector>

#include "main/commands/json_read.h"

namespace orv {

nlohmann::json patient_name_for(const nlohmann::json& patient_id, const nlohmann::json& patients) {
  if (!patients.is_array()) return nullptr;
  for (const nlohmann::json& patient : patients) {
    if (same_json(member(patient, "id"), patient_id)) return member(patient, "name");
  }
  return nullptr;
}

bool attach_patient(nlohmann::json& appointment, const nlohmann::json& patients) {
  // A null appointment passes because nlohmann::json's operator[] turns a null value into an
  // object before inserting.
  if (!appointment.is_object() && !appointment.is_null()) return false;
  nlohmann::json name = patient_name_for(member(appointment, "patientId"), patients);
  // Set even when no patient matches; it is then null.
  appointment["patient"] = std::move(name);
  return true;
}

namespace {

const std::string* created_at(const nlohmann::json& entry) {
  const nlohmann::json& value = member(entry, "createdAt");
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

}  // namespace

void sort_visits_newest_first(nlohmann::json& list) {
  if (!list.is_array() || list.size() < 2) return;
  std::vector<nlohmann::json> entries;
  entries.reserve(list.size());
  for (nlohmann::json& entry : list) entries.push_back(std::move(entry));
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values, with a prefix before the longer text.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const nlohmann::json& a, const nlohmann::json& b) {
                     const std::string* ta = created_at(a);
                     const std::string* tb = created_at(b);
                     // An entry without a text "createdAt" never sorts before another. Such
                     // entries go last, and stable_sort keeps their order among themselves.
                     if (ta == nullptr) return false;
                     if (tb == nullptr) return true;
                     // This is byte order, not numeric: "9" > "10" because '9' > '1', so "9" comes
                     // first.
                     return *ta > *tb;
                   });
  // Starting a fresh array discards the moved-from elements.
  list = nlohmann::json::array();
  for (nlohmann::json& entry : entries) list.push_back(std::move(entry));
}

nlohmann::json join_visits(const nlohmann::json& appointments_answer,
                           const nlohmann::json& patients_answer) {
  nlohmann::json list = nlohmann::json::array();
  const nlohmann::json& appointments = member(appointments_answer, "appointments");
  if (!appointments.is_array()) return list;
  const nlohmann::json& patients = member(patients_answer, "patients");
  for (nlohmann::json entry : appointments) {
    if (attach_patient(entry, patients)) list.push_back(std::move(entry));
  }
  sort_visits_newest_first(list);
  return list;
}

}  // namespace orv
