// Which microphone a capture uses, and what the clinician is told when it is
// not the one they chose. Pure: every input comes from the caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct MicrophoneChoice {
  std::string chosen;
  std::optional<std::string> notice;
};

std::optional<MicrophoneChoice> choose_microphone(
    const std::optional<std::string>& preferred, const std::vector<std::string>& devices,
    const std::vector<std::string>& previous_devices,
    const std::optional<std::string>& default_name,
    const std::optional<std::string>& previous_default, const std::optional<std::string>& current,
    bool current_failed);

// True when the name marks a virtual device (meeting apps, loopback drivers).
bool is_virtual_device_name(std::string_view name);

// Replaces each "{}" of the pattern, in order, with the next value. Values
// are outside text: a "{}" inside one is kept as it is.
std::string fill_placeholders(std::string_view pattern,
                              std::initializer_list<std::string_view> values);

}  // namespace orv
