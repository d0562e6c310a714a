// A signed-in application state against the local stand-in service: the real
// service client, the real visit store in a temporary folder and a Desk
// registered with a windowless application handle that records its events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/client.h"
#include "api/session.h"
#include "main/desk.h"
#include "platform/credentials.h"
#include "shell/app.h"
#include "store/vault.h"
#include "store/visit_store.h"
#include "support/process.h"
#include "support/standin.h"

namespace orv::testing {

// Stored as the session's user by sign_in and used as the default owner by owned_meta, so visits
// built with the defaults belong to the signed-in account.
inline constexpr char kUser[] = "user-demo";  // the stand-in's one clinician

// Bounded wait for something another thread does.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // Polls every 5 ms and returns true as soon as done() holds; it returns false only after the
  // deadline has passed with done() still false, so a check that never succeeds costs the whole
  // limit, 20 seconds by default.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Deterministic bytes from a xorshift sequence: the same seed always gives the same bytes, and
// different seeds give the distinct main, mic and call contents the tests compare. Seed 0 starts
// the state at 1, not 0, since a zero state would only ever shift to zeros.
inline Bytes pattern(std::size_t size, unsigned seed) {
  Bytes out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Only the low eight bits of each new state go into the output.
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

// An application handle with no windows that records each event with the
// moment it was raised.
class RecordingApp final : public App {
 public:
  // One emitted event and the steady-clock moment it was raised; the sender tests measure the
  // pauses between outcomes from these moments.
  struct Event {
    std::string name;
    nlohmann::json payload;
    std::chrono::steady_clock::time_point at;
  };
  // Events arrive from the sender's thread as well as the test's own, so the list is appended
  // under mu, and every reader in RoadTest takes the same lock.
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mu);
    events.push_back({std::string(event), payload, std::chrono::steady_clock::now()});
  }
  // Runs the function at once on the calling thread rather than queuing it.
  void post(std::function<void()> fn) override { fn(); }
  StateRegistry& state() override { return registry; }
  // There are no windows; exit requests are refused, and an immediate exit aborts the test
  // process.
  Window* window(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  [[noreturn]] void exit_now(int) override { std::abort(); }

  std::mutex mu;
  std::vector<Event> events;
  // Holds the Desk that RoadTest::SetUp registers; start_sender finds it through state().
  StateRegistry registry;
};

class RoadTest : public ::testing::Test {
 public:
  // One service serves the whole suite; each test resets it in SetUp rather than starting a new
  // one.
  static void SetUpTestSuite() { service_ = std::make_unique<test::StandIn>(0.05); }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    service_->reset();
    auto api = std::make_shared<ApiClient>(make_api_client(credentials_, service_->url(), [] {}));
    // Shortens the client's retry base to 2 ms so that retried requests in the tests do not wait
    // long.
    api->retry_base = std::chrono::milliseconds(2);
    auto store = std::make_shared<VisitStore>();
    store->visits_dir = folder_.path() / "visits";
    // Every byte of the key comes from its index, so each test seals and opens visits under the
    // same key.
    store->vault_key = VaultKey{};
    for (std::size_t i = 0; i < store->vault_key.size(); ++i)
      store->vault_key[i] = std::uint8_t(i * 7);
    desk_ = std::make_shared<Desk>(api, store, false, 0);
    // Registered before sign_in, so the Desk can be found through app().state() by the time any
    // send runs.
    app_.registry.manage(desk_);
    sign_in();
  }

