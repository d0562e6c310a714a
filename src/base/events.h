// Events leave the lower floors through this sink, so the store, the
// recorder and the service client never need to know about windows.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace orv {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends a named event with its JSON payload to every window. May be called
  // from any thread; a failed delivery is dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace orv
