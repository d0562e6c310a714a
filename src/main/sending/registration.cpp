#include "main/sending/registration.h"

#include "main/desk.h"
#include "shell/app.h"

namespace orv {

Registration registration_of(const Meta& meta) {
  return Registration{meta.patient_id, meta.patient_name, meta.appointment_id,
                      meta.consent,    meta.consent_at,   meta.template_id};
}

void take_registered(Meta& meta, const Registration& registration) {
  meta.patient_id = registration.patient_id;
  meta.appointment_id = registration.appointment_id;
  // Kept in the record, a refused template would be refused at every attempt.
  meta.template_id = registration.template_id;
}

void register_visit_task(App& app, const VisitDir& dir, Meta meta) {
  Desk& desk = app.state().get<Desk>();
  Registration registration = registration_of(meta);
  const Result<std::string> appointment = create_appointment(*desk.api, registration);
  take_registered(meta, registration);
  // A patient created before the appointment step failed is kept, so the
  // next attempt does not create a second one.
  if (appointment.ok() || meta.patient_id) (void)write_recording_meta(dir, meta);
}

}  // namespace orv
