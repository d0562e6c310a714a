// The tray icon as the rest of the application sees it: three pictures, a
// tooltip, and where the icon sits on screen. No toolkit types, so the
// indicator that drives it is testable without a display.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

enum class TrayImage { kIdle, kRecordingA, kRecordingB };

inline constexpr std::string_view kTrayId = "orv";
inline constexpr std::string_view kTrayTooltip = "Orvelline";
inline constexpr std::string_view kTrayTooltipRecording = "Orvelline \u00b7 Recording";
inline constexpr std::string_view kTrayMenuOpen = "open";
inline constexpr std::string_view kTrayMenuQuit = "quit";

// The embedded PNG file of an image (44 x 44, 8-bit RGBA).
std::span<const std::uint8_t> tray_png(TrayImage image);

class TrayView {
 public:
  virtual ~TrayView() = default;
  // May be called from any thread; the change happens on the main thread.
  // Failures are dropped.
  virtual void set_image(TrayImage image) = 0;
  virtual void set_tooltip(std::string_view text) = 0;
};

// A rectangle on the screen.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// The icon's rectangle in physical pixels.
using TrayRect = ScreenRect;

struct WindowPosition {
  int x = 0, y = 0;
  bool operator==(const WindowPosition&) const = default;
};

}  // namespace orv
