#include "rec/wav/adpcm_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace orv {
namespace {

constexpr std::int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::int32_t kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// The next step index for every index and code magnitude (the sign bit does
// not change it), clamped ahead of time: one load on the encoder's critical
// path instead of a load, an add and a clamp.
constexpr auto kNextIndex = [] {
  std::array<std::uint8_t, 89 * 8> next{};
  for (int index = 0; index < 89; ++index) {
    for (int magnitude = 0; magnitude < 8; ++magnitude) {
      next[index * 8 + magnitude] =
          static_cast<std::uint8_t>(std::clamp(index + kIndexTable[magnitude], 0, 88));
    }
  }
  return next;
}();

// Written without data-dependent branches: on speech the three comparisons
// are close to random, and mispredictions would cost more than the rest.
inline std::uint32_t encode_sample(std::int32_t sample, std::int32_t& predictor,
                                   std::int32_t& step_index) {
  const std::int32_t step = kStepTable[step_index];
  const std::int32_t diff = sample - predictor;
  const std::int32_t negative = diff < 0;
  std::int32_t d = negative ? -diff : diff;
  std::int32_t delta = step >> 3;

  const std::int32_t b2 = d >= step;
  d -= step & -b2;
  delta += step & -b2;
  const std::int32_t half = step >> 1;
  const std::int32_t b1 = d >= half;
  d -= half & -b1;
  delta += half & -b1;
  const std::int32_t quarter = step >> 2;
  const std::int32_t b0 = d >= quarter;
  delta += quarter & -b0;

  predictor += negative ? -delta : delta;
  predictor = std::clamp(predictor, -32768, 32767);
  const std::int32_t magnitude = (b2 << 2) | (b1 << 1) | b0;
  step_index = kNextIndex[step_index * 8 + magnitude];
  return static_cast<std::uint32_t>(magnitude | (negative << 3));
}

}  // namespace

std::array<std::uint8_t, kBlockBytes> encode_adpcm_block(AdpcmState& state,
                                                         std::span<const std::int16_t> samples) {
  if (samples.size() < kSamplesPerBlock) {
    std::fputs("fatal: an ADPCM block needs 505 samples\n", stderr);
    std::abort();
  }
  std::array<std::uint8_t, kBlockBytes> block;
  const auto first = static_cast<std::uint16_t>(samples[0]);
  block[0] = static_cast<std::uint8_t>(first & 0xFF);
  block[1] = static_cast<std::uint8_t>(first >> 8);
  block[2] = static_cast<std::uint8_t>(state.step_index);
  block[3] = 0;
  std::int32_t predictor = samples[0];
  std::int32_t step_index = state.step_index;
  // Samples 1..504 pair up: odd k in the low nibble, the following even k in
  // the high nibble of the same byte.
  for (std::size_t k = 1, out = 4; k < kSamplesPerBlock; k += 2, ++out) {
    const std::uint32_t low = encode_sample(samples[k], predictor, step_index);
    const std::uint32_t high = encode_sample(samples[k + 1], predictor, step_index);
    block[out] = static_cast<std::uint8_t>(low | (high << 4));
  }
  state.predictor = predictor;
  state.step_index = step_index;
  return block;
}

std::int16_t to_pcm16(float x) {
  if (std::isnan(x)) return 0;
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return static_cast<std::int16_t>(x * 32767.0f);
}

}  // namespace orv
