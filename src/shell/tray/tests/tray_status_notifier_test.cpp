// The tray icon published to a StatusNotifier watcher on a private session
// bus, read and clicked over D-Bus as a desktop panel would.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/tray/tray_icon.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void pump_once() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump_once();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The watcher script, talked to over its standard input and output.
class Watcher {
 public:
  Watcher(const fs::path& out, const std::string& click_label) {
    int in[2], outp[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(outp), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(outp[1], 1);
      ::close(in[1]);
      ::close(outp[0]);
      const std::string script =
          std::string(std::getenv("ORV_SOURCE_DIR")) + "/src/shell/tray/tests/sni_watcher.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), out.c_str(), click_label.c_str(),
              nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(outp[1]);
    to_ = in[1];
    from_ = outp[0];
  }
  ~Watcher() {
    ::close(to_);
    ::close(from_);
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Waits (serving the main loop) for a line from the script.
  std::string line() {
    std::string text;
    pump_until([&] {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      char c;
      if (::read(from_, &c, 1) != 1) return true;
      if (c == '\n') return true;
      text += c;
      return false;
    });
    return text;
  }
  void send(const std::string& s) {
    EXPECT_EQ(::write(to_, s.data(), s.size()), (ssize_t)s.size());
  }
  bool wait_exit() {
    int status = 0;
    const bool ended = pump_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
    exited_ = ended;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool exited_ = false;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TrayStatusNotifier, PublishesIconMenuAndChangesAndRoutesClicks) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const fs::path out = fs::path(std::getenv("ORV_TEST_TMP")) / "sni.json";
  Watcher watcher(out, "Open Orvelline");
  ASSERT_EQ(watcher.line(), "ready");

  std::vector<std::string> menu_ids;
  auto tray = build_tray_icon(
      {[&](std::string_view id) { menu_ids.emplace_back(id); }, [](const TrayEvent&) {}});
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_EQ((*tray)->host(), TrayIcon::Host::kStatusNotifier) << "no XEmbed tray runs here";

  ASSERT_EQ(watcher.line(), "first");
  // The indicator thread changes the icon; the change lands on the main loop.
  std::thread([&] {
    (*tray)->set_image(TrayImage::kRecordingA);
    (*tray)->set_tooltip(kTrayTooltipRecording);
  }).join();
  const auto settle = std::chrono::steady_clock::now() + 500ms;
  pump_until([&] { return std::chrono::steady_clock::now() > settle; });
  watcher.send("go\n");
  ASSERT_TRUE(watcher.wait_exit());
  ASSERT_TRUE(pump_until([&] { return !menu_ids.empty(); }, 5s));
  EXPECT_EQ(menu_ids, std::vector<std::string>{"open"});

  const auto result = nlohmann::json::parse(read_file(out));
  const auto& first = result["snapshots"][0];
  const auto& second = result["snapshots"][1];
  EXPECT_EQ(first["Id"], "orv");
  EXPECT_EQ(first["Status"], "Active");
  EXPECT_EQ(first["Title"], "Orvelline");
  const fs::path idle_file = first["IconName"].get<std::string>();
  EXPECT_EQ(idle_file.filename(), "orvelline-tray-idle.png");
  std::vector<std::string> labels;
  for (const auto& e : first["menu"]) labels.push_back(e["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Orvelline", "Quit Orvelline"}));

  const fs::path theme = idle_file.parent_path();
  const auto idle = tray_png(TrayImage::kIdle);
  EXPECT_EQ(read_file(idle_file), std::string(idle.begin(), idle.end()));
  EXPECT_EQ(fs::status(theme).permissions() & fs::perms::all, fs::perms::owner_all);

  const fs::path recording_file = second["IconName"].get<std::string>();
  EXPECT_EQ(recording_file.parent_path(), theme);
  const auto frame_a = tray_png(TrayImage::kRecordingA);
  EXPECT_EQ(read_file(recording_file), std::string(frame_a.begin(), frame_a.end()));
  EXPECT_EQ(second["Title"], "Orvelline \u00b7 Recording");

  tray->reset();
  EXPECT_FALSE(fs::exists(theme)) << "the run's icon folder goes with the icon";
}

}  // namespace
}  // namespace orv
