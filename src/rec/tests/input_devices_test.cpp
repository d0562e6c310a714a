/*
 * Tests the capture side of microphone input. The on_input_* callbacks turn each sound-system
 * buffer into one mono float chunk tagged with a source number and send it through the chunk
 * channel. Also covered are the listing and default lookup, open_input's mapping of each failure
 * to a user sentence, and choose_input_device's order of attempts. Devices come from FakeAudio,
 * whose streams are fed from the test thread, so every chunk is already queued when try_receive is
 * called.
 */
#include "rec/input_devices.h"

#include <gtest/gtest.h>

#include <chrono>

#include "rec/tests/fake_audio.h"

namespace orv {
namespace {

using testing::FakeAudio;
using testing::FakeDevice;
using testing::mic;

// Takes the next queued chunk without waiting and records a failure if none is there or its source
// differs. Returns its samples, or an empty vector when there was no chunk.
std::vector<float> next_chunk(ChunkReceiver& chunks, std::uint8_t source) {
  auto chunk = chunks.try_receive();
  EXPECT_TRUE(chunk.has_value());
  if (!chunk) return {};
  EXPECT_EQ(chunk->source, source);
  return chunk->samples;
}

// Each callback averages every group of channel-count samples into one mono sample and sends the
// result as one chunk tagged with the given source.
TEST(InputCallbacks, AverageFramesToMono) {
  ChunkReceiver chunks;
  const auto sender = chunks.sender();
  const float stereo[] = {0.5f, -0.5f, 1.0f, 0.0f};
  on_input_f32(stereo, 2, 0, sender);
  EXPECT_EQ(next_chunk(chunks, 0), (std::vector<float>{0.0f, 0.5f}));

  const float partial[] = {0.2f, 0.4f, 0.6f};  // the short last frame is still halved
  on_input_f32(partial, 2, 1, sender);
  // 0.6 is divided by 2 even though its frame holds one sample, giving 0.3.
  EXPECT_EQ(next_chunk(chunks, 1), (std::vector<float>{(0.2f + 0.4f) / 2.0f, 0.6f / 2.0f}));

  const std::int16_t i16[] = {-32768, 32767, 0};
  // 16-bit signed values are divided by 32768: -32768 gives -1.0 and 32767 gives just under 1.0.
  on_input_i16(i16, 1, 0, sender);
  EXPECT_EQ(next_chunk(chunks, 0), (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f}));

  const std::uint16_t u16[] = {0, 32768, 65535};
  // Unsigned values are first shifted down by 32768, so 0 maps to -1.0 and 32768 to silence.
  on_input_u16(u16, 1, 0, sender);
  EXPECT_EQ(next_chunk(chunks, 0), (std::vector<float>{-1.0f, 0.0f, 32767.0f / 32768.0f}));

  const float three[] = {0.3f, 0.3f, 0.3f, 0.6f};  // three channels, one short frame
  on_input_f32(three, 3, 0, sender);
  EXPECT_EQ(next_chunk(chunks, 0), (std::vector<float>{(0.3f + 0.3f + 0.3f) / 3.0f, 0.6f / 3.0f}));

