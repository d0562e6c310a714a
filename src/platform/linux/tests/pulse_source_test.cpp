// The sound server's description of a source decides whether it is offered
// as an input. No module of a server without sound hardware reports ports
// with a jack state, so the descriptions are built here as the server sends
// them.
#include <gtest/gtest.h>
#include <pulse/introspect.h>

#include <string>
#include <vector>

#include "platform/linux/pulse_source.h"

namespace orv::audio {
namespace {

constexpr int kNoPort = -1;

struct Source {
  bool monitor = false;
  int active_port = kNoPort;  // a PA_PORT_AVAILABLE_* state, or no active port
  bool has_ports = false;
};

// A source as the server describes it; `port` must outlive the result.
pa_source_info describe(const Source& s, pa_source_port_info& port,
                        std::vector<pa_source_port_info*>& ports) {
  pa_source_info info{};
  info.name = "alsa_input.headset";
  info.description = "Headset Microphone";
  info.monitor_of_sink = s.monitor ? 3 : PA_INVALID_INDEX;
  port = pa_source_port_info{};
  port.name = "analog-input-headset-mic";
  port.description = "Headset Microphone";
  port.available = s.active_port == kNoPort ? PA_PORT_AVAILABLE_UNKNOWN : s.active_port;
  ports.clear();
  if (s.has_ports || s.active_port != kNoPort) ports = {&port, nullptr};
  info.n_ports = ports.empty() ? 0 : 1;
  info.ports = ports.empty() ? nullptr : ports.data();
  info.active_port = s.active_port == kNoPort ? nullptr : &port;
  return info;
}

TEST(PulseSource, OfferedUnlessAMonitorOrItsJackIsEmpty) {
  struct Case {
    std::string name;
    Source source;
    bool include_monitors;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"a source without ports", {}, false, true},
      {"ports but none active", {false, kNoPort, true}, false, true},
      {"something plugged into the jack", {false, PA_PORT_AVAILABLE_YES}, false, true},
      {"a jack that cannot tell", {false, PA_PORT_AVAILABLE_UNKNOWN}, false, true},
      {"nothing plugged into the jack", {false, PA_PORT_AVAILABLE_NO}, false, false},
      {"the sound of an output", {true}, false, false},
      {"the sound of an output, asked for by name", {true}, true, true},
      {"an empty jack, asked for by name", {false, PA_PORT_AVAILABLE_NO}, true, false},
  };
  for (const Case& c : cases) {
    pa_source_port_info port;
    std::vector<pa_source_port_info*> ports;
    const pa_source_info info = describe(c.source, port, ports);
    EXPECT_EQ(source_offered(info, c.include_monitors), c.offered) << c.name;
  }
}

TEST(PulseSource, PluggingInAgainBringsTheSourceBack) {
  pa_source_port_info port;
  std::vector<pa_source_port_info*> ports;
  pa_source_info info = describe({false, PA_PORT_AVAILABLE_YES}, port, ports);
  const std::vector<int> states = {PA_PORT_AVAILABLE_YES, PA_PORT_AVAILABLE_NO,
                                   PA_PORT_AVAILABLE_YES};
  std::vector<bool> offered;
  for (int state : states) {
    port.available = state;
    offered.push_back(source_offered(info, false));
  }
  EXPECT_EQ(offered, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace orv::audio
