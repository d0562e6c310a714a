// The command layer with no window: the dispatcher is called directly with a
// page's call, Desk holds a real service client pointed at the local stand-in
// service and a real visit store in a temporary folder, and events are
// recorded by the application handle instead of delivered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/client.h"
#include "api/session.h"
#include "main/desk.h"
#include "main/dispatch/dispatcher.h"
#include "main/tests/fake_app.h"
#include "platform/credentials.h"
#include "store/vault.h"
#include "store/visit_store.h"
#include "support/process.h"
#include "support/standin.h"

namespace orv::testing {

// One answer to a call: the result as JSON, or the rejection text.
struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, the failure text otherwise

  nlohmann::json value() const { return nlohmann::json::parse(text); }
  friend std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.ok ? "resolved " : "rejected ") << a.text;
  }
};

inline Answer resolved(const nlohmann::json& value) {
  return {true, value.dump()};
}
inline Answer rejected(std::string text) {
  return {false, std::move(text)};
}
inline bool operator==(const Answer& a, const Answer& b) {
  return a.ok == b.ok && a.text == b.text;
}

struct HarnessOptions {
  // The vault key cannot be read or stored: the run uses one kept in memory.
  bool vault_locked = false;
  bool recovered = false;
  std::uint64_t expired = 0;
  // Another credential store for the session items (the real keyring, say).
  std::shared_ptr<CredentialStore> session_credentials;
};

// A current recording as a start stores it, whose capture thread only waits
// to be told to stop (for at most half a minute).
inline CurrentRecording fake_recording(const std::filesystem::path& folder) {
  CurrentRecording recording;
  recording.visit_id = folder.filename().string();
  recording.stats = std::make_shared<CaptureStats>();
  recording.visit_folder = folder;
  StopReceiver stop;
  recording.stop_sender = stop.sender();
  recording.capture_thread = CaptureThread::spawn([stop]() mutable -> Status {
    for (int i = 0; i < 6000 && !stop.take(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
  });
  return recording;
}

// One stand-in service per test program, reset for every harness: starting
// one per case would cost more than the cases.
// A loaded machine can be slow to start it, so it gets a few tries.
inline test::StandIn& shared_service() {
  static test::StandIn* service = [] {
    for (int attempt = 1;; ++attempt) {
      try {
        return new test::StandIn();  // lives for the program
      } catch (const std::exception&) {
        if (attempt == 3) throw;
      }
    }
  }();
  return *service;
}

class CommandHarness {
 public:
  explicit CommandHarness(HarnessOptions options = {})
      : service(shared_service()),
        session_credentials_(options.session_credentials
                                 ? options.session_credentials
                                 : std::make_shared<MemoryCredentialStore>()) {
    service.reset();
    memory_credentials_ = std::dynamic_pointer_cast<MemoryCredentialStore>(session_credentials_);
    auto api = std::make_shared<ApiClient>(make_api_client(session_credentials_, service.url(),
                                                           [this] { app.emit("session", false); }));
    MemoryCredentialStore vault_credentials;
    if (options.vault_locked) vault_credentials.fail_with("the keyring is locked");
    auto store = std::make_shared<VisitStore>(open_visit_store(visits_dir(), vault_credentials));
    std::filesystem::create_directories(visits_dir());
    desk = std::make_shared<Desk>(std::move(api), std::move(store), options.recovered,
                                  options.expired);
    app.state().manage(desk);
    // No background sender runs in these tests: it would outlive the
    // harness. Its starts are counted instead (Desk::sender_starts).
    desk->sender_running = true;
  }

  std::filesystem::path visits_dir() const { return folder_.path() / "visits"; }

  // Calls a command as a page would and waits for its one answer.
  Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
              bool bytes_payload = false) {
    auto promise = std::make_shared<std::promise<Answer>>();
    std::future<Answer> answer = promise->get_future();
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.bytes_payload = bytes_payload;
    call.window = "main";
    call.responder = Responder([promise](bool ok, std::string text) {
      promise->set_value({ok, std::move(text)});
    });
    if (!invoke_handler(app, call)) return rejected("Command " + name + " not found");
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << " did not answer";
      return rejected("no answer");
    }
    return answer.get();
  }

  // Session items, read and written straight in the credential store.
  std::optional<std::string> item(SessionItem which) const {
    return session_get(desk->api->session_store, which);
  }
  void set_item(SessionItem which, const std::optional<std::string>& value) {
    session_set(desk->api->session_store, which, value);
  }
  void sign_in_as(const std::string& user) {
    set_item(SessionItem::Token, "token-of-" + user);
    set_item(SessionItem::User, user);
  }
  MemoryCredentialStore& memory_credentials() { return *memory_credentials_; }

  // Events raised so far, and forgetting them.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(app.mu);
    return app.events;
  }
  void clear_events() {
    std::lock_guard lock(app.mu);
    app.events.clear();
  }

  // Requests the service received, as "METHOD /path", control calls left out.
  // A request sent again at once on a fresh connection, after the service
  // closed a reused one without answering, is the same request.
  std::vector<std::string> request_lines() const {
    std::vector<std::string> lines;
    for (const auto& r : service.requests()) {
      std::string line = r.method + " " + r.path;
      if (lines.empty() || lines.back() != line) lines.push_back(std::move(line));
    }
    return lines;
  }

  // A sealed visit as finishing a recording leaves it.
  VisitDir add_visit(const std::string& id, const Meta& meta) {
    auto dir = create_visit_dir(*desk->store, id);
    EXPECT_TRUE(dir.ok());
    const Bytes audio(64, 0x11);
    EXPECT_TRUE(write_sealed_file(dir->file(kVisitSealed), seal(dir->vault_key, audio)).ok());
    EXPECT_TRUE(write_meta(*dir, meta).ok());
    return *dir;
  }
  std::filesystem::path folder(const std::string& id) const { return visits_dir() / id; }
  void start_fake_recording(const std::string& id) {
    *desk->current_recording.lock() = fake_recording(folder(id));
  }
  bool has_folder(const std::string& id) const { return std::filesystem::exists(folder(id)); }

  test::StandIn& service;
  FakeApp app;
  std::shared_ptr<Desk> desk;

 private:
  test::TempDir folder_;
  std::shared_ptr<CredentialStore> session_credentials_;
  std::shared_ptr<MemoryCredentialStore> memory_credentials_;
};

// A Meta as a finished recording has it.
inline Meta visit_meta(std::optional<std::string> owner, std::string patient = "Ada Lovelace") {
  Meta meta;
  meta.patient_id = "pat-ada";
  meta.patient_name = std::move(patient);
  meta.consent = "verbal";
  meta.consent_at = 1700000000;
  meta.mode = "person";
  meta.owner = std::move(owner);
  return meta;
}

}  // namespace orv::testing
