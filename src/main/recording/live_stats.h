// What the windows read and steer of a running capture, several times a
// second: its statistics, the preferred microphone, and a request to reopen
// the microphone. Each holds the recording lock for its whole run.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orv {

struct Desk;

inline constexpr int kWarnAtSeconds = 9900;
inline constexpr int kLimitAtSeconds = 10800;

// {"recording": false} when idle; else the live object, keys in byte order.
nlohmann::json rec_stats(Desk& desk);
// Replaces the running capture's preferred microphone; nothing when idle.
void set_mic(Desk& desk, std::optional<std::string> name);
// Asks the running capture to reopen its microphone; nothing when idle.
void resume_capture(Desk& desk);

}  // namespace orv
