// Microphones by name, the system's default one, and running input streams
// that hand mono chunks to a consumer's channel. Nothing is kept between
// calls: every call asks the sound system afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/audio.h"
#include "rec/chunk_channel.h"

namespace orv {

inline constexpr char kNoMicrophone[] = "No microphone found. Plug one in and try again.";
inline constexpr char kMicrophoneNotAllowed[] =
    "Orvelline can't use the microphone. Allow it in your computer's privacy settings, then try "
    "again.";
inline constexpr char kFormatNotSupported[] = "This audio device's format isn't supported.";
inline constexpr char kCannotHearComputer[] =
    "Orvelline can't hear this computer's sound. Check that speakers or headphones are connected.";

// Set by a stream when it fails; the owner reads and clears it.
using StreamError = std::shared_ptr<std::atomic<bool>>;
inline StreamError make_stream_error() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Names that stand in for the system's devices (a test seam of the app).
using SimulatedMicrophones = std::optional<std::vector<std::string>>;

// Keeps one running input stream; destroying it stops the stream.
class InputHandle {
 public:
  InputHandle() = default;
  explicit InputHandle(std::unique_ptr<audio::Stream> stream) : stream_(std::move(stream)) {}
  bool open() const { return stream_ != nullptr; }

 private:
  std::unique_ptr<audio::Stream> stream_;
};

struct OpenedInput {
  InputHandle handle;
  std::uint32_t sample_rate = 0;
};

struct ChosenInput {
  InputHandle handle;
  std::uint32_t sample_rate = 0;
  std::string name;
};

std::vector<std::string> list_microphones(audio::AudioSystem& audio,
                                          const SimulatedMicrophones& simulated = std::nullopt);
std::optional<std::string> current_microphone(audio::AudioSystem& audio,
                                              const SimulatedMicrophones& simulated = std::nullopt);

Result<OpenedInput> open_input(audio::AudioSystem& audio, const std::string& name,
                               const ChunkSender& sender, const StreamError& stream_error);

Result<OpenedInput> build_input_stream(audio::AudioSystem& audio, const audio::Device& device,
                                       const audio::DeviceConfig& config, std::uint8_t source,
                                       const ChunkSender& sender, const StreamError& stream_error,
                                       const std::string& failure_sentence);

// Tries `preferred`, then each fallback not equal to it, until one opens.
Result<ChosenInput> choose_input_device(audio::AudioSystem& audio,
                                        const std::optional<std::string>& preferred,
                                        const std::vector<std::string>& fallbacks,
                                        const ChunkSender& sender, const StreamError& stream_error);

// Data callbacks: average each frame of `channels` interleaved samples to one
// value (a short last frame is still divided by `channels`) and send the chunk.
void on_input_f32(std::span<const float> samples, std::uint16_t channels, std::uint8_t source,
                  const ChunkSender& sender);
void on_input_i16(std::span<const std::int16_t> samples, std::uint16_t channels,
                  std::uint8_t source, const ChunkSender& sender);
void on_input_u16(std::span<const std::uint16_t> samples, std::uint16_t channels,
                  std::uint8_t source, const ChunkSender& sender);

}  // namespace orv
