// The microphone check of the Settings page: a meter thread keeps one input
// stream open and stores the loudness of every chunk; nothing is recorded.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/audio.h"
#include "rec/input_devices.h"
#include "rec/stop_signal.h"

namespace orv {

inline constexpr char kCheckCouldNotStart[] = "Recording could not start.";

// The bits of a 32-bit float level, written by the meter, read by the
// commands.
using LevelCell = std::shared_ptr<std::atomic<std::uint32_t>>;

class MicCheck {
 public:
  MicCheck(StopSender stop_sender, LevelCell level)
      : stop_sender_(std::move(stop_sender)), level_(std::move(level)) {}
  MicCheck(MicCheck&&) noexcept = default;
  MicCheck& operator=(MicCheck&& other) noexcept {
    stop_sender_.send();
    stop_sender_ = std::move(other.stop_sender_);
    level_ = std::move(other.level_);
    return *this;
  }
  // Asks the meter to end; never waits for it.
  ~MicCheck() { stop_sender_.send(); }

  float level() const {
    return level_ ? std::bit_cast<float>(level_->load(std::memory_order_relaxed)) : 0.0f;
  }

 private:
  StopSender stop_sender_;
  LevelCell level_;
};

// The check kept by the app while it runs.
struct MicCheckSlot {
  std::mutex mu;
  std::optional<MicCheck> check;  // guarded by mu
};

// Starts the meter thread and waits for its start report.
Result<MicCheck> start_mic_check_thread(audio::AudioSystem& audio,
                                        const std::optional<std::string>& name,
                                        const SimulatedMicrophones& simulated = std::nullopt);

// The meter thread's body.
void run_mic_check_meter(audio::AudioSystem& audio, std::optional<std::string> name,
                         SimulatedMicrophones simulated, std::promise<Status> start_report,
                         StopReceiver stop, LevelCell level);

// Level of one chunk for the meter: min(1, 4 x rms); an empty chunk gives 0.
float meter_level(std::span<const float> samples);

// The level as a JSON number in the shortest decimal form that reads back as
// the same 32-bit float (0.4, not 0.4000000059604645); null when not finite.
nlohmann::json level_json(float level);

// Bodies of the inline commands over the app's slot.
nlohmann::json mic_check_level(MicCheckSlot& slot);
nlohmann::json mic_check_stop(MicCheckSlot& slot);

}  // namespace orv
