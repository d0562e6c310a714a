// One buffer of a running input stream, averaged to mono, at the stream's
// own sample rate.
#pragma once

#include <cstdint>
#include <vector>

namespace orv {

inline constexpr std::uint8_t kMicrophoneSource = 0;
inline constexpr std::uint8_t kComputerSoundSource = 1;

struct AudioChunk {
  std::uint8_t source = kMicrophoneSource;
  std::vector<float> samples;
};

}  // namespace orv
