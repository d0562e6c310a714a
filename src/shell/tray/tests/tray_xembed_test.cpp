// The tray icon in a real XEmbed system tray (trayer on Xvfb), clicked with
// the X server's own pointer. Where the small window then opens is tested
// with the whole app (src/main/tests/gui/test_tray.py).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/tray/tray_icon.h"
#include "shell/tray/xembed_probe.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Serves the default GLib main context until done() holds, draining every pending event without
// blocking and sleeping 5 ms between rounds. It returns false once the limit has passed.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Keeps the main loop serving for a fixed time, with a condition that only turns true when that
// time ends.
void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
}

// Runs a real trayer panel on the bottom edge, 120 by 28 pixels, as a child process for the length
// of the test. The child exits with 127 when trayer cannot be started.
class Trayer {
 public:
  Trayer() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("trayer", "trayer", "--edge", "bottom", "--align", "center", "--widthtype", "pixel",
               "--width", "120", "--height", "28", "--SetDockType", "true", nullptr);
      ::_exit(127);
    }
  }
  // Stops the panel and reaps it, so no trayer outlives the test.
  ~Trayer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

void xdotool(const std::string& args) {
  // Output is discarded and only the exit status counts. A failed ASSERT returns only from this
  // helper.
  ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

// The rectangle the X server holds for the icon: the one window of this
// process with a size of its own (the other is GDK's 10 x 10 leader).
std::optional<TrayRect> x_icon_rect() {
  // Each window's shell-style geometry is folded onto one line so that one sscanf can read it.
  // When several windows match, the last one wins.
  const std::string cmd = "for w in $(xdotool search --pid " + std::to_string(::getpid()) +
                          "); do xdotool getwindowgeometry --shell $w | tr '\\n' ' '; echo; done";
  std::optional<TrayRect> found;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      TrayRect r;
      if (std::sscanf(line, "WINDOW=%*u X=%d Y=%d WIDTH=%d HEIGHT=%d", &r.x, &r.y, &r.width,
                      &r.height) == 4 &&
          !(r.width == 10 && r.height == 10))
        found = r;
    }
    ::pclose(p);
  }
  return found;
}

TEST(TrayXEmbed, ClicksArriveWithTheIconsRectangleAndTheRightButtonOpensTheMenu) {
  if (std::system("command -v trayer >/dev/null 2>&1") != 0) GTEST_SKIP() << "no trayer";
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Trayer trayer;
  // The tray must be present before build_tray_icon runs, because only then does it choose XEmbed.
  ASSERT_TRUE(pump_until([] { return xembed_tray_present(); })) << "trayer did not start";

  std::vector<std::string> menu_ids;
  std::vector<TrayEvent> events;
  auto tray = build_tray_icon({[&](std::string_view id) { menu_ids.emplace_back(id); },
                               [&](const TrayEvent& e) { events.push_back(e); }});
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_EQ((*tray)->host(), TrayIcon::Host::kXEmbed);
  ASSERT_TRUE(pump_until([&] { return (*tray)->icon_rect().has_value(); })) << "not embedded";
  const TrayRect rect = *(*tray)->icon_rect();
  // icon_rect must match the geometry the X server reports, in physical pixels.
  EXPECT_EQ(x_icon_rect(), rect);
  const std::string at =
      std::to_string(rect.x + rect.width / 2) + " " + std::to_string(rect.y + rect.height / 2);

  // A click sends a press and a release, and each of these events must carry the embedded
  // rectangle.
  xdotool("mousemove " + at + " click 1");
  ASSERT_TRUE(pump_until([&] {
    return std::any_of(events.begin(), events.end(), [](const TrayEvent& e) {
      return e.kind == TrayEventKind::kClick && e.button == MouseButton::kLeft && e.released;
    });
  })) << "no left click";
  for (const TrayEvent& e : events) EXPECT_EQ(e.rect, rect);

  events.clear();
  xdotool("mousemove " + at + " click 3");
  // Waits for at least a press and a release of the right button.
  ASSERT_TRUE(pump_until([&] { return events.size() >= 2; }));
  for (const TrayEvent& e : events) EXPECT_EQ(e.button, MouseButton::kRight);
  // The menu opened on the release: its first item is "Open Orvelline".
  pump_for(300ms);
  // The wait above lets the menu map before the keys arrive; Down then Return picks its first
  // item.
  xdotool("key Down Return");
  ASSERT_TRUE(pump_until([&] { return !menu_ids.empty(); })) << "no menu";
  EXPECT_EQ(menu_ids, std::vector<std::string>{"open"});
}

}  // namespace
}  // namespace orv
