// Brings one source to 16 kHz: each output is the mean of the inputs since
// the previous output, and an input is repeated when the source is slower.
// The state carries over from chunk to chunk.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace orv {

inline constexpr std::uint32_t kRecordingRate = 16000;

class Resampler {
 public:
  explicit Resampler(std::uint32_t source_rate = kRecordingRate) { reset(source_rate); }

  void reset(std::uint32_t source_rate) {
    ratio_ = static_cast<double>(source_rate) / static_cast<double>(kRecordingRate);
    position_ = 0.0;
    next_ = ratio_;
    sum_ = 0.0f;
    count_ = 0;
    last_ = 0.0f;
  }

  // Appends the 16 kHz samples made from `input` to `out`; returns how many.
  std::size_t run(std::span<const float> input, std::vector<float>& out) {
    const std::size_t before = out.size();
    for (const float x : input) {
      sum_ += x;
      count_ += 1;
      position_ += 1.0;
      if (position_ >= next_) {
        const float value = sum_ / static_cast<float>(count_);
        do {
          out.push_back(value);
          last_ = value;
          sum_ = 0.0f;
          count_ = 0;
          next_ += ratio_;
        } while (position_ >= next_);
      }
    }
    return out.size() - before;
  }

  double ratio() const { return ratio_; }

 private:
  double ratio_ = 1.0;
  double position_ = 0.0;
  double next_ = 1.0;
  float sum_ = 0.0f;
  std::uint32_t count_ = 0;
  float last_ = 0.0f;
};

}  // namespace orv
