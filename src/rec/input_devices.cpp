/*
 * Enumerates microphones through the sound system and opens input streams whose callbacks fold
 * each interleaved buffer into one mono float chunk and send it down a channel.
 * choose_input_device tries names through open_input, which finds the device and its default
 * settings and hands them to build_input_stream. Each failure comes back as the clinician's
 * sentence of the step that failed.
 */
#include "rec/input_devices.h"

#include <utility>

namespace orv {
namespace {

template <class Sample, class Convert>
void send_mono(std::span<const Sample> samples, std::uint16_t channels, std::uint8_t source,
               const ChunkSender& sender, Convert convert) {
  // Rounds up, so 5 samples over 2 channels make 3 frames, the last holding one sample halved.
  // Channels must be nonzero; build_input_stream refuses zero.
  const std::size_t frames = (samples.size() + channels - 1) / channels;
  AudioChunk chunk{source, std::vector<float>(frames)};
  const float divisor = static_cast<float>(channels);
  std::size_t at = 0;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    const std::size_t end = std::min(at + channels, samples.size());
    for (; at < end; ++at) sum += convert(samples[at]);
    chunk.samples[frame] = sum / divisor;
  }
  sender.send(std::move(chunk));  // a vanished consumer just drops it
}

std::optional<audio::Device> find_input(audio::AudioSystem& audio, const std::string& name) {
  auto devices = audio.input_devices();
  if (!devices) return std::nullopt;
  for (auto& device : *devices) {
    // The first device whose name matches wins. Nameless devices never match, and a failed
    // enumeration looks the same as no match.
    if (device.name && *device.name == name) return std::move(device);
  }
  return std::nullopt;
}

}  // namespace

void on_input_f32(std::span<const float> samples, std::uint16_t channels, std::uint8_t source,
                  const ChunkSender& sender) {
  send_mono(samples, channels, source, sender, [](float x) { return x; });
}

void on_input_i16(std::span<const std::int16_t> samples, std::uint16_t channels,
                  std::uint8_t source, const ChunkSender& sender) {
  send_mono(samples, channels, source, sender,
            [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; });
}

void on_input_u16(std::span<const std::uint16_t> samples, std::uint16_t channels,
                  std::uint8_t source, const ChunkSender& sender) {
  send_mono(samples, channels, source, sender,
            [](std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
}

std::vector<std::string> list_microphones(audio::AudioSystem& audio,
                                          const SimulatedMicrophones& simulated) {
  // A simulated list is returned as given. Otherwise a failed enumeration gives an empty list, and
  // nameless devices are left out.
  if (simulated) return *simulated;
  std::vector<std::string> names;
  auto devices = audio.input_devices();
  if (!devices) return names;
  for (auto& device : *devices) {
    if (device.name) names.push_back(std::move(*device.name));
  }
  return names;
}

std::optional<std::string> current_microphone(audio::AudioSystem& audio,
                                              const SimulatedMicrophones& simulated) {
  if (simulated) {
    if (simulated->empty()) return std::nullopt;
    // Among simulated names, the first plays the system default.
    return simulated->front();
  }
  auto device = audio.default_input();
  if (!device) return std::nullopt;
  return std::move(device->name);
}

Result<OpenedInput> build_input_stream(audio::AudioSystem& audio, const audio::Device& device,
                                       const audio::DeviceConfig& config, std::uint8_t source,
                                       const ChunkSender& sender, const StreamError& stream_error,
                                       const std::string& failure_sentence) {
  // Without channels or a rate no frame could be formed or timed.
  if (config.format == audio::SampleFormat::unsupported || config.channels == 0 ||
      config.sample_rate == 0) {
    return fail(kFormatNotSupported);
  }
  const std::uint16_t channels = config.channels;
  audio::StreamCallbacks callbacks;
  // Only f32 and i16 have their own reader; every other format reaching here is read as unsigned
  // 16-bit. Each callback copies the sender, channel count and source, so it holds no reference to
  // this function's locals.
  switch (config.format) {
    case audio::SampleFormat::f32:
      callbacks.data = [sender, channels, source](const void* data, std::size_t count) {
        on_input_f32({static_cast<const float*>(data), count}, channels, source, sender);
      };
      break;
    case audio::SampleFormat::i16:
      callbacks.data = [sender, channels, source](const void* data, std::size_t count) {
        on_input_i16({static_cast<const std::int16_t*>(data), count}, channels, source, sender);
      };
      break;
    default:
      callbacks.data = [sender, channels, source](const void* data, std::size_t count) {
        on_input_u16({static_cast<const std::uint16_t*>(data), count}, channels, source, sender);
      };
      break;
  }
  // Only raises the shared flag; the stream's owner decides what a failure means.
  callbacks.error = [stream_error] { stream_error->store(true); };
  auto stream = audio.open_stream(device, config, std::move(callbacks));
  if (!stream) return fail(failure_sentence);
  return OpenedInput{InputHandle(std::move(*stream)), config.sample_rate};
}

Result<OpenedInput> open_input(audio::AudioSystem& audio, const std::string& name,
                               const ChunkSender& sender, const StreamError& stream_error) {
  const auto device = find_input(audio, name);
  if (!device) return fail(kNoMicrophone);
  // A device that is not a capture device, or that has no default settings, is reported as not
  // allowed rather than missing.
  if (device->direction != audio::Direction::capture) return fail(kMicrophoneNotAllowed);
  const auto config = audio.default_config(*device);
  if (!config) return fail(kMicrophoneNotAllowed);
  return build_input_stream(audio, *device, *config, kMicrophoneSource, sender, stream_error,
                            kMicrophoneNotAllowed);
}

Result<ChosenInput> choose_input_device(audio::AudioSystem& audio,
                                        const std::optional<std::string>& preferred,
                                        const std::vector<std::string>& fallbacks,
                                        const ChunkSender& sender,
                                        const StreamError& stream_error) {
  // Starts as the no-microphone sentence, so an absent preferred name with no fallbacks reports
  // it. Each failed attempt overwrites it, so the last failure is returned: with A missing and B
  // refused, the answer is the not-allowed sentence.
  std::string sentence = kNoMicrophone;
  auto attempt = [&](const std::string& name) -> std::optional<ChosenInput> {
    auto opened = open_input(audio, name, sender, stream_error);
    if (!opened) {
      sentence = opened.error();
      return std::nullopt;
    }
    return ChosenInput{std::move(opened->handle), opened->sample_rate, name};
  };
  if (preferred) {
    if (auto chosen = attempt(*preferred)) return std::move(*chosen);
  }
  for (const auto& name : fallbacks) {
    if (preferred && name == *preferred) continue;
    if (auto chosen = attempt(name)) return std::move(*chosen);
  }
  return fail(sentence);
}

}  // namespace orv
