// Who the application is. These values name folders and credential items on
// users' machines, so changing one strands what earlier versions stored.
#pragma once

#include <string_view>

namespace orv::manifest {

inline constexpr std::string_view kProductName = "Orvelline";
inline constexpr std::string_view kVersion = "1.0.0";
inline constexpr std::string_view kIdentifier = "com.haldenindustries.orvelline";
inline constexpr std::string_view kPackageName = "orvelline-desktop";

// The app's own origin: the only pages that may call the back end.
inline constexpr std::string_view kScheme = "orvelline";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "orvelline://localhost";

}  // namespace orv::manifest
