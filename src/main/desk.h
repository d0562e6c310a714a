// Desk: the one managed state of the application, registered with the
// shell by setup_app and reached by every command, task and thread. It is
// never replaced or released while the process runs.
//
// Each mutex guards exactly its own field; no code holds two of them at
// once. The only nesting allowed is the recording lock followed by one lock
// inside the running capture's statistics.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client.h"
#include "main/current_recording.h"
#include "main/guarded.h"
#include "store/visit_store.h"

namespace orv {

class MicCheck;

// An update the update check found, kept until it is installed.
struct AvailableUpdate {
  std::string version;
  std::string url;
  std::string signature;
};

// A registration that had not finished when its recording started.
using RegistrationTask = std::shared_future<void>;

struct Desk {
  Desk(std::shared_ptr<ApiClient> api_client, std::shared_ptr<VisitStore> visit_store,
       bool recovered, std::uint64_t expired)
      : api(std::move(api_client)),
        store(std::move(visit_store)),
        recovered_at_start(recovered),
        expired_count(expired) {}
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  // Written once by setup_app, before Desk is shared.
  const std::shared_ptr<ApiClient> api;
  const std::shared_ptr<VisitStore> store;
  const bool recovered_at_start;

  // The recording lock.
  Guarded<std::optional<CurrentRecording>> current_recording;
  Guarded<std::optional<RegistrationTask>> registration_task;
  // The service's appointment id of the visit uploaded last.
  Guarded<std::optional<std::string>> last_sent;
  Guarded<std::shared_ptr<MicCheck>> mic_check;  // empty: no check running
  Guarded<std::optional<AvailableUpdate>> available_update;
  // Protected, not protected, or not determined (empty).
  Guarded<std::optional<bool>> disk_encryption;
  // Folders whose finish failed with the plain recording kept, for this run:
  // each send seals them first.
  Guarded<std::vector<VisitDir>> kept_recordings;
  // Input-device names used in place of the system's when set; a normal run
  // never sets them.
  Guarded<std::optional<std::vector<std::string>>> simulated_devices;

  // Sequentially consistent; each swap's previous value is what makes the
  // flags one-at-a-time gates.
  std::atomic<std::uint64_t> expired_count;
  std::atomic<bool> uploading{false};
  std::atomic<bool> sender_running{false};
  // Counts sender starts, so a start that finds the flag still set by a
  // sender that is just ending is not lost.
  std::atomic<std::uint64_t> sender_starts{0};
  std::atomic<bool> quitting{false};
  std::atomic<bool> starting_recording{false};
  std::atomic<bool> updating{false};
};

}  // namespace orv
