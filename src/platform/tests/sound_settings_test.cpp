// Which program shows the sound settings, from the desktop the session names
// and the programs installed on its search path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sound_settings.h"
#include "support/process.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Creates `folder` if needed, writes a one-line shell script named `name` into it and sets its
// mode. The default owner_all makes the file runnable; owner read and write alone leave it present
// but not runnable. The ofstream temporary closes at the end of its statement, so the script is
// complete before its permissions change.
void install(const fs::path& folder, const std::string& name,
             fs::perms perms = fs::perms::owner_all) {
  fs::create_directories(folder);
  std::ofstream(folder / name) << "#!/bin/sh\n";
  fs::permissions(folder / name, perms);
}

TEST(SoundSettings, TheDesktopsOwnAppElseAMixer) {
  struct Case {
    std::string name;
    std::string desktop;
    std::vector<std::string> installed;  // in the first folder of PATH
    std::vector<std::string> want;       // program name and arguments; empty: none
  };
  const std::vector<Case> cases = {
      {"GNOME",
       "GNOME",
       {"gnome-control-center", "pavucontrol"},
       {"gnome-control-center", "sound"}},
      {"a GNOME-based desktop",
       "ubuntu:GNOME",
       {"gnome-control-center"},
       {"gnome-control-center", "sound"}},
      {"KDE Plasma",
       "KDE",
       {"systemsettings", "pavucontrol"},
       {"systemsettings", "kcm_pulseaudio"}},
      {"KDE Plasma 5's own name for it",
       "KDE",
       {"systemsettings5"},
       {"systemsettings5", "kcm_pulseaudio"}},
      {"GNOME without its settings app", "GNOME", {"pavucontrol"}, {"pavucontrol"}},
      {"another desktop with a mixer", "XFCE", {"pavucontrol-qt"}, {"pavucontrol-qt"}},
      {"the GTK mixer before the Qt one",
       "LXQt",
       {"pavucontrol-qt", "pavucontrol"},
       {"pavucontrol"}},
      {"no desktop named", "", {"pavucontrol"}, {"pavucontrol"}},
      {"another desktop's app does not run here", "KDE", {"gnome-control-center"}, {}},
      {"a desktop app without a desktop", "", {"gnome-control-center", "systemsettings"}, {}},
      {"nothing installed", "GNOME", {}, {}},
      {"names are exact", "gnome", {"gnome-control-center"}, {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own empty folder, so programs installed for one case cannot satisfy the
    // next.
    const test::TempDir root;
    const fs::path bin = root.path() / "bin";
    fs::create_directories(bin);
    for (const auto& name : c.installed) install(bin, name);
    // The single bin folder stands as the whole search path.
    const auto got = sound_settings_program(c.desktop, bin.string());
    if (c.want.empty()) {
      EXPECT_EQ(got, std::nullopt) << c.name;
      continue;
    }
    std::vector<std::string> want = c.want;
    // Only the program becomes a full path; the fixed arguments such as "sound" stay as written.
    want.front() = (bin / want.front()).string();
    EXPECT_EQ(got, want) << c.name;
  }
}

TEST(SoundSettings, OnlyProgramsInAbsoluteFoldersCount) {
  const test::TempDir root;
  const fs::path first = root.path() / "first";
  const fs::path second = root.path() / "second";
  // The first folder holds a pavucontrol that is not runnable and a pavucontrol-qt that is a
  // folder, so neither counts and the search moves on to the second folder, where the GTK mixer
  // wins over the Qt one.
  install(first, "pavucontrol", fs::perms::owner_read | fs::perms::owner_write);  // not runnable
  fs::create_directories(first / "pavucontrol-qt");                               // a folder
  install(second, "pavucontrol");
  install(second, "pavucontrol-qt");
  EXPECT_EQ(sound_settings_program("", first.string() + ":" + second.string()),
            std::vector<std::string>{(second / "pavucontrol").string()});
  // The empty entry is skipped and the only absolute folder has nothing runnable, so there is no
  // program.
  EXPECT_EQ(sound_settings_program("", ":" + first.string()), std::nullopt);

  // An empty or relative entry would mean the app's working folder.
  const fs::path here = fs::current_path();
  // With the working folder set to one holding runnable mixers, an empty or "." entry that was
  // honoured would find them.
  fs::current_path(second);
  EXPECT_EQ(sound_settings_program("", ""), std::nullopt);
  EXPECT_EQ(sound_settings_program("", "::."), std::nullopt);
  EXPECT_EQ(sound_settings_program("", "."), std::nullopt);
  fs::current_path(here);
}

}  // namespace
}  // namespace orv
