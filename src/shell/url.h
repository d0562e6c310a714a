// Addresses as the shell's URL parser reads them, for the navigation filter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

struct ParsedUrl {
  std::string scheme;
  std::string host;         // empty when the address has none
  std::optional<int> port;  // only an explicit port
};

// nullopt when the text is not an absolute address.
std::optional<ParsedUrl> parse_url(std::string_view text);

// True for an address on the app's own origin: scheme "orvelline", host
// exactly "localhost", no explicit port.
bool is_app_origin(const ParsedUrl& url);
bool is_app_origin(std::string_view text);

}  // namespace orv
