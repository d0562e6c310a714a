/*
 * Opens URIs and the sound settings through GLib: a URI goes to the desktop's default handler, and
 * the settings program is started in the background with its standard streams on /dev/null; each
 * failure becomes a Status carrying GLib's message.
 */
#include <gio/gio.h>

#include <string>
#include <vector>

#include "platform/opener.h"
#include "platform/sound_settings.h"

namespace orv {
namespace {

class GioOpener final : public Opener {
 public:
  Status open(std::string_view uri) override {
    const std::string text(uri);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
      // A failure that leaves `error` unset gets a fixed message instead.
      std::string message = error != nullptr ? error->message : "no handler";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    return {};
  }

  Status open_sound_settings() override {
    const auto program = session_sound_settings_program();
    if (!program) return fail("no sound settings");
    std::vector<char*> argv;
    // The strings stay owned by `program`, which outlives the spawn call; the cast only fits
    // GLib's non-const argv type.
    for (const std::string& arg : *program) argv.push_back(const_cast<char*>(arg.c_str()));
    // GLib reads argv up to a null entry.
    argv.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the program itself, and
    // the settings stay open after Orvelline ends.
    const auto flags = static_cast<GSpawnFlags>(
        G_SPAWN_STDIN_FROM_DEV_NULL | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, &error)) {
      std::string message = error != nullptr ? error->message : "did not start";
      g_clear_error(&error);
      return fail(std::move(message));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() {
  return std::make_unique<GioOpener>();
}

}  // namespace orv
