// The microphone list of the windows. Settings pages, links, the clipboard
// and updates are registered with the shell's services.
#include <optional>
#include <string>
#include <vector>

#include "main/desk.h"
#include "main/dispatch/command.h"
#include "platform/audio.h"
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
  return json{{"default", fallback ? json(*fallback) : json(nullptr)}, {"names", names}};
}

const CommandFamily kAppCommands{{
    {"mics", Runs::kInline, Takes::kState, {}, mics},
}};

}  // namespace
}  // namespace orv
