// The program's only view of the sound system: input devices, the default
// input and output, and running capture streams. A stream built on an output
// device captures what that device plays. Everything else about the sound
// server stays behind this interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv::audio {

enum class SampleFormat : std::uint8_t { f32, i16, u16, unsupported };

enum class Direction : std::uint8_t { capture, render };

struct DeviceConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::unsupported;
};

struct Device {
  std::string id;                   // the system's own key, never shown
  std::optional<std::string> name;  // none when the name could not be read
  Direction direction = Direction::capture;
};

// A running stream; destroying it stops the stream, after which no callback
// runs any more.
class Stream {
 public:
  virtual ~Stream() = default;
};

struct StreamCallbacks {
  // One captured buffer of `count` interleaved samples in the configuration's
  // format, on the sound system's own thread.
  std::function<void(const void* samples, std::size_t count)> data;
  // The stream failed (device gone or any other fault); no buffer follows.
  std::function<void()> error;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // The devices that can be recorded from, in the system's order.
  virtual Result<std::vector<Device>> input_devices() = 0;
  virtual std::optional<Device> default_input() = 0;
  virtual std::optional<Device> default_output() = 0;
  virtual Result<DeviceConfig> default_config(const Device& device) = 0;
  // Builds and starts a stream with exactly this configuration.
  virtual Result<std::unique_ptr<Stream>> open_stream(const Device& device,
                                                      const DeviceConfig& config,
                                                      StreamCallbacks callbacks) = 0;
};

// The computer's own sound system; lives for the whole process.
AudioSystem& system_audio();

}  // namespace orv::audio
