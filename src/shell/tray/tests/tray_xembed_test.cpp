// The tray icon in a real XEmbed system tray (trayer on Xvfb), clicked with
// the X server's own pointer.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/tray/tray_icon.h"
#include "shell/tray/xembed_probe.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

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

void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
}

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
  ~Trayer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

TEST(TrayXEmbed, LeftClickTogglesTheSmallWindowAtTheIcon) {
  if (std::system("command -v trayer >/dev/null 2>&1") != 0) GTEST_SKIP() << "no trayer";
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Trayer trayer;
  ASSERT_TRUE(pump_until([] { return xembed_tray_present(); })) << "trayer did not start";

  GtkWidget* orv = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(orv), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(orv), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(orv), 380, 600);
  gtk_widget_set_size_request(orv, 380, 600);
  auto popover = popover_window(GTK_WINDOW(orv));

  TraySlot slot;
  std::vector<std::string> menu_ids;
  int icon_events = 0;
  auto tray = build_tray_icon({[&](std::string_view id) { menu_ids.emplace_back(id); },
                               [&](const TrayEvent& e) {
                                 ++icon_events;
                                 on_tray_click(e, slot, popover.get());
                               }});
  ASSERT_TRUE(tray.ok()) << tray.error();
  ASSERT_EQ((*tray)->host(), TrayIcon::Host::kXEmbed);
  ASSERT_TRUE(pump_until([&] { return (*tray)->icon_rect().has_value(); })) << "not embedded";
  const TrayRect rect = *(*tray)->icon_rect();
  const std::string at =
      std::to_string(rect.x + rect.width / 2) + " " + std::to_string(rect.y + rect.height / 2);

  xdotool("mousemove " + at + " click 1");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(orv); })) << "left click shows";
  EXPECT_EQ(slot.get(), rect);
  const auto want = tray_centre_position(rect, 380, 600);
  ASSERT_TRUE(want);
  pump_until(
      [&] {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(orv), &x, &y);
        return x == want->x && y == want->y;
      },
      2s);
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(orv), &x, &y);
  EXPECT_EQ(x, want->x);
  EXPECT_EQ(y, want->y);

  xdotool("mousemove " + at + " click 1");
  ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_visible(orv); })) << "second click hides";

  const int before = icon_events;
  xdotool("mousemove " + at + " click 3");
  ASSERT_TRUE(pump_until([&] { return icon_events >= before + 2; }));
  pump_for(300ms);
  EXPECT_FALSE(gtk_widget_get_visible(orv)) << "a right click does not toggle";
  xdotool("key Escape");
  pump_for(200ms);
  EXPECT_TRUE(menu_ids.empty());

  gtk_widget_destroy(orv);
}

}  // namespace
}  // namespace orv
