/*
 * Joins GLib's per-user data and cache folders with the manifest's identifier, and creates folders
 * that only their owner can use.
 */
#include "shell/paths.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "manifest/identity.h"

namespace orv {
namespace {

Result<std::string> under(const char* base) {
  // A null or empty base fails rather than yielding a path that starts at the root of the file
  // system.
  if (base == nullptr || *base == '\0') return fail("The user's data folder could not be found.");
  return std::string(base) + "/" + std::string(manifest::kIdentifier);
}

}  // namespace

Result<std::string> app_data_dir() {
  return under(g_get_user_data_dir());
}
Result<std::string> app_cache_dir() {
  return under(g_get_user_cache_dir());
}

Status make_private_dir(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    return fail(std::string("could not create ") + path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace orv
