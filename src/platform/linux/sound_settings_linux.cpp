#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

#include "platform/sound_settings.h"

namespace orv {
namespace {

struct SettingsApp {
  std::string_view desktop;  // empty: a mixer that serves every desktop
  std::string_view program;
  std::string_view argument;  // empty: none
};

// A desktop's own app runs only on that desktop (GNOME's refuses to start
// elsewhere), so it is taken only where the session names its desktop.
constexpr std::array kSettingsApps{
    SettingsApp{"GNOME", "gnome-control-center", "sound"},
    SettingsApp{"KDE", "systemsettings", "kcm_pulseaudio"},
    SettingsApp{"KDE", "systemsettings5", "kcm_pulseaudio"},
    SettingsApp{"", "pavucontrol", ""},
    SettingsApp{"", "pavucontrol-qt", ""},
};

// Only absolute folders count: an empty or relative entry would run a
// program from wherever the app happens to be.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  while (true) {
    const std::size_t colon = search_path.find(':');
    const std::string_view folder = search_path.substr(0, colon);
    if (folder.starts_with('/')) {
      std::string path(folder);
      if (!path.ends_with('/')) path += '/';
      path += name;
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(path.c_str(), X_OK) == 0) {
        return path;
      }
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::vector<std::string>> program_of(const SettingsApp& app,
                                                   std::string_view search_path) {
  auto path = find_program(app.program, search_path);
  if (!path) return std::nullopt;
  std::vector<std::string> argv{std::move(*path)};
  if (!app.argument.empty()) argv.emplace_back(app.argument);
  return argv;
}

}  // namespace

std::optional<std::vector<std::string>> sound_settings_program(std::string_view current_desktop,
                                                               std::string_view search_path) {
  while (!current_desktop.empty()) {
    const std::size_t colon = current_desktop.find(':');
    const std::string_view desktop = current_desktop.substr(0, colon);
    for (const SettingsApp& app : kSettingsApps) {
      if (app.desktop.empty() || app.desktop != desktop) continue;
      if (auto argv = program_of(app, search_path)) return argv;
    }
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  for (const SettingsApp& app : kSettingsApps) {
    if (!app.desktop.empty()) continue;
    if (auto argv = program_of(app, search_path)) return argv;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> session_sound_settings_program() {
  const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
  const char* path = std::getenv("PATH");
  return sound_settings_program(desktop != nullptr ? desktop : "", path != nullptr ? path : "");
}

}  // namespace orv
