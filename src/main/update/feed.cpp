/*
 * Turns the update server's answer into an offer. The HTTP status is judged first; then the JSON's
 * version is compared with the running one, and only for a newer version is a package entry looked
 * up. update_target names the build's architecture, which is the key read_feed uses in
 * "platforms".
 */
#include "main/update/feed.h"

#include <nlohmann/json.hpp>

#include "main/update/semver.h"

namespace orv {

std::string_view update_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<UpdateOffer>> read_feed(long status, std::string_view body,
                                             std::string_view running_version,
                                             std::string_view target) {
  // 204 means the server has nothing to offer; it is not an error.
  if (status == 204) return std::optional<UpdateOffer>{};
  if (status != 200) return fail("feed answered " + std::to_string(status));

  // Parsed without exceptions: invalid JSON yields a discarded value, which the object check below
  // rejects.
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return fail("feed is not a JSON object");
  const auto version_it = doc.find("version");
  if (version_it == doc.end() || !version_it->is_string()) return fail("feed has no version");
  const std::string version = version_it->get<std::string>();
  const auto offered = parse_semver(version);
  const auto running = parse_semver(running_version);
  if (!offered || !running) return fail("not a semantic version");
  // Equal or lower precedence offers nothing; e.g. 1.0.0-rc.1 against a running 1.0.0 compares
  // below it.
  if (compare_semver(*offered, *running) <= 0) return std::optional<UpdateOffer>{};

  const nlohmann::json* entry = &doc;
  // Once the target's entry is an object it is used on its own. If it lacks a url the read fails
  // rather than falling back to the top level.
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && platforms->is_object()) {
    if (auto it = platforms->find(std::string(target)); it != platforms->end() && it->is_object())
      entry = &*it;
  }
  const auto url = entry->find("url");
  if (url == entry->end() || !url->is_string()) return fail("feed has no package for this target");

  UpdateOffer offer;
  offer.version = version;
  offer.url = url->get<std::string>();
  // The signature comes only from the chosen entry; a top-level signature is ignored when the
  // target's entry is used.
  if (auto sig = entry->find("signature"); sig != entry->end() && sig->is_string())
    offer.signature = sig->get<std::string>();
  // Notes and date are always read from the top level, whichever entry gave the package.
  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string())
    offer.notes = notes->get<std::string>();
  if (auto date = doc.find("pub_date"); date != doc.end() && date->is_string())
    offer.pub_date = date->get<std::string>();
  return std::optional<UpdateOffer>{std::move(offer)};
}

}  // namespace orv
