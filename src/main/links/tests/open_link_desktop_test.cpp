// Opens links through the desktop's real handler lookup: a handler
// registered in the test's own XDG folders records every URI it receives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/links/open_link.h"
#include "support/process.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

// Registers, once for the whole suite, a handler for https and mailto in the XDG data and config
// folders named by the environment; both variables must be set. Its script appends each URI it is
// run with, as one line, to uris.txt in a folder beside the data folder.
class DesktopHandler : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(data && config) << "run under the test services harness";
    dir_ = fs::path(data).parent_path() / "handler";
    fs::create_directories(dir_);
    const fs::path script = dir_ / "record-uri";
    // printf '%s' writes the first argument as data, so a URI full of shell characters is recorded
    // exactly as received and not run.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "uris.txt").string()
                          << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(fs::path(data) / "applications");
    std::ofstream(fs::path(data) / "applications" / "orv-record-uri.desktop")
        << "[Desktop Entry]\nType=Application\nName=Record URI\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\nNoDisplay=true\n";
    fs::create_directories(config);
    // The config folder's mimeapps.list makes the recording handler the default for both schemes,
    // so the lookup reaches it and not a real browser or mail app.
    std::ofstream(fs::path(config) / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=orv-record-uri.desktop\n"
           "x-scheme-handler/mailto=orv-record-uri.desktop\n";
  }

  // The lines the handler has written once `count` have arrived (bounded wait).
  static std::vector<std::string> received(std::size_t count) {
    std::vector<std::string> lines;
    // The handler runs as a separate process and may write after open returns, so the whole file
    // is reread every 50 ms, up to 200 times (about ten seconds). It returns whatever is there
    // even when fewer than count lines came.
    for (int i = 0; i < 200; ++i) {
      lines.clear();
      std::ifstream in(dir_ / "uris.txt");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  static fs::path dir_;
};

fs::path DesktopHandler::dir_;

TEST_F(DesktopHandler, ReceivesAcceptedLinksVerbatimAndNothingElse) {
  auto opener = make_system_opener();
  // The site URL carries ";", "$()", quotes and backticks; if anything on the way ran it through a
  // shell, a "pwned" file would appear in the working folder or the handler folder.
  const std::string site = std::string(site_prefix()) + "a;b$(touch pwned)'q\"`x`";
  const std::string mail = "mailto:support%40example.org?subject=Consent&body=Hi%20there";
  ASSERT_TRUE(open_link(site, site_prefix(), *opener).ok());
  ASSERT_TRUE(open_link(mail, site_prefix(), *opener).ok());
  const Status refused = open_link("https://evil.test/", site_prefix(), *opener);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "bad_link");

  // The list must hold exactly the two accepted URLs, in order, so a refused URL that reached the
  // handler would also show up here.
  const auto lines = received(2);
  EXPECT_EQ(lines, (std::vector<std::string>{site, mail}));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(DesktopHandler, MicrophoneSettingsOpenTheDesktopsSoundSettings) {
  // A fake gnome-control-center placed alone on PATH logs its own path and arguments; with a GNOME
  // desktop named, the system opener is expected to run it with the single argument "sound".
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  const fs::path settings = bin / "gnome-control-center";
  const fs::path ran = dir_ / "settings-ran.txt";
  std::ofstream(settings) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >> '" << ran.string()
                          << "'\n";
  fs::permissions(settings, fs::perms::owner_all);
  const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  const test::ScopedEnv path("PATH", bin.string());

  open_privacy("mic", *make_system_opener());
  std::vector<std::string> lines;
  // Polls like received, but sleeps before each read and stops once two lines (program path and
  // argument) are there.
  for (int i = 0; i < 200 && lines.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lines.clear();
    std::ifstream in(ran);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{settings.string(), "sound"}));
}

// With GNOME named but an empty folder as PATH there is no settings program, so
// open_sound_settings fails, and open_privacy must still return normally.
TEST_F(DesktopHandler, NoSoundSettingsToOpen) {
  const fs::path empty = dir_ / "empty-bin";
  fs::create_directories(empty);
  const test::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "GNOME");
  const test::ScopedEnv path("PATH", empty.string());
  auto opener = make_system_opener();
  EXPECT_FALSE(opener->open_sound_settings().ok());
  open_privacy("mic", *opener);  // its failure is dropped
}

TEST_F(DesktopHandler, SchemeWithoutHandlerFails) {
  auto opener = make_system_opener();
  // Only https and mailto have the test handler, so this scheme has none and open fails;
  // open_privacy("disk") asks the opener for nothing.
  EXPECT_FALSE(opener->open("ms-settings:deviceencryption").ok());
  open_privacy("disk", *opener);  // its failure is dropped
}

}  // namespace
}  // namespace orv
