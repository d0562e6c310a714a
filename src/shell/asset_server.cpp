/*
 * Answers requests for the app's own origin from the embedded asset set. serve_asset takes the
 * path out of the address, drops one trailing slash, percent-decodes it with invalid UTF-8
 * replaced, and turns it into a key with "/" and "\" as separators. It then tries the key, the key
 * plus ".html", the directory's index.html and finally /index.html, so an unknown path falls back
 * to the root page. HTML pages get a Content-Security-Policy from the configured policy and that
 * page's script digests; the content type comes from the file signature unless the file is SVG or
 * the signature is unknown or text, when the extension decides.
 */
#include "shell/asset_server.h"

#include <array>

#include "manifest/csp.h"
#include "manifest/identity.h"

namespace orv {
namespace {

// Returns -1 for a non-hex character, so callers check both digits before decoding.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  // lo and hi bound the second byte only. Per UTF-8, 0xE0 and 0xF0 raise it to reject overlong
  // forms, 0xED lowers it to reject surrogates, 0xF4 lowers it to stay at or below U+10FFFF; lead
  // bytes 0xC0, 0xC1 and above 0xF4 are rejected outright.
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string counts as invalid.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Percent-decodes, then replaces every invalid UTF-8 sequence with U+FFFD.
std::string percent_decode_lossy(std::string_view in) {
  std::string bytes;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A "%" needs two hex digits after it, otherwise it is kept literally: "%zz" stays "%zz",
    // while "a%2Fb" becomes "a/b" and so two components in the key.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      bytes += in[i];
    }
  }
  std::string out;
  // The UTF-8 check runs on the decoded bytes, so an encoded bad byte is caught too: "%FF" becomes
  // one U+FFFD, and each invalid byte advances by one.
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = utf8_sequence(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

// The path part of the address: after the authority, before "?" and "#".
std::string_view path_of(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return uri;
  const std::size_t slash = uri.find('/', scheme_end + 3);
  return slash == std::string_view::npos ? std::string_view{} : uri.substr(slash);
}

// "/" followed by the components, where "/" and "\" both separate them.
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  // The loop runs to the end with "<=" and stops on the last part; empty parts from leading,
  // trailing or doubled separators are skipped, so "a\\b//c" gives "/a/b/c" and an empty path
  // gives "/".
  while (i <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", i);
    const std::string_view part = path.substr(i, end == std::string_view::npos ? end : end - i);
    if (!part.empty()) {
      key += '/';
      key += part;
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool is_text_type(std::string_view type) {
  return type.starts_with("text/");
}

}  // namespace

// Linear search with an exact, case-sensitive name match; the first matching header wins.
const std::string* AssetResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return &v;
  }
  return nullptr;
}

std::string_view content_type_by_extension(std::string_view path) {
  // The last dot anywhere counts, so "a.b/c" gives the extension "b/c" and falls back to
  // text/html, as do upper-case extensions.
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "text/html";
  const std::string_view ext = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "text/html";
}

std::string_view content_type_by_signature(std::string_view bytes) {
  struct Signature {
    std::string_view magic;
    std::string_view type;
  };
  // The first signature that prefixes the bytes wins. The entry with a leading NUL is built with
  // an explicit length, because a string_view built from a plain char pointer would stop at that
  // NUL.
  static constexpr std::array<Signature, 7> kSignatures{{
      {"wOF2", "application/font-woff"},
      {"wOFF", "application/font-woff"},
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"GIF8", "image/gif"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\0asm", 4), "application/wasm"},
  }};
  for (const Signature& s : kSignatures) {
    if (bytes.starts_with(s.magic)) return s.type;
  }
  return {};
}

AssetResponse serve_asset(const AssetSet& assets, std::string_view uri,
                          std::string_view configured_policy) {
  std::string_view raw = path_of(uri);
  // One trailing slash is dropped, so "docs/" looks up "/docs", then "/docs.html", then
  // "/docs/index.html".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode_lossy(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  AssetResponse r;
  // Added before the lookup, so the 500 response carries this header too.
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(manifest::kOrigin));

  const std::string key = asset_key(path);
  // A stream that does not decompress counts as missing, so the chain goes on.
  std::string found;
  std::optional<std::string> bytes;
  // For the key "/docs" the order is "/docs", "/docs.html", "/docs/index.html", "/index.html"; for
  // "/" the third candidate is already "/index.html".
  for (const std::string& candidate :
       {key, key + ".html", key + (key == "/" ? "index.html" : "/index.html"),
        std::string("/index.html")}) {
    bytes = assets.get(candidate);
    if (bytes) {
      found = candidate;
      break;
    }
  }
  // Reached only when even /index.html is missing or fails to decompress.
  if (!bytes) {
    r.status = 500;
    r.content_type = "text/plain";
    r.body = "asset not found: " + path;
    return r;
  }

  // Decided by the file actually served, so a path that falls back to an index page still gets its
  // policy, with that page's digests.
  if (found.ends_with(".html")) {
    const std::vector<std::string_view> digests = assets.script_digests_for(found);
    r.headers.emplace_back("Content-Security-Policy",
                           manifest::page_policy(configured_policy, digests));
  }

  // A .svg path skips the signature check and is always image/svg+xml.
  if (path.ends_with(".svg")) {
    r.content_type = content_type_by_extension(path);
  } else {
    const std::string_view sniffed = content_type_by_signature(*bytes);
    // The extension comes from the requested path, not the served file: "docs" served from
    // "/docs.html" has no dot and gets text/html.
    r.content_type =
        sniffed.empty() || is_text_type(sniffed) ? content_type_by_extension(path) : sniffed;
  }
  r.body = std::move(*bytes);
  return r;
}

}  // namespace orv
