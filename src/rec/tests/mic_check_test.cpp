/*
 * Tests the microphone check: the JSON text of a level, the meter that turns samples into a level,
 * and the check thread held in a MicCheckSlot. That thread is started on a named device, read
 * through mic_check_level, replaced by assigning a new check and ended with mic_check_stop. Levels
 * are compared exactly, so each expected value is what the meter produces, not an estimate.
 */
#include "rec/mic_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rec/tests/fake_audio.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using testing::FakeAudio;
using testing::mic;

TEST(MicCheck, LevelText) {
  struct Case {
    float level;
    const char* json;
  };
  // Levels are printed with the fewest digits that read back as the same float, and non-finite
  // levels become JSON null.
  const Case cases[] = {
      {0.4f, "0.4"},
      {0.0f, "0.0"},
      {1.0f, "1.0"},
      {0.04f, "0.04"},
      {0.123456789f, "0.12345679"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_json(c.level).dump(), c.json) << c.level;
  }
  // Whatever the level, the text reads back as the same float.
  for (float x = 0.0f; x <= 1.0f; x += 0.0137f) {
    // About 73 levels from 0 to 1 must each read back exactly.
    EXPECT_EQ(static_cast<float>(std::stod(level_json(x).dump())), x);
  }
}

TEST(MicCheck, MeterLevels) {
  struct Case {
    std::vector<float> samples;
    float level;
  };
  // A constant 0.1 reads 0.4 and full scale reads 1.0. Silence and an empty buffer read 0.0, and a
  // NaN sample reads full scale.
  const Case cases[] = {
      {std::vector<float>(480, 0.1f), 0.4f},
      {{1.0f, -1.0f, 1.0f, -1.0f}, 1.0f},
      {std::vector<float>(480, 0.0f), 0.0f},
      {{}, 0.0f},
      {{std::numeric_limits<float>::quiet_NaN()}, 1.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(meter_level(c.samples), c.level);
}

// Polls the level up to 200 times, 10 ms apart, about two seconds in all. Returns the last value
// read, so a failure shows it.
float wait_for_level(MicCheckSlot& slot, float want) {
  float got = 0.0f;
  for (int i = 0; i < 200; ++i) {
    got = static_cast<float>(mic_check_level(slot).get<double>());
    if (got == want) break;
    std::this_thread::sleep_for(10ms);
  }
  return got;
}

TEST(MicCheck, RunsStopsAndReplaces) {
  FakeAudio audio;
  audio.set_inputs({mic("Laptop"), mic("USB")}, "Laptop");
  MicCheckSlot slot;
  // An empty slot reads 0.0 and stopping it returns null.
  EXPECT_EQ(mic_check_level(slot).dump(), "0.0");
  EXPECT_TRUE(mic_check_stop(slot).is_null());  // nothing running: fine

  // A listed name is used even when another device is the default.
  auto check = start_mic_check_thread(audio, "USB");
  ASSERT_TRUE(check.ok());
  slot.check.emplace(std::move(*check));
  auto usb = audio.latest("USB");
  ASSERT_NE(usb, nullptr);
  // 480 samples of 0.1, which the meter table above maps to 0.4.
  usb->deliver(std::vector<float>(480, 0.1f));
  EXPECT_EQ(wait_for_level(slot, 0.4f), 0.4f);
  EXPECT_EQ(mic_check_level(slot).dump(), "0.4");

  // The device goes away: no error, the level freezes.
  usb->break_stream();
  // Waits long enough for any late update to have shown.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(mic_check_level(slot).dump(), "0.4");

  // A second check replaces the first, whose meter lets its stream go.
  auto second = start_mic_check_thread(audio, "Not There");
  ASSERT_TRUE(second.ok());
  // The second check asked for an unlisted name and opened the default, Laptop, instead.
  auto laptop = audio.latest("Laptop");  // the default stands in
  ASSERT_NE(laptop, nullptr);
  {
    std::lock_guard lock(slot.mu);
    // Replacing the optional destroys the first check; its USB stream must stop within about a
    // second.
    slot.check = std::move(*second);
  }
  for (int i = 0; i < 100 && usb->alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(usb->alive());
  // The level now comes from the new check, whose Laptop stream has received nothing.
  EXPECT_EQ(mic_check_level(slot).dump(), "0.0");

  EXPECT_TRUE(mic_check_stop(slot).is_null());
  EXPECT_FALSE(slot.check.has_value());
  for (int i = 0; i < 100 && laptop->alive(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(laptop->alive());
}

// Each start failure maps to one sentence: no input at all, a stream that will not open, an
// unsupported format, and a sound system that throws.
TEST(MicCheck, StartFailures) {
  struct Case {
    const char* what;
    std::vector<testing::FakeDevice> devices;
    std::string sentence;
  };
  auto broken = mic("M");
  broken.open_fails = true;
  auto odd = mic("M");
  odd.config.format = audio::SampleFormat::unsupported;
  const Case cases[] = {
      {"no microphone at all", {}, kNoMicrophone},
      {"stream cannot start", {broken}, kMicrophoneNotAllowed},
      {"format", {odd}, kFormatNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudio audio;
    audio.set_inputs(c.devices, std::nullopt);
    auto check = start_mic_check_thread(audio, std::nullopt);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error(), c.sentence);
  }
  FakeAudio throwing;
  throwing.set_throws(true);
  auto check = start_mic_check_thread(throwing, std::nullopt);
  ASSERT_FALSE(check.ok());
  EXPECT_EQ(check.error(), kCheckCouldNotStart);

  // Simulated names stand in for the listing; they open nothing real.
  FakeAudio audio;
  audio.set_inputs({mic("Real")}, "Real");
  // Real exists and is the default, but the simulated list makes Sim the only name. Nothing real
  // backs Sim, so the start fails with kNoMicrophone.
  auto simulated = start_mic_check_thread(audio, "Sim", std::vector<std::string>{"Sim"});
  ASSERT_FALSE(simulated.ok());
  EXPECT_EQ(simulated.error(), kNoMicrophone);
}

}  // namespace
}  // namespace orv
