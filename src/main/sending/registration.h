// Registering a visit with the service from its stored record: the task that
// runs beside a starting capture, and the conversions between the store's
// record and what the service client fills in.
#pragma once

#include "api/registration.h"
#include "store/meta.h"
#include "store/visit_store.h"

namespace orv {

class App;

Registration registration_of(const Meta& meta);
// Copies what registration settles back into the record: the service ids,
// and the template when the service refused it.
void take_registered(Meta& meta, const Registration& registration);

// Creates what is missing of the visit's patient and appointment and writes
// the ids into "recording.meta" once a patient id exists. Failures are
// dropped: sending completes the registration later. Blocks on the network.
void register_visit_task(App& app, const VisitDir& dir, Meta meta);

}  // namespace orv
