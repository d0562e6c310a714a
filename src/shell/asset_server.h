// How a request for the app's own origin is answered from the asset set:
// path clean-up, fallbacks to a page, content type, and the headers every
// response carries (the page policy on HTML pages).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/assets.h"

namespace orv {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string* header(std::string_view name) const;
};

// `uri` is the whole requested address, origin included.
AssetResponse serve_asset(const AssetSet& assets, std::string_view uri,
                          std::string_view configured_policy);

// The type by the part after the last "." ("text/html" when unknown).
std::string_view content_type_by_extension(std::string_view path);
// The type of a known file signature at the start of `bytes`, or empty.
std::string_view content_type_by_signature(std::string_view bytes);

}  // namespace orv
