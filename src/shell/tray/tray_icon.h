// The tray icon on the desktop. Where an XEmbed system tray runs, the icon
// sits there and reports clicks and its rectangle; otherwise it is published
// as a StatusNotifierItem, whose host reports a left click as an activation
// at a screen position and shows the menu itself.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "shell/tray/tray_click.h"
#include "shell/tray/tray_view.h"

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
  // Any thread. Removes the files this run wrote for the host; for the
  // process's end, which tears nothing down.
  virtual void remove_icon_files() = 0;
};

// Builds the icon on the main thread: the three images are decoded once
// here, and an image that does not decode fails the build. Icon folders
// left by a run that was killed are removed first.
Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayHandlers handlers);

}  // namespace orv