  on_input_f32({}, 2, 0, sender);  // an empty buffer is still a chunk
  EXPECT_TRUE(next_chunk(chunks, 0).empty());
  // Each call above produced exactly one chunk.
  EXPECT_FALSE(chunks.try_receive().has_value());
}

// A sender that outlives its receiver drops chunks instead of failing the callback, and send
// reports false.
TEST(InputCallbacks, DropWhenReceiverGone) {
  std::optional<ChunkReceiver> chunks(std::in_place);
  const auto sender = chunks->sender();
  chunks.reset();
  const float one[] = {0.1f};
  on_input_f32(one, 1, 0, sender);  // no crash, nothing to receive
  EXPECT_FALSE(sender.send(AudioChunk{}));
}

// Listing skips devices with no name but keeps duplicate names in device order; current_microphone
// gives the default device's name.
TEST(Microphones, ListingAndDefault) {
  FakeAudio audio;
  FakeDevice unnamed = mic("x");
  unnamed.name.reset();
  audio.set_inputs({mic("A"), unnamed, mic("B"), mic("A")}, "B");
  EXPECT_EQ(list_microphones(audio), (std::vector<std::string>{"A", "B", "A"}));
  EXPECT_EQ(current_microphone(audio), "B");
  // The default id names no listed input, so there is no current microphone.
  audio.set_inputs({mic("A")}, "missing");
  EXPECT_EQ(current_microphone(audio), std::nullopt);
  audio.set_list_fails(true);
  EXPECT_TRUE(list_microphones(audio).empty());

  // A simulated list replaces the real listing even while that listing fails, and its first name
  // counts as current; an empty simulated list has no current name.
  const SimulatedMicrophones simulated = std::vector<std::string>{"Sim 1", "Sim 2"};
  EXPECT_EQ(list_microphones(audio, simulated), *simulated);
  EXPECT_EQ(current_microphone(audio, simulated), "Sim 1");
  EXPECT_EQ(current_microphone(audio, std::vector<std::string>{}), std::nullopt);
}

// Each row opens one device in a fresh FakeAudio and expects either success at the device's 48000
// Hz or the exact error sentence.
TEST(Microphones, OpenInputSentences) {
  using audio::SampleFormat;
  struct Case {
    const char* what;
    FakeDevice device;
    std::string open_name;
    std::optional<std::string> error;
  };
  // Copies a device and applies one change to it, so each row differs from mic("M") in one
  // respect.
  auto with = [](FakeDevice d, auto change) {
    change(d);
    return d;
  };
  // A wrong name gives kNoMicrophone. A render endpoint, an unreadable configuration or a stream
  // that will not open give kMicrophoneNotAllowed. An unsupported format, zero channels or a zero
  // rate give kFormatNotSupported.
  const Case cases[] = {
      {"opens", mic("M"), "M", std::nullopt},
      {"no such name", mic("M"), "N", kNoMicrophone},
      {"render endpoint", with(mic("M"), [](auto& d) { d.direction = audio::Direction::render; }),
       "M", kMicrophoneNotAllowed},
      {"configuration unreadable", with(mic("M"), [](auto& d) { d.config_fails = true; }), "M",
       kMicrophoneNotAllowed},
      {"stream fails", with(mic("M"), [](auto& d) { d.open_fails = true; }), "M",
       kMicrophoneNotAllowed},
      {"8-bit or 24-bit format",
       with(mic("M"), [](auto& d) { d.config.format = SampleFormat::unsupported; }), "M",
       kFormatNotSupported},
      {"zero channels", with(mic("M"), [](auto& d) { d.config.channels = 0; }), "M",
       kFormatNotSupported},
      {"zero rate", with(mic("M"), [](auto& d) { d.config.sample_rate = 0; }), "M",
       kFormatNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudio audio;
    audio.set_inputs({c.device}, std::nullopt);
    ChunkReceiver chunks;
    auto error = make_stream_error();
    auto opened = open_input(audio, c.open_name, chunks.sender(), error);
    ASSERT_EQ(opened.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(opened.error(), *c.error);
    } else {
      EXPECT_EQ(opened->sample_rate, 48000u);
      EXPECT_TRUE(opened->handle.open());
    }
  }
}

// Opens a 44100 Hz stereo device in 16-bit format and traces one delivery through
// FakeStreamState's conversion and the i16 callback's averaging.
TEST(Microphones, StreamDeliversAndReportsErrors) {
  FakeAudio audio;
  auto stereo = mic("Stereo", 44100, 2);
  stereo.config.format = audio::SampleFormat::i16;
  audio.set_inputs({stereo, mic("Second")}, std::nullopt);
  ChunkReceiver chunks;
  auto error = make_stream_error();
  auto opened = open_input(audio, "Stereo", chunks.sender(), error);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->sample_rate, 44100u);
  auto stream = audio.latest("Stereo");
  const float frames[] = {0.5f, 0.5f, -0.25f, -0.25f};
  // Two stereo frames: 0.5 becomes 16383, read back as 16383/32768, about 0.49997. -0.25 becomes
  // -8191, about -0.24997. Both are within the 1e-4 tolerance.
  stream->deliver(frames);
  const auto got = next_chunk(chunks, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NEAR(got[0], 0.5f, 1e-4);
  EXPECT_NEAR(got[1], -0.25f, 1e-4);

  // The flag may be shared by several streams; one failing sets it.
  auto second = open_input(audio, "Second", chunks.sender(), error);
  ASSERT_TRUE(second.ok());
  // Opening a second stream on the same flag does not set it.
  EXPECT_FALSE(error->load());
  audio.latest("Second")->break_stream();
  EXPECT_TRUE(error->load());
  // A broken stream sets the flag but sends no chunk.
  EXPECT_FALSE(chunks.try_receive().has_value());

  // Assigning an empty InputHandle destroys the old one, which stops the fake stream.
  opened->handle = InputHandle();  // destroying the handle stops the stream
  EXPECT_FALSE(stream->alive());
}

// Each row lists the devices, the preferred name and the fallback names. It then gives the exact
// open_stream calls expected, and the name opened or the error sentence returned.
TEST(Microphones, ChooseInputDeviceTriesEachNameOnce) {
  struct Case {
    const char* what;
    std::vector<FakeDevice> devices;
    std::optional<std::string> preferred;
    std::vector<std::string> fallbacks;
    std::vector<std::string> attempts;
    std::optional<std::string> opened;
    std::string error;
  };
  auto broken = [](const std::string& name) {
    auto d = mic(name);
    d.open_fails = true;
    return d;
  };
  auto zero_rate = [](const std::string& name) {
    auto d = mic(name);
    d.config.sample_rate = 0;
    return d;
  };
  // In "all fail", A fails at open_stream while B fails on its zero rate before any open, so only
  // A is attempted and B's sentence, the last one met, is returned. In "unknown preferred", Gone
  // is not listed and never reaches open_stream, and A's sentence wins because it came later.
  const Case cases[] = {
      {"preferred opens", {mic("A"), mic("B")}, "B", {"A", "B"}, {"B"}, "B", ""},
      {"preferred fails, repeated once, next opens",
       {broken("A"), mic("B")},
       "A",
       {"A", "B"},
       {"A", "B"},
       "B",
       ""},
      {"all fail: last sentence",
       {broken("A"), zero_rate("B")},
       "A",
       {"A", "B"},
       {"A"},
       {},
       kFormatNotSupported},
      {"unknown preferred then a broken one",
       {broken("A")},
       "Gone",
       {"A"},
       {"A"},
       {},
       kMicrophoneNotAllowed},
      {"nothing to try", {}, {}, {}, {}, {}, kNoMicrophone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeAudio audio;
    audio.set_inputs(c.devices, std::nullopt);
    ChunkReceiver chunks;
    auto got =
        choose_input_device(audio, c.preferred, c.fallbacks, chunks.sender(), make_stream_error());
    EXPECT_EQ(audio.open_attempts(), c.attempts);
    ASSERT_EQ(got.ok(), c.opened.has_value());
    if (got) {
      EXPECT_EQ(got->name, *c.opened);
    } else {
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// Four threads each send 2000 chunks through their own copy of the sender while this thread
// receives; all 8000 must arrive and no more.
TEST(ChunkChannel, ManySendersOneReceiverLoseNothing) {
  ChunkReceiver chunks;
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t, sender = chunks.sender()] {
      for (int i = 0; i < kEach; ++i) sender.send(AudioChunk{static_cast<std::uint8_t>(t), {1.0f}});
    });
  }
  int received = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Waits in 100 ms slices, so a lost chunk ends the loop at the 20 s limit rather than hanging
  // it.
  while (received < kThreads * kEach && std::chrono::steady_clock::now() < give_up) {
    if (chunks.receive_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) {
      ++received;
    }
  }
  // Senders are joined before the count is checked, and the final try_receive confirms no extra
  // chunk arrived.
  for (auto& s : senders) s.join();
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_FALSE(chunks.try_receive().has_value());
}

}  // namespace
}  // namespace orv
