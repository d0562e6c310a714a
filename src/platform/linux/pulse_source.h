// Which of the sound server's sources are offered as inputs.
#pragma once

struct pa_source_info;

namespace orv::audio {

// Whether `info` describes a source to offer: never one whose active port is
// unavailable (a jack with nothing plugged in), and the sound of an output (a
// monitor) only when `include_monitors` is set.
bool source_offered(const pa_source_info& info, bool include_monitors);

}  // namespace orv::audio
