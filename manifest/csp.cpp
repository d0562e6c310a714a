/*
 * Parses a content security policy into directives and writes it back with script digests added.
 * parse_policy splits the text at ";" and then at blanks. page_policy parses the configured
 * policy, extends or appends its "script-src" directive, and joins everything with "; " and single
 * blanks.
 */
#include "manifest/csp.h"

#include <algorithm>

namespace orv::manifest {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Splits on the five blank characters and drops empty runs, so "  a  b " gives {"a", "b"}.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_blank(text[i])) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const std::size_t semi = policy.find(';');
    std::vector<std::string> parts = words(policy.substr(0, semi));
    // The rest is taken before the empty check below, so a skipped segment such as the one between
    // ";;" still moves the loop on; with no ";" left the remainder ends it.
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (parts.empty()) continue;
    Directive d{std::move(parts.front()), {}};
    d.sources.assign(std::make_move_iterator(parts.begin() + 1),
                     std::make_move_iterator(parts.end()));
    out.push_back(std::move(d));
  }
  return out;
}

std::string page_policy(std::string_view configured, std::span<const std::string_view> digests) {
  std::vector<Directive> directives = parse_policy(configured);
  if (!digests.empty()) {
    auto it = std::find_if(directives.begin(), directives.end(),
                           [](const Directive& d) { return d.name == "script-src"; });
    // Only the first "script-src" is extended; when there is none, one is appended after all
    // configured directives.
    if (it == directives.end()) {
      directives.push_back({"script-src", {}});
      it = directives.end() - 1;
    }
    // 'self' is added only when missing and goes before the digests: "script-src blob:" with 'a'
    // becomes "script-src blob: 'self' 'a'".
    if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
      it->sources.emplace_back("'self'");
    }
    for (std::string_view d : digests) it->sources.emplace_back(d);
  }
  std::string out;
  for (const Directive& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const std::string& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace orv::manifest
