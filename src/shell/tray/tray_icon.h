// The tray icon on the desktop. Where an XEmbed system tray runs, the icon
// sits there and reports clicks and its rectangle; where only a
// StatusNotifier host runs, the icon is published there and its menu's
// "Open Orvelline" stands in for the click, which such hosts do not report.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "shell/tray/tray_click.h"
#include "shell/tray/tray_view.h"

typedef struct _GtkWindow GtkWindow;

namespace orv {

struct TrayHandlers {
  std::function<void(std::string_view id)> on_menu;  // "open" or "quit"
  std::function<void(const TrayEvent&)> on_icon_event;
};

class TrayIcon : public TrayView {
 public:
  enum class Host { kXEmbed, kStatusNotifier };
  virtual Host host() const = 0;
  // Main thread. The icon's rectangle where the host reports one (XEmbed).
  virtual std::optional<TrayRect> icon_rect() const = 0;
};

// Builds the icon on the main thread: the three images are decoded once
// here, and an image that does not decode fails the build.
Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayHandlers handlers);

// The small window "orv" as the click handler drives it; main thread only.
std::unique_ptr<PopoverWindow> popover_window(GtkWindow* window);

}  // namespace orv
