/*
 * Decides which URLs a page may hand to the desktop, then opens the accepted ones through an
 * Opener. A URL passes link_allowed either by starting with the site prefix, with no ".." and no
 * "@" after it, or as a "mailto:" link. For mail, each "%40" is first turned into "@" and the
 * address is split at its first "@". The local part and the domain must then use only allowed
 * characters, the domain must hold a dot, and the query may hold only subject and body pieces.
 * open_link checks before opening, so a refused URL never reaches the opener.
 */
#include "main/links/open_link.h"

#include <string>

#include "main/links/site_settings.h"

namespace orv {
namespace {

bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool mailto_ok(std::string_view rest) {
  const std::size_t q = rest.find('?');
  std::string_view raw_address = rest.substr(0, q);
  const std::string_view query =
      q == std::string_view::npos ? std::string_view{} : rest.substr(q + 1);

  // "%40" is the only escape a mail address needs here; any other "%" stays
  // and fails the character rule.
  std::string address;
  for (std::size_t i = 0; i < raw_address.size(); ++i) {
    if (raw_address.substr(i, 3) == "%40") {
      address += '@';
      i += 2;
    } else {
      address += raw_address[i];
    }
  }
  // Only the first "@" splits the address, so any later "@" falls in the domain and fails it.
  const std::size_t at = address.find('@');
  if (at == std::string::npos) return false;
  const std::string_view local = std::string_view(address).substr(0, at);
  const std::string_view domain = std::string_view(address).substr(at + 1);
  return mailto_address_ok(local, "._+-") && mailto_address_ok(domain, ".-") &&
         domain.find('.') != std::string_view::npos && !mailto_query_has_other_params(query);
}

}  // namespace

std::string_view site_prefix() {
  return kSitePrefix;
}

bool mailto_address_ok(std::string_view text, std::string_view extra) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!ascii_alnum(c) && extra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool mailto_query_has_other_params(std::string_view query) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!piece.empty() && !piece.starts_with("subject=") && !piece.starts_with("body="))
      return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

bool link_allowed(std::string_view url, std::string_view prefix) {
  // An empty prefix never matches, so with it only mail links can pass.
  if (!prefix.empty() && url.starts_with(prefix)) {
    const std::string_view rest = url.substr(prefix.size());
    return rest.find("..") == std::string_view::npos && rest.find('@') == std::string_view::npos;
  }
  constexpr std::string_view kMailto = "mailto:";
  if (url.starts_with(kMailto)) return mailto_ok(url.substr(kMailto.size()));
  return false;
}

Status open_link(std::string_view url, std::string_view prefix, Opener& opener) {
  // The check comes before the opener, so a refused URL is never handed on.
  if (!link_allowed(url, prefix)) return fail("bad_link");
  if (!opener.open(url)) return fail(std::string(kOpenFailedSentence));
  return {};
}

void open_privacy(std::string_view what, Opener& opener) {
  if (what == "disk") return;
  (void)opener.open_sound_settings();
}

}  // namespace orv
