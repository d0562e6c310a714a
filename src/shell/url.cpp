/*
 * Parses an address with GLib's GUri into scheme, host and explicit port, and decides from those
 * three alone whether it names the app's own origin.
 */
#include "shell/url.h"

#include <glib.h>

#include "manifest/identity.h"

namespace orv {

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const std::string copy(text);
  GError* error = nullptr;
  // G_URI_FLAGS_ENCODED leaves percent-escapes as written; the std::string copy supplies the
  // terminating zero that g_uri_parse needs.
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  ParsedUrl out;
  out.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) out.host = host;
  // GLib reports -1 when no port is written, so any written port, even the scheme's default, makes
  // is_app_origin false.
  if (const int port = g_uri_get_port(uri); port >= 0) out.port = port;
  g_uri_unref(uri);
  return out;
}

bool is_app_origin(const ParsedUrl& url) {
  return url.scheme == manifest::kScheme && url.host == manifest::kHost && !url.port;
}

bool is_app_origin(std::string_view text) {
  const std::optional<ParsedUrl> url = parse_url(text);
  return url && is_app_origin(*url);
}

}  // namespace orv
