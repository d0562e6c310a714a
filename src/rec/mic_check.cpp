/*
 * Runs a background meter on one microphone for the check screen. The starter waits for its one
 * start report, then the meter thread stores each chunk's level as float bits in a shared cell.
 * Callers read and stop it only under the slot's mutex, and resetting the slot's check sends the
 * stop the meter loop watches for.
 */
#include "rec/mic_check.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "rec/chunk_channel.h"
#include "rec/levels.h"

namespace orv {
namespace {

constexpr std::chrono::milliseconds kMeterWait{100};

std::string choose_check_device(audio::AudioSystem& audio, const std::optional<std::string>& name,
                                const SimulatedMicrophones& simulated) {
  const auto names = list_microphones(audio, simulated);
  // A requested name is used only while it is listed; otherwise the system default, then the first
  // listed name.
  if (name && std::find(names.begin(), names.end(), *name) != names.end()) return *name;
  if (auto current = current_microphone(audio, simulated)) return *current;
  if (!names.empty()) return names.front();
  return {};
}

}  // namespace

float meter_level(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  return level_from_rms(chunk_rms(samples));
}

nlohmann::json level_json(float level) {
  // Infinity and NaN have no JSON number, so they become null.
  if (!std::isfinite(level)) return nullptr;
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, level).ptr;
  // The shortest text of the float, read as a double, prints the same way.
  return std::strtod(std::string(text, end).c_str(), nullptr);
}

void run_mic_check_meter(audio::AudioSystem& audio, std::optional<std::string> name,
                         SimulatedMicrophones simulated, std::promise<Status> start_report,
                         StopReceiver stop, LevelCell level) {
  ChunkReceiver chunks;
  const std::string device = choose_check_device(audio, name, simulated);
  auto opened = open_input(audio, device, chunks.sender(), make_stream_error());
  if (!opened) {
    start_report.set_value(std::move(opened).take_error());
    return;
  }
  start_report.set_value({});
  // Each wait lasts at most 100 ms, so a stop is noticed within about that time even when no chunk
  // arrives.
  while (!stop.take() && !stop.senders_gone()) {
    auto chunk = chunks.receive_until(std::chrono::steady_clock::now() + kMeterWait);
    if (!chunk) continue;
    // The float travels as its bit pattern in a 32-bit atomic, and readers must bit_cast it back.
    level->store(std::bit_cast<std::uint32_t>(meter_level(chunk->samples)),
                 std::memory_order_relaxed);
  }
}

Result<MicCheck> start_mic_check_thread(audio::AudioSystem& audio,
                                        const std::optional<std::string>& name,
                                        const SimulatedMicrophones& simulated) {
  auto level = std::make_shared<std::atomic<std::uint32_t>>(std::bit_cast<std::uint32_t>(0.0f));
  StopReceiver stop;
  StopSender stop_sender = stop.sender();
  std::promise<Status> report;
  auto reported = report.get_future();
  // The promise, the stop receiver and a copy of the level cell move into the thread, which is
  // then detached.
  std::thread meter([&audio, name, simulated, report = std::move(report), stop = std::move(stop),
                     level]() mutable {
    try {
      run_mic_check_meter(audio, std::move(name), std::move(simulated), std::move(report),
                          std::move(stop), level);
    } catch (...) {
      // Ending without a report tells the starter; the app goes on.
    }
  });
  meter.detach();
  Status status = [&]() -> Status {
    try {
      // Blocks until the meter reports. A thread that threw before reporting destroys the promise
      // unset, and get then throws, which is turned here into the could-not-start sentence.
      return reported.get();
    } catch (const std::future_error&) {
      return fail(kCheckCouldNotStart);
    }
  }();
  if (!status) return std::move(status).take_error();
  return MicCheck(std::move(stop_sender), std::move(level));
}

nlohmann::json mic_check_level(MicCheckSlot& slot) {
  float level = 0.0f;
  {
    std::lock_guard lock(slot.mu);
    // Under the lock, so a stop cannot destroy the check during the read; with no check, the level
    // reads 0.
    if (slot.check) level = slot.check->level();
  }
  return level_json(level);
}

nlohmann::json mic_check_stop(MicCheckSlot& slot) {
  std::lock_guard lock(slot.mu);
  slot.check.reset();  // sends the stop message
  return nullptr;
}

}  // namespace orv
