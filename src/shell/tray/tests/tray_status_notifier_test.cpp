// The tray icon published as a StatusNotifierItem on a private session bus,
// read, clicked and activated over D-Bus as a desktop panel does.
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
using json = nlohmann::json;
using namespace std::chrono_literals;

template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// tests/support/status_notifier_host.py, asked one command at a time while
// this process's main loop keeps serving the item.
class Host {
 public:
  Host() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      const std::string script =
          std::string(std::getenv("ORV_SOURCE_DIR")) + "/tests/support/status_notifier_host.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Host() {
    ::close(to_);
    ::close(from_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string line() {
    std::string text;
    pump_until([&] {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return false;
      char c;
      if (::read(from_, &c, 1) != 1 || c == '\n') return true;
      text += c;
      return false;
    });
    return text;
  }
  json ask(const std::string& command) {
    const std::string text = command + "\n";
    EXPECT_EQ(::write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    const json reply = json::parse(line(), nullptr, false);
    EXPECT_FALSE(reply.is_discarded()) << command;
    EXPECT_FALSE(reply.is_object() && reply.contains("error")) << command << ": " << reply;
    return reply;
  }
  bool sent_signal(const std::string& name) {
    for (const auto& s : ask("signals"))
      if (s == name) return true;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string png(TrayImage image) {
  const auto bytes = tray_png(image);
  return std::string(bytes.begin(), bytes.end());
}

// The file a freedesktop icon lookup finds for `name` in the item's theme
// folder, as a GTK-based host's lookup does; empty when none.
std::string looked_up(const json& props) {
  const std::string theme_path = props.value("IconThemePath", "");
  const std::string name = props.value("IconName", "");
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* path[] = {theme_path.c_str()};
  gtk_icon_theme_set_search_path(theme, path, 1);
  GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name.c_str(), 44, GtkIconLookupFlags{});
  std::string file = info != nullptr ? gtk_icon_info_get_filename(info) : "";
  if (info != nullptr) g_object_unref(info);
  g_object_unref(theme);
  return file;
}

// A visible popup window of this process that holds a menu.
bool menu_shown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (gtk_widget_get_mapped(w) && GTK_IS_MENU(gtk_bin_get_child(GTK_BIN(w)))) shown = true;
  }
  g_list_free(toplevels);
  return shown;
}

TEST(TrayStatusNotifier, PublishesTheIconAndTakesActivationsAndItsMenu) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  Host host;
  ASSERT_EQ(host.line(), "ready");

  std::vector<std::string> menu_ids;
  std::vector<TrayEvent> icon_events;
  auto tray = build_tray_icon({[&](std::string_view id) { menu_ids.emplace_back(id); },
                               [&](const TrayEvent& e) { icon_events.push_back(e); }});
  ASSERT_TRUE(tray.ok()) << tray.error();
  EXPECT_EQ((*tray)->host(), TrayIcon::Host::kStatusNotifier) << "no XEmbed tray runs here";
  ASSERT_TRUE(pump_until([&] { return host.ask("item")["item"] == true; })) << "not registered";

  const json idle = host.ask("props");
  EXPECT_EQ(idle["Id"], "orv");
  EXPECT_EQ(idle["Title"], "Orvelline");
  EXPECT_EQ(idle["Status"], "Active");
  EXPECT_EQ(idle["Category"], "ApplicationStatus");
  EXPECT_EQ(idle["ItemIsMenu"], false) << "a left click is ours, not the menu's";
  EXPECT_EQ(idle["ToolTip"]["title"], "Orvelline");
  // A theme name, looked up in the item's own folder of icons.
  EXPECT_EQ(idle["IconName"], "orvelline-tray-idle");
  const fs::path folder = idle.value("IconThemePath", "");
  EXPECT_EQ(folder.parent_path(), fs::path(g_get_user_runtime_dir()));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  const std::string idle_file = looked_up(idle);
  EXPECT_EQ(fs::path(idle_file).parent_path(), folder);
  EXPECT_TRUE(read_file(idle_file) == png(TrayImage::kIdle)) << "the idle picture";
  ASSERT_EQ(idle["IconPixmap"].size(), 1u);
  EXPECT_EQ(idle["IconPixmap"][0]["width"], 44);
  EXPECT_EQ(idle["IconPixmap"][0]["height"], 44);
  EXPECT_EQ(idle["IconPixmap"][0]["bytes"], 44 * 44 * 4);
  // A half-transparent orange pixel of the idle picture (RGBA 255, 194, 61,
  // 226 in its PNG): alpha first, then red, green and blue.
  EXPECT_EQ(host.ask("pixel 21 1"), json({226, 255, 194, 61})) << "ARGB32, network byte order";

