// The two windows the shell creates at start, "main" before "orv". The
// labels are also written in the window hooks and the access list; all three
// must agree.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orv::manifest {

struct Size {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // asset path of the page it loads
  std::string_view title;
  Size size;
  std::optional<Size> min_size;
  bool centered = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kTrayLabel = "orv";

inline constexpr std::array<WindowConfig, 2> kWindows{{
    {.label = kMainLabel,
     .page = "main.html",
     .title = "Orvelline",
     .size = {980, 680},
     .min_size = Size{760, 520},
     .centered = true,
     .resizable = true,
     .visible = true,
     .decorations = true,
     .always_on_top = false,
     .skip_taskbar = false},
    {.label = kTrayLabel,
     .page = "index.html",
     .title = "Orvelline",
     .size = {380, 600},
     .min_size = std::nullopt,
     .centered = false,
     .resizable = false,
     .visible = false,
     .decorations = false,
     .always_on_top = true,
     .skip_taskbar = true},
}};

}  // namespace orv::manifest
