// The microphone list of the windows. Settings pages, links, the clipboard
// and updates are registered with the shell's services.
#include <optional>
#include <string>
#include <vector>

#include "main/desk.h"
#include "main/dispatch/command.h"
#include "platform/audio.h"
#include "platform/sound_settings.h"
#include "rec/input_devices.h"
#include "rec/mic_check.h"

namespace orv {
namespace {

using nlohmann::json;

Result<json> mics(Ctx& ctx) {
  const SimulatedMicrophones simulated = *ctx.desk().simulated_devices.lock();
  audio::AudioSystem& audio = audio::system_audio();
  const std::vector<std::string> names = list_microphones(audio, simulated);
  const std::optional<std::string> fallback = current_microphone(audio, simulated);
  // Tells the pages whether "Open Settings" has anything to open.
  const bool sound_settings = session_sound_settings_program().has_value();
  return json{{"default", fallback ? json(*fallback) : json(nullptr)},
              {"names", names},
              {"soundSettings", sound_settings}};
}

const CommandFamily kAppCommands{{
    {"mics", Runs::kInline, Takes::kState, {}, mics},
}};

}  // namespace
}  // namespace orv
