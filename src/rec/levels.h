// Loudness of one chunk as the meters show it.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>

namespace orv {

// Root mean square, summed in double so long chunks of quiet sound keep
// their precision.
inline double chunk_rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (const float x : samples) sum += static_cast<double>(x) * static_cast<double>(x);
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// min(1, 4 x rms); a rms that is not a number reads as full scale.
inline float level_from_rms(double rms) {
  if (std::isnan(rms)) return 1.0f;
  return static_cast<float>(std::min(1.0, 4.0 * rms));
}

// Exact digital silence; -0.0 counts as silence.
inline bool all_zero(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

}  // namespace orv
