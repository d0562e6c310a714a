// The microphone list and the microphone check against a real sound server:
// "TestMic" is fed through the sink "micsink", and the server's own list of
// recording streams shows how many meters are listening.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "main/commands/tests/command_harness.h"

namespace orv {
namespace {

using nlohmann::json;
using testing::CommandHarness;
using testing::rejected;
using testing::resolved;
using namespace std::chrono_literals;

std::string run_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Recording streams open on the server right now, besides the ones the
// test microphones themselves keep on their master.
int recording_streams() {
  const std::string list = run_output("pactl list short source-outputs | grep protocol-native");
  return static_cast<int>(std::count(list.begin(), list.end(), '\n'));
}

// Polls until `done` holds, for at most ten seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

// A loud tone played into the test microphone while the object lives.
class Tone {
 public:
  Tone() {
    const std::string path = (folder_.path() / "tone.wav").string();
    EXPECT_EQ(
        std::system(("sox -n -r 16000 -c 1 -b 16 " + path + " synth 30 sine 440 vol 0.8").c_str()),
        0);
    player_.emplace(std::vector<std::string>{"paplay", "--latency-msec=20", "-d", "micsink", path});
  }

 private:
  test::TempDir folder_;
  std::optional<test::ChildProcess> player_;
};

double level(CommandHarness& h) {
  const json value = h.call("mic_check_level").value();
  return value.is_number() ? value.get<double>() : -1.0;
}

TEST(Mics, ListsTheServerOrTheSimulatedDevices) {
  CommandHarness h;
  const json real = h.call("mics").value();
  EXPECT_EQ(real["default"], "TestMic");
  ASSERT_TRUE(real["names"].is_array());
  EXPECT_NE(std::find(real["names"].begin(), real["names"].end(), json("TestMic")),
            real["names"].end());

  // "soundSettings": whether the session can show its sound settings; here
  // a sound mixer on PATH or nothing at all.
  const test::TempDir bin;
  const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "XFCE");
  const test::ScopedEnv path("PATH", bin.path().string());
  struct Case {
    std::vector<std::string> simulated;
    bool mixer;
    json want;
  } cases[] = {
      {{}, false, {{"default", nullptr}, {"names", json::array()}, {"soundSettings", false}}},
      {{"USB Mic", "Built-in"},
       true,
       {{"default", "USB Mic"}, {"names", {"USB Mic", "Built-in"}}, {"soundSettings", true}}},
  };
  for (const Case& c : cases) {
    if (c.mixer) {
      std::ofstream(bin.path() / "pavucontrol") << "#!/bin/sh\n";
      std::filesystem::permissions(bin.path() / "pavucontrol", std::filesystem::perms::owner_all);
    }
    *h.desk->simulated_devices.lock() = c.simulated;
    EXPECT_EQ(h.call("mics"), resolved(c.want));
  }
  // A device name that is not UTF-8 is replaced, never a failed answer.
  *h.desk->simulated_devices.lock() = std::vector<std::string>{"Mic \xFF\xFE"};
  const testing::Answer odd = h.call("mics");
  ASSERT_TRUE(odd.ok) << odd;
  EXPECT_EQ(odd.value()["names"].size(), 1u);
}

TEST(MicCheck, HearsTheChosenDeviceWithOneMeter) {
  CommandHarness h;
  Tone tone;
  const json default_choices[] = {json::object(), {{"name", nullptr}}, {{"name", "No Such Mic"}}};
  for (const json& args : default_choices) {
    SCOPED_TRACE(args.dump());
    ASSERT_EQ(h.call("mic_check_start", args), resolved(nullptr));
    EXPECT_TRUE(eventually([&] { return level(h) > 0.2; })) << level(h);
    EXPECT_TRUE(eventually([] { return recording_streams() == 1; })) << recording_streams();
  }
  // A second start on a silent microphone replaces the first meter.
  const std::string module = run_output(
      "pactl load-module module-remap-source source_name=quiet master=spk.monitor "
      "source_properties=device.description=QuietMic");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(h.call("mic_check_start", {{"name", "QuietMic"}}), resolved(nullptr));
  EXPECT_TRUE(eventually([&] { return level(h) == 0.0; })) << level(h);
  EXPECT_TRUE(eventually([] { return recording_streams() == 1; })) << recording_streams();

  EXPECT_EQ(h.call("mic_check_stop"), resolved(nullptr));
  EXPECT_EQ(level(h), 0.0);
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; })) << recording_streams();
  EXPECT_EQ(h.call("mic_check_stop"), resolved(nullptr));
  run_output("pactl unload-module " + module);
}

TEST(MicCheck, NotWhileRecording) {
  CommandHarness h;
  Tone tone;
  ASSERT_EQ(h.call("mic_check_start"), resolved(nullptr));
  EXPECT_TRUE(eventually([] { return recording_streams() == 1; }));
  h.start_fake_recording("000001700000000-aaaaaaa1");
  EXPECT_EQ(h.call("mic_check_start"), resolved(nullptr));
  EXPECT_EQ(level(h), 0.0);
  EXPECT_TRUE(eventually([] { return recording_streams() == 0; })) << recording_streams();
}

TEST(MicCheck, NoMicrophone) {
  CommandHarness h;
  *h.desk->simulated_devices.lock() = std::vector<std::string>{};
  EXPECT_EQ(h.call("mic_check_start"), rejected("No microphone found. Plug one in and try again."));
  EXPECT_EQ(level(h), 0.0);
  EXPECT_EQ(recording_streams(), 0);
}

}  // namespace
}  // namespace orv