  void sign_in() {
    // Signs in through the real client and stores the returned token and kUser in the session
    // store; the sender keeps looping only while a token is stored there.
    ApiResult<nlohmann::json> answer =
        api_json(*desk_->api, RequestMethod::Post, "api/auth/sign-in/email",
                 RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                    {"password", test::StandIn::kDemoPassword}}));
    ASSERT_TRUE(answer.ok());
    session_set(desk_->api->session_store, SessionItem::Token,
                answer.value()["token"].get<std::string>());
    session_set(desk_->api->session_store, SessionItem::User, std::string(kUser));
  }
  // Clears only the local session and makes no request, so the service still knows the sign-in
  // while send code finds no token.
  void sign_out_locally() { clear_session(desk_->api->session_store); }

  Desk& desk() { return *desk_; }
  RecordingApp& app() { return app_; }
  test::StandIn& service() { return *service_; }
  const VisitStore& store() { return *desk_->store; }

  // A complete record for pat-ada, with the consent time set to now in whole seconds. The owner is
  // kUser unless another value is given; nullopt gives an unowned visit and another id gives
  // another clinician's visit.
  static Meta owned_meta(std::optional<std::string> owner = std::string(kUser)) {
    Meta meta;
    meta.patient_id = "pat-ada";
    meta.consent = "verbal";
    meta.consent_at =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    meta.mode = "person";
    meta.owner = std::move(owner);
    return meta;
  }

  // A finished visit as sealing leaves it. Ids sort in the order of `n`.
  VisitDir sealed_visit(int n, const Meta& meta, const Bytes& main, const Bytes* mic = nullptr,
                        const Bytes* call = nullptr) {
    // The id is 1700000000 + n padded to 15 digits, a dash, then n in 8 hex digits; for n = 1 that
    // is 000001700000001-00000001. Both parts have fixed widths, so a larger n also sorts later as
    // text.
    char id[32];
    std::snprintf(id, sizeof id, "%015d-%08x", 1700000000 + n, n);
    Result<VisitDir> dir = create_visit_dir(store(), id);
    EXPECT_TRUE(dir.ok());
    // Each file is sealed under the visit's own vault key. A failed write marks the test as failed
    // but does not stop it.
    const auto put = [&](const char* name, const Bytes& plain) {
      EXPECT_TRUE(write_sealed_file(dir->file(name), seal(dir->vault_key, plain)).ok());
    };
    put(kVisitSealed, main);
    if (mic) put(kMicSealed, *mic);
    if (call) put(kCallSealed, *call);
    // The record is written last, after the audio files.
    EXPECT_TRUE(write_meta(*dir, meta).ok());
    return *dir;
  }

  std::vector<std::string> event_names() {
    std::lock_guard lock(app_.mu);
    std::vector<std::string> names;
    for (const auto& e : app_.events) names.push_back(e.name);
    return names;
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(app_.mu);
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& e : app_.events) out.emplace_back(e.name, e.payload);
    return out;
  }
  // Returns a copy taken under the lock, so the caller can read it while the sender keeps
  // emitting.
  std::vector<RecordingApp::Event> timed_events() {
    std::lock_guard lock(app_.mu);
    return app_.events;
  }
  void forget_events() {
    std::lock_guard lock(app_.mu);
    app_.events.clear();
  }

  // Requests to paths that start with `prefix`, oldest first.
  std::vector<test::RecordedRequest> requests_to(const std::string& prefix,
                                                 const std::string& method = "") {
    std::vector<test::RecordedRequest> out;
    for (auto& r : service_->requests()) {
      // rfind(x, 0) == 0 is a prefix test. Recorded paths begin with a slash that `prefix` leaves
      // out, and an empty `method` matches every method.
      if (r.path.rfind("/" + prefix, 0) == 0 && (method.empty() || r.method == method)) {
        out.push_back(std::move(r));
      }
    }
    return out;
  }
  // The appointments the service holds beyond the ones it was seeded with.
  std::vector<nlohmann::json> appointments_made() {
    ApiResult<nlohmann::json> listed =
        api_json(*desk_->api, RequestMethod::Get, "api/v1/appointments", RequestBody::empty());
    EXPECT_TRUE(listed.ok());
    std::vector<nlohmann::json> out;
    if (!listed.ok()) return out;
    for (const auto& a : listed.value()["appointments"]) {
      const std::string id = a.value("id", "");
      // Leaves out by id the three appointments the service starts with.
      if (id != "apt-review" && id != "apt-signed" && id != "apt-failed") out.push_back(a);
    }
    return out;
  }
  std::vector<test::RecordedRequest> uploads() {
    std::vector<test::RecordedRequest> out;
    // Registration posts to api/v1/appointments with no trailing slash, so this prefix keeps only
    // posts under one appointment, and the suffix check keeps only audio uploads.
    for (auto& r : requests_to("api/v1/appointments/", "POST")) {
      if (r.path.ends_with("/audio")) out.push_back(std::move(r));
    }
    return out;
  }

  test::TempDir folder_;
  std::shared_ptr<MemoryCredentialStore> credentials_ = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<Desk> desk_;
  RecordingApp app_;
  // Shared by every test in the suite; SetUpTestSuite creates it and TearDownTestSuite destroys
  // it.
  static inline std::unique_ptr<test::StandIn> service_;
};

}  // namespace orv::testing
