// Time limits and delays that tests shorten. Release builds always use the
// built-in value; test builds (ORVELLINE_TEST_HOOKS) let an environment
// variable holding a number of milliseconds replace it, so no test waits
// minutes for a back-off or a stall rule.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace orv {

inline std::chrono::milliseconds tunable(const char* env_name, std::chrono::milliseconds value) {
#if defined(ORVELLINE_TEST_HOOKS)
  if (const char* text = std::getenv(env_name); text != nullptr && *text != '\0') {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != nullptr && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#else
  (void)env_name;
#endif
  return value;
}

}  // namespace orv
