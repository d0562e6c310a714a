// The small inline commands of the windows: microphones, settings pages,
// links, the clipboard and the microphone check's meter. Their bodies belong
// to the parts that own the device, the opener or the clipboard.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/desk.h"
#include "main/dispatch/command.h"
#include "main/links/open_link.h"
#include "platform/audio.h"
#include "platform/opener.h"
#include "rec/input_devices.h"
#include "rec/mic_check.h"
#include "shell/clipboard/clipboard_copy.h"

namespace orv {
namespace {

using nlohmann::json;

Opener& opener() {
  static const std::unique_ptr<Opener> system = make_system_opener();
  return *system;
}

Result<json> mics(Ctx& ctx) {
  const SimulatedMicrophones simulated = *ctx.desk().simulated_devices.lock();
  audio::AudioSystem& audio = audio::system_audio();
  const std::vector<std::string> names = list_microphones(audio, simulated);
  const std::optional<std::string> fallback = current_microphone(audio, simulated);
  return json{{"default", fallback ? json(*fallback) : json(nullptr)}, {"names", names}};
}

// Which page opens is decided by the opener's own rule; a failure to open is
// not the clinician's to fix here.
Result<json> open_privacy_page(Ctx& ctx) {
  open_privacy(ctx.str("what"), opener());
  return json(nullptr);
}

Result<json> open_link_command(Ctx& ctx) {
  Status opened = open_link(ctx.str("url"), site_prefix(), opener());
  if (!opened) return std::move(opened).take_error();
  return json(nullptr);
}

Result<json> copy_note_command(Ctx& ctx) {
  Status copied = copy_note(ctx.str("text"));
  if (!copied) return std::move(copied).take_error();
  return json(nullptr);
}

const CommandFamily kAppCommands{{
    {"mics", Runs::kInline, Takes::kState, {}, mics},
    {"open_privacy", Runs::kInline, Takes::kApp, {{"what", Arg::kString}}, open_privacy_page},
    {"open_link", Runs::kInline, Takes::kApp, {{"url", Arg::kString}}, open_link_command},
    {"copy_note", Runs::kInline, Takes::kApp, {{"text", Arg::kString}}, copy_note_command},
}};

}  // namespace
}  // namespace orv
