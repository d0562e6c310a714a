/*
 * Picks one microphone from the caller's lists by a fixed order of preference and words the notice
 * for a change. Helpers flag virtual devices by name and fill text patterns. choose_microphone
 * calls pick, then compares the pick with the preferred and current names to word the notice.
 */
#include "rec/choose_microphone.h"

#include <algorithm>
#include <array>

namespace orv {
namespace {

// Matched as substrings of the lower-cased name, so any name containing one of them counts as
// virtual.
constexpr std::array<std::string_view, 10> kVirtualWords = {
    "virtual",   "zoom",        "teams", "blackhole", "loopback",
    "aggregate", "soundflower", "peach", "krisp",     "obs"};

// Lower-cases as far as it matters for the words above: ASCII letters, and
// the Kelvin sign, the one non-ASCII character that lower-cases to an ASCII
// letter ("k"). Every other character stays and can match no word.
std::string lower_for_words(std::string_view name) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.substr(i, kKelvin.size()) == kKelvin) {
      out.push_back('k');
      // Skips the rest of the multi-byte sequence; the loop's own increment passes its last byte.
      i += kKelvin.size() - 1;
      continue;
    }
    const char c = name[i];
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

bool listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string pick(const std::optional<std::string>& preferred,
                 const std::vector<std::string>& devices,
                 const std::vector<std::string>& previous_devices,
                 const std::optional<std::string>& default_name,
                 const std::optional<std::string>& previous_default,
                 const std::optional<std::string>& current, bool current_failed) {
  // The order is: a connected preferred device; a default that is connected and differs from the
  // previous one, where an absent previous default counts as different; the first device not seen
  // before that is not virtual; the current device unless it failed; the connected default; else
  // the first listed. Devices must not be empty.
  if (preferred && listed(devices, *preferred)) return *preferred;
  if (default_name && listed(devices, *default_name) && default_name != previous_default) {
    return *default_name;  // the system default changed
  }
  for (const auto& name : devices) {
    if (!listed(previous_devices, name) && !is_virtual_device_name(name)) return name;
  }
  if (current && listed(devices, *current) && !current_failed) return *current;
  if (default_name && listed(devices, *default_name)) return *default_name;
  return devices.front();
}

}  // namespace

bool is_virtual_device_name(std::string_view name) {
  const std::string lowered = lower_for_words(name);
  return std::any_of(kVirtualWords.begin(), kVirtualWords.end(), [&](std::string_view word) {
    return lowered.find(word) != std::string::npos;
  });
}

std::string fill_placeholders(std::string_view pattern,
                              std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t hole = pattern.find("{}", at);
    // Stops at the first missing hole or value, so surplus values are dropped and surplus holes
    // are copied as they stand. Values are appended, never searched.
    if (hole == std::string_view::npos || value == values.end()) break;
    out.append(pattern.substr(at, hole - at));
    out.append(*value++);
    at = hole + 2;
  }
  out.append(pattern.substr(std::min(at, pattern.size())));
  return out;
}

std::optional<MicrophoneChoice> choose_microphone(
    const std::optional<std::string>& preferred, const std::vector<std::string>& devices,
    const std::vector<std::string>& previous_devices,
    const std::optional<std::string>& default_name,
    const std::optional<std::string>& previous_default, const std::optional<std::string>& current,
    bool current_failed) {
  if (devices.empty()) return std::nullopt;
  MicrophoneChoice choice;
  choice.chosen = pick(preferred, devices, previous_devices, default_name, previous_default,
                       current, current_failed);
  // On the first choice the clinician hears only of a preferred device that is missing. Later they
  // hear of any change, worded by whether the current device is still listed: with current "A"
  // gone and "B" chosen, the notice is "A was disconnected. Using B."
  if (!current) {
    if (preferred && !listed(devices, *preferred)) {
      choice.notice = fill_placeholders("Your chosen microphone, {}, isn't connected. Using {}.",
                                        {*preferred, choice.chosen});
    }
  } else if (choice.chosen != *current) {
    choice.notice = listed(devices, *current) ? fill_placeholders("Using {}", {choice.chosen})
                                              : fill_placeholders("{} was disconnected. Using {}.",
                                                                  {*current, choice.chosen});
  }
  return choice;
}

}  // namespace orv
