// The content security policy every page is served with: the configured
// policy plus a script directive made of 'self' and the build-time digests
// of the two scripts, so nothing but our own script files can run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::manifest {

inline constexpr std::string_view kConfiguredPolicy =
    "default-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
    "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits a policy at ";" into named directives with their sources, in order.
std::vector<Directive> parse_policy(std::string_view policy);

// The policy of one page: `configured` with "script-src" holding 'self'
// followed by `digests` in order (nothing is added when there are none).
std::string page_policy(std::string_view configured, std::span<const std::string_view> digests);

}  // namespace orv::manifest
