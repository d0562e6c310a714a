// One visit end to end on a real PulseAudio server: the clinician's chosen
// microphone is recorded, the visit finished and sent to the stand-in service.
#include "main/recording/finish_recording.h"
#include "main/recording/live_stats.h"
#include "main/recording/start_recording.h"
#include "main/sending/tests/road_fixture.h"
#include "rec/tests/pulse_fixture.h"

namespace orv::testing {
namespace {

namespace fs = std::filesystem;

class RecordingPulseTest : public RoadTest {};

TEST_F(RecordingPulseTest, RecordsTheChosenMicrophoneAndSendsTheVisit) {
  PipeMicrophone microphone("roadmic", "RoadMic");
  ASSERT_TRUE(microphone.ready());
  microphone.play_constant(4000, 3.0);
  StartArgs args;
  args.consent = "verbal";
  args.patient_id = "pat-grace";
  args.mic = "RoadMic";
  Result<nlohmann::json> started = start_recording(desk(), app(), args, audio::system_audio());
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(desk().current_recording.lock()->has_value());
  ASSERT_TRUE(eventually([&] { return rec_stats(desk())["elapsed"].get<double>() >= 1.5; }));
  const nlohmann::json stats = rec_stats(desk());
  EXPECT_EQ(stats["device"], "RoadMic");
  EXPECT_GT(stats["you"].get<double>(), 0.1);
  EXPECT_EQ(stats["silentSecs"], 0);

  CurrentRecording current = [&] {
    auto slot = desk().current_recording.lock();
    CurrentRecording taken = std::move(**slot);
    slot->reset();
    return taken;
  }();
  const fs::path folder = current.visit_folder;
  Result<std::string> sent = finish_recording(desk(), app(), std::move(current), true);
  microphone.stop();
  ASSERT_TRUE(sent.ok()) << sent.error();
  EXPECT_FALSE(fs::exists(folder));
  const auto up = uploads();
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].path, "/api/v1/appointments/" + sent.value() + "/audio");
  const std::string& wav = up[0].body;
  ASSERT_GE(wav.size(), 60u + 12000);  // header and 1.5 s at 8,110 bytes a second
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.substr(8, 4), "WAVE");
  // Sound, not silence: the encoded blocks are not all zero.
  EXPECT_NE(wav.find_first_not_of('\0', 60 + 4), std::string::npos);
}

}  // namespace
}  // namespace orv::testing
