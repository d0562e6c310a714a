// Downloads for the updater: https only (redirects too), a connect limit,
// and a stall rule so a dead download ends instead of blocking recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace orv {

struct TransferLimits {
  std::chrono::milliseconds connect{30'000};
  // The transfer fails when fewer than `stall_bytes_per_second` move for
  // the whole of `stall_window`.
  long stall_bytes_per_second = 1024;
  std::chrono::milliseconds stall_window{60'000};
  std::size_t max_bytes = 0;
};

// The updater's limits (tests shorten them) for a body of at most `max_bytes`.
TransferLimits update_transfer_limits(std::size_t max_bytes);

struct HttpAnswer {
  long status = 0;
  std::vector<std::uint8_t> body;
};

// GET over https; any other scheme is refused before a connection is made.
Result<HttpAnswer> https_get(const std::string& url, const TransferLimits& limits);

}  // namespace orv
