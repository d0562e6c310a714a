// The tray icon published as our own StatusNotifierItem on the session bus,
// its menu served through dbusmenu. Desktops with a StatusNotifier host
// (KDE Plasma, GNOME with the AppIndicator extension, most panels today)
// show it and report a left click as Activate with a screen position, which
// a library such as ayatana-appindicator does not pass on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// One picture of the icon: its name in the item's icon folder (IconName,
// looked up there as in an icon theme) and its pixels as ARGB32 in network
// byte order (IconPixmap) for hosts that only take pixels.
struct StatusNotifierIcon {
  std::string name;
  int width = 0, height = 0;
  std::vector<std::uint8_t> argb;
};

struct StatusNotifierHandlers {
  // Screen coordinates in physical pixels, as the host gives them.
  std::function<void(int x, int y)> activate;
  std::function<void(int x, int y)> context_menu;
  std::function<void(std::string_view id)> menu;  // "open" or "quit"
};

struct StatusNotifierMenuItem {
  std::string_view id;
  const char* label;
};

class StatusNotifierItem {
 public:
  virtual ~StatusNotifierItem() = default;
  // Main thread. Each change is signalled to the host.
  virtual void set_icon(std::size_t index) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

// Main thread. Registers the item with the StatusNotifierWatcher now and
// whenever a watcher appears later (a panel that restarts). Null when there
// is no session bus: then no host could show the icon either.
// `icon_folder` holds the pictures as <name>.png (IconThemePath).
std::unique_ptr<StatusNotifierItem> publish_status_notifier_item(
    std::string_view id, std::string_view title, std::string_view icon_folder,
    std::vector<StatusNotifierIcon> icons, std::string_view tooltip,
    std::vector<StatusNotifierMenuItem> menu, StatusNotifierHandlers handlers);

}  // namespace orv
