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
#include "main/update/update_flow.h"
#include "main/update/updater.h"
#include "platform/audio.h"
#include "platform/installer.h"
#include "platform/opener.h"
#include "rec/input_devices.h"
#include "rec/mic_check.h"
#include "shell/clipboard/clipboard_copy.h"
#include "store/visit_store.h"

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

// What the updater may ask of Desk.
class DeskUpdateHost final : public UpdateHost {
 public:
  explicit DeskUpdateHost(Desk& desk) : desk_(desk) {}

  // An update restarts the program, which would cut a recording short or
  // leave a visit that the new version may not read.
  bool is_idle_for_update() override {
    if (desk_.current_recording.lock()->has_value()) return false;
    if (desk_.starting_recording.load()) return false;
    return list_unsent_visits(*desk_.store).empty();
  }
  std::optional<UpdateOffer> available_update() override {
    auto update = desk_.available_update.lock();
    if (!update->has_value()) return std::nullopt;
    return UpdateOffer{(*update)->version, (*update)->url, (*update)->signature, {}, {}};
  }
  void set_available_update(UpdateOffer offer) override {
    *desk_.available_update.lock() =
        AvailableUpdate{std::move(offer.version), std::move(offer.url), std::move(offer.signature)};
  }
  bool exchange_updating(bool value) override { return desk_.updating.exchange(value); }

 private:
  Desk& desk_;
};

Result<json> install_update_command(Ctx& ctx) {
  DeskUpdateHost host(ctx.desk());
  const std::unique_ptr<Installer> installer = make_system_installer();
  return install_update(updater_config_from_build(), host, *installer,
                        [] { return restart_application(); });
}

const CommandFamily kAppCommands{{
    {"mics", Runs::kInline, Takes::kState, {}, mics},
    {"open_privacy", Runs::kInline, Takes::kApp, {{"what", Arg::kString}}, open_privacy_page},
    {"open_link", Runs::kInline, Takes::kApp, {{"url", Arg::kString}}, open_link_command},
    {"copy_note", Runs::kInline, Takes::kApp, {{"text", Arg::kString}}, copy_note_command},
    {"install_update", Runs::kTask, Takes::kState, {}, install_update_command},
}};

}  // namespace
}  // namespace orv