  std::vector<std::string> labels;
  for (const auto& e : host.ask("menu")) labels.push_back(e["label"]);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Orvelline", "Quit Orvelline"}));

  // The indicator thread changes the icon; the change lands on the main loop
  // and the host is told.
  std::thread([&] {
    (*tray)->set_image(TrayImage::kRecordingA);
    (*tray)->set_tooltip(kTrayTooltipRecording);
  }).join();
  ASSERT_TRUE(pump_until([&] { return host.sent_signal("NewIcon"); }));
  ASSERT_TRUE(pump_until([&] { return host.sent_signal("NewToolTip"); }));
  const json recording = host.ask("props");
  EXPECT_EQ(recording["ToolTip"]["title"], "Orvelline \u00b7 Recording");
  EXPECT_EQ(recording["Title"], "Orvelline");
  EXPECT_EQ(recording["IconName"], "orvelline-tray-rec-a");
  EXPECT_EQ(recording.value("IconThemePath", ""), folder.string());
  EXPECT_TRUE(read_file(looked_up(recording)) == png(TrayImage::kRecordingA)) << "frame A";
  EXPECT_NE(recording["IconPixmap"][0]["sha256"], idle["IconPixmap"][0]["sha256"]);
  (*tray)->set_image(TrayImage::kRecordingB);
  ASSERT_TRUE(pump_until([&] { return host.ask("props")["IconName"] == "orvelline-tray-rec-b"; }));
  EXPECT_TRUE(read_file(looked_up(host.ask("props"))) == png(TrayImage::kRecordingB)) << "frame B";

  // A left click on the icon arrives as Activate at the host's point.
  host.ask("activate 700 500");
  ASSERT_TRUE(pump_until([&] { return !icon_events.empty(); }));
  ASSERT_EQ(icon_events.size(), 1u);
  EXPECT_EQ(icon_events[0].kind, TrayEventKind::kClick);
  EXPECT_EQ(icon_events[0].button, MouseButton::kLeft);
  EXPECT_TRUE(icon_events[0].released);
  EXPECT_EQ(icon_events[0].rect, (TrayRect{700, 500, 0, 0}));
  // A host that does not know where its icon is says 0, 0: no position.
  host.ask("activate 0 0");
  ASSERT_TRUE(pump_until([&] { return icon_events.size() == 2; }));
  EXPECT_EQ(icon_events[1].kind, TrayEventKind::kClick);
  EXPECT_EQ(icon_events[1].rect, std::nullopt) << "Activate(0, 0) is no position";

  host.ask("click Open Orvelline");
  host.ask("click Quit Orvelline");
  ASSERT_TRUE(pump_until([&] { return menu_ids.size() == 2; }, 5s));
  EXPECT_EQ(menu_ids, (std::vector<std::string>{"open", "quit"}));

  // A host that draws no menu asks the item for its own.
  host.ask("context 300 200");
  ASSERT_TRUE(pump_until(menu_shown)) << "ContextMenu opened no menu";
  ASSERT_EQ(std::system("xdotool key Down Return"), 0);
  ASSERT_TRUE(pump_until([&] { return menu_ids.size() == 3; }));
  EXPECT_EQ(menu_ids.back(), "open");
  EXPECT_EQ(icon_events.size(), 2u) << "the menu toggles nothing";

  tray->reset();
  EXPECT_FALSE(fs::exists(folder)) << "the run's icon folder goes with the icon";
}

}  // namespace
}  // namespace orv
