// IMA ADPCM (Intel/DVI) encoding of 505-sample mono blocks, the unit every
// recording file is made of.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace orv {

inline constexpr std::size_t kSamplesPerBlock = 505;
inline constexpr std::size_t kBlockBytes = 256;

// The encoder state carried from block to block. The predictor restarts in
// every block; the step index carries over.
struct AdpcmState {
  std::int32_t predictor = 0;
  std::int32_t step_index = 0;
};

// Encodes the first 505 samples into one block and updates the state. Fewer
// than 505 samples is a programming error.
std::array<std::uint8_t, kBlockBytes> encode_adpcm_block(AdpcmState& state,
                                                         std::span<const std::int16_t> samples);

// Float in [-1, 1] to 16 bits: clamped, scaled by 32767, truncated toward
// zero; NaN gives 0.
std::int16_t to_pcm16(float x);

}  // namespace orv
