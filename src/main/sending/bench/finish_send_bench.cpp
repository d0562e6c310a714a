// Finishing and sending long visits against the stand-in service on
// loopback: a 3-hour visit (an 88 MB main file; its 6,000 s tracks are
// shorter, so they are dropped) and a 6,000 s video visit (three files of
// about 48.7 MB, sent as tracks). Wall time per visit and the process's peak
// resident memory (VmHWM, reset before each visit) are reported.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "api/client.h"
#include "api/session.h"
#include "main/current_recording.h"
#include "main/desk.h"
#include "main/recording/finish_recording.h"
#include "rec/wav/wav_header.h"
#include "shell/app.h"
#include "store/visit_store.h"
#include "support/process.h"
#include "support/standin.h"

namespace orv {
namespace {

// An App that drops events, runs posted work inline on the caller's thread, has no windows and
// refuses exit requests, so finishing runs without a shell.
class QuietApp final : public App {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
  void post(std::function<void()> fn) override { fn(); }
  StateRegistry& state() override { return registry; }
  Window* window(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  StateRegistry registry;
};

// Blocks of 505 samples in 256 bytes: the writer's file for `seconds` of audio.
std::uint32_t data_bytes_for(std::uint64_t seconds) {
  const std::uint64_t samples = seconds * 16000;
  // Rounds the sample count up to whole blocks: 10,800 s gives 172,800,000 samples, 342,179 blocks
  // and 87,597,824 bytes; 6,000 s gives 190,100 blocks and 48,665,600 bytes.
  return static_cast<std::uint32_t>((samples + 504) / 505 * 256);
}

void write_recording_file(const std::filesystem::path& path, std::uint64_t seconds, unsigned seed) {
  const std::uint32_t data = data_bytes_for(seconds);
  std::ofstream out(path, std::ios::binary);
  const auto header = wav_header(data);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  std::vector<char> block(1 << 20);
  // The seed makes the main, mic and call files differ; xorshift steps fill one 1 MiB block, which
  // is then written over and over until the data size is reached.
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : block) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  for (std::uint32_t left = data; left > 0;) {
    // The last write is shorter when the size is not a whole number of MiB.
    const std::uint32_t n = std::min<std::uint32_t>(left, block.size());
    out.write(block.data(), n);
    left -= n;
  }
}

long vm_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // A prefix match on "VmHWM:"; stol skips the padding and stops at " kB", giving the peak in
    // KiB, or -1 when the line is absent.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void reset_peak_memory() {
  // Resets the peak so that the next VmHWM reading covers only the visit that follows.
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Road {
  Road() : service(0.05) {
    auto credentials = std::make_shared<MemoryCredentialStore>();
    auto api = std::make_shared<ApiClient>(make_api_client(credentials, service.url(), [] {}));
    auto store = std::make_shared<VisitStore>();
    store->visits_dir = folder.path() / "visits";
    desk = std::make_shared<Desk>(api, store, false, 0);
    app.registry.manage(desk);
    sign_in();
  }

  // The stand-in forgets its sessions when reset.
  void sign_in() {
    const ApiClient& api = *desk->api;
    auto answer = api_json(api, RequestMethod::Post, "api/auth/sign-in/email",
                           RequestBody::json({{"email", test::StandIn::kDemoEmail},
                                              {"password", test::StandIn::kDemoPassword}}));
    if (!answer.ok()) {
      std::fprintf(stderr, "sign-in failed: %s\n", answer.code().c_str());
      std::abort();
    }
    session_set(api.session_store, SessionItem::Token, answer.value()["token"].get<std::string>());
    // The stored user matches the owner that recording() writes, so the owner check in the send
    // passes.
    session_set(api.session_store, SessionItem::User, std::string("user-demo"));
  }

  // A visit as the capture leaves it when it is stopped.
  CurrentRecording recording(int n, std::uint64_t main_seconds, std::uint64_t track_seconds) {
    char id[32];
    // The id is padded to 15 digits, a hyphen and 8 hex digits, so n = 1 gives
    // "000001700000001-00000001", 24 characters, within the buffer.
    std::snprintf(id, sizeof id, "%015d-%08x", 1700000000 + n, n);
    Result<VisitDir> made = create_visit_dir(*desk->store, id);
    if (!made.ok()) {
      std::fprintf(stderr, "visit folder: %s\n", made.error().c_str());
      std::abort();
    }
    VisitDir dir = made.value();
    write_recording_file(dir.file(kRecordingWav), main_seconds, 1);
    // Only video visits get the mic and call files.
    if (track_seconds > 0) {
      write_recording_file(dir.file(kRecordingMicWav), track_seconds, 2);
      write_recording_file(dir.file(kRecordingCallWav), track_seconds, 3);
    }
    Meta meta;
    meta.patient_id = "pat-ada";
    meta.consent = "verbal";
    meta.consent_at = static_cast<std::uint64_t>(std::time(nullptr));
    meta.mode = track_seconds > 0 ? "video" : "person";
    meta.owner = "user-demo";
    (void)write_recording_meta(dir, meta);
    // The handles are empty: nothing is left running, and only the folder and its key are carried
    // to finish_recording.
    return CurrentRecording{id,         nullptr,      StopSender(), nullptr, CaptureThread(),
                            dir.folder, dir.vault_key};
  }

  test::StandIn service;
  test::TempDir folder;
  std::shared_ptr<Desk> desk;
  QuietApp app;
};

Road& road() {
  static Road r;
  return r;
}

void finish_and_send(benchmark::State& state, std::uint64_t main_seconds,
                     std::uint64_t track_seconds) {
  // Shared by both benchmarks, so every visit in the process gets its own id and folder.
  static int n = 0;
  long peak = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    // The service reset, the sign-in and the file writing stay outside the timed span; only
    // finish_recording is measured.
    state.PauseTiming();
    road().service.reset();
    road().sign_in();
    CurrentRecording current = road().recording(++n, main_seconds, track_seconds);
    bytes = std::filesystem::file_size(current.visit_folder / kRecordingWav);
    reset_peak_memory();
    state.ResumeTiming();
    Result<std::string> sent = finish_recording(*road().desk, road().app, std::move(current), true);
    state.PauseTiming();
    // The highest peak across the iterations is reported; a missing VmHWM line leaves it at 0.
    peak = std::max(peak, vm_hwm_kib());
    if (!sent.ok()) {
      // The first failure ends the run and reports the error text.
      state.SkipWithError(sent.error().c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.counters["main_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["VmHWM_MiB"] = static_cast<double>(peak) / 1024.0;
}

void BM_FinishAndSendThreeHourVisit(benchmark::State& state) {
  finish_and_send(state, 10800, 6000);
}
void BM_FinishAndSendVideoVisit(benchmark::State& state) {
  finish_and_send(state, 6000, 6000);
}

// Three iterations each, timed by the wall clock.
BENCHMARK(BM_FinishAndSendThreeHourVisit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_FinishAndSendVideoVisit)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
