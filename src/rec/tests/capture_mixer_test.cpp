#include "rec/capture_mixer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "rec/resampler.h"

namespace orv {
namespace {

std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(Resampler, Ratios) {
  struct Case {
    std::uint32_t rate;
    std::size_t inputs;
    std::vector<float> expected;  // outputs from inputs 1, 2, 3, ...
  };
  const Case cases[] = {
      {48000, 9, {2.0f, 5.0f, 8.0f}},                 // the mean of every three
      {44100, 14, {2.0f, 5.0f, 8.0f, 11.0f, 13.5f}},  // threes, then a two
      {8000, 3, {1, 1, 2, 2, 3, 3}},                  // every input twice
      {16000, 3, {1.0f, 2.0f, 3.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Resampler resampler(c.rate);
    std::vector<float> out;
    const auto in = ramp(c.inputs);
    EXPECT_EQ(resampler.run(in, out), c.expected.size());
    EXPECT_EQ(out, c.expected);
  }
}

TEST(Resampler, CountsCarryAcrossChunks) {
  // 44.1 kHz: one second in 441-frame chunks gives exactly 16,000 samples,
  // the same as in one piece.
  Resampler split(44100), whole(44100);
  std::vector<float> a, b;
  const auto second = ramp(44100, 0.0f);
  for (std::size_t at = 0; at < second.size(); at += 441) {
    split.run(std::span<const float>(second).subspan(at, 441), a);
  }
  whole.run(second, b);
  EXPECT_EQ(a.size(), 16000u);
  EXPECT_EQ(a, b);
  // A 48 kHz microphone delivering 480 frames per buffer yields 160 per chunk.
  Resampler mic(48000);
  std::vector<float> out;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(mic.run(ramp(480), out), 160u);
}

AudioChunk chunk(std::uint8_t source, std::size_t n, float value) {
  return AudioChunk{source, std::vector<float>(n, value)};
}

TEST(CaptureMixer, MicrophoneDrivesTheTimeline) {
  CaptureStats stats;
  CaptureMixer mixer(stats);
  mixer.reset_microphone(16000);
  mixer.reset_computer_sound(16000);

  // Both sources: summed sample by sample, tracks separate, lengths equal.
  mixer.take(chunk(kComputerSoundSource, 300, 0.25f));
  mixer.take(chunk(kMicrophoneSource, 200, 0.5f));
  mixer.mix();
  ASSERT_EQ(mixer.mix_out().size(), 200u);
  EXPECT_EQ(mixer.mix_out()[0], 0.75f);
  EXPECT_EQ(mixer.mic_out()[0], 0.5f);
  EXPECT_EQ(mixer.call_out()[0], 0.25f);
  EXPECT_EQ(mixer.mic_out().size(), 200u);
  EXPECT_EQ(mixer.call_out().size(), 200u);
  EXPECT_EQ(mixer.queued_computer_sound(), 100u);  // waits for the microphone

  // Microphone without computer sound: the computer side gets zeros.
  mixer.take(chunk(kMicrophoneSource, 150, 0.5f));
  mixer.mix();
  EXPECT_EQ(mixer.mix_out().size(), 150u);
  EXPECT_EQ(mixer.call_out().back(), 0.0f);
  EXPECT_EQ(mixer.queued_computer_sound(), 0u);
}

TEST(CaptureMixer, ComputerSoundThresholds) {
  struct Case {
    std::size_t queued;       // computer sound taken in, no microphone
    std::size_t written;      // written on its own by the pass
    std::size_t left_queued;  // carried to the next pass
  };
  const Case cases[] = {
      {4000, 0, 4000},  // exactly 4,000 waits
      {4001, 1, 4000},  // one more is written
      {16000, 12000, 4000},
      {20000, 12000, 4000},  // beyond 16,000 the oldest were dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.queued);
    CaptureStats stats;
    CaptureMixer mixer(stats);
    mixer.reset_computer_sound(16000);
    // Distinct values show which samples were kept.
    auto values = ramp(c.queued, 1.0f);
    for (std::size_t at = 0; at < values.size(); at += 1000) {
      const std::size_t n = std::min<std::size_t>(1000, values.size() - at);
      mixer.take(AudioChunk{kComputerSoundSource,
                            std::vector<float>(values.begin() + at, values.begin() + at + n)});
    }
    EXPECT_LE(mixer.queued_computer_sound(), CaptureMixer::kCallBacklog);
    mixer.mix();
    EXPECT_EQ(mixer.mix_out().size(), c.written);
    EXPECT_EQ(mixer.mic_out().size(), c.written);
    EXPECT_EQ(mixer.call_out().size(), c.written);
    EXPECT_EQ(mixer.queued_computer_sound(), c.left_queued);
    if (c.written > 0) {
      const float first_kept = static_cast<float>(c.queued > 16000 ? c.queued - 16000 + 1 : 1);
      EXPECT_EQ(mixer.mix_out().front(), first_kept);
      EXPECT_EQ(mixer.mic_out().front(), 0.0f);
    }
  }
}

TEST(CaptureMixer, LevelsAndCounters) {
  CaptureStats stats;
  CaptureMixer mixer(stats);
  mixer.reset_microphone(48000);
  mixer.reset_computer_sound(48000);

  mixer.take(chunk(kMicrophoneSource, 480, 0.0f));
  mixer.take(chunk(kMicrophoneSource, 480, -0.0f));
  EXPECT_EQ(stats.silent_samples.load(), 320u);  // counted at 16 kHz
  EXPECT_EQ(stats.input_level.load(), 0.0f);
  auto one_sample = chunk(kMicrophoneSource, 480, 0.0f);
  one_sample.samples[7] = 1e-6f;
  mixer.take(one_sample);
  EXPECT_EQ(stats.silent_samples.load(), 0u);
  mixer.take(chunk(kMicrophoneSource, 480, 0.1f));
  EXPECT_FLOAT_EQ(stats.input_level.load(), 0.4f);
  mixer.take(chunk(kMicrophoneSource, 480, 0.5f));
  EXPECT_EQ(stats.input_level.load(), 1.0f);
  mixer.take(chunk(kMicrophoneSource, 3, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(stats.input_level.load(), 1.0f);

  mixer.take(chunk(kComputerSoundSource, 480, 0.0019f));
  mixer.take(chunk(kComputerSoundSource, 480, 0.0019f));
  EXPECT_EQ(stats.call_quiet_samples.load(), 320u);
  EXPECT_FLOAT_EQ(stats.call_level.load(), 4 * 0.0019f);
  mixer.take(chunk(kComputerSoundSource, 480, 0.002f));  // exactly the threshold is sound
  EXPECT_EQ(stats.call_quiet_samples.load(), 0u);
  mixer.take(chunk(kComputerSoundSource, 480, 0.0f));
  mixer.take(chunk(kComputerSoundSource, 3, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(stats.call_quiet_samples.load(), 0u);  // a NaN counts as sound

  // An empty chunk changes nothing.
  const auto before = stats.input_level.load();
  mixer.take(AudioChunk{kMicrophoneSource, {}});
  EXPECT_EQ(stats.input_level.load(), before);
}

TEST(CaptureMixer, QuietMicrophoneRmsKeepsItsPrecision) {
  // A million samples of a faint constant: a float sum would drift, the
  // level must not.
  CaptureStats stats;
  CaptureMixer mixer(stats);
  mixer.reset_microphone(16000);
  mixer.take(chunk(kMicrophoneSource, 1 << 20, 0.01f));
  EXPECT_FLOAT_EQ(stats.input_level.load(), 0.04f);
}

}  // namespace
}  // namespace orv
