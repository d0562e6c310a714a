#include "main/update/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "main/update/https_get.h"
#include "manifest/identity.h"
#include "manifest/updater.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFeedLimit = 1u << 20;
constexpr std::size_t kPackageLimit = 512u << 20;

// A package name of our own: nothing from the feed ever becomes part of a path.
constexpr const char* kPackageName = "orvelline-update.deb";

Status write_exclusive(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("cannot create the package file");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return fail("cannot write the package file");
    }
    done += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  if (::close(fd) != 0 || !synced) return fail("cannot write the package file");
  return {};
}

class PrivateFolder {
 public:
  PrivateFolder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "orvelline-update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;  // mkdtemp makes it 0700
  }
  ~PrivateFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

UpdaterConfig updater_config_from_build() {
  UpdaterConfig config{manifest::update_endpoint(), std::string(manifest::kUpdatePubkey),
                       std::string(manifest::kVersion), std::string(update_target())};
#if defined(ORVELLINE_TEST_HOOKS)
  // A test build reaches only the feed it is given: never the maker's site.
  const char* url = std::getenv("ORVELLINE_UPDATE_URL");
  config.feed_url = url != nullptr ? url : "";
  if (const char* key = std::getenv("ORVELLINE_UPDATE_PUBKEY"); key != nullptr && *key != '\0')
    config.public_key = key;
#endif
  return config;
}

Result<Updater> Updater::build(const UpdaterConfig& config) {
  if (!config.feed_url.starts_with("https://")) return fail("update feed is not https");
  auto key = parse_minisign_key(config.public_key);
  if (!key) return std::move(key).take_error();
  return Updater(config, *key);
}

Result<std::optional<UpdateOffer>> Updater::check() const {
  auto answer = https_get(config_.feed_url, update_transfer_limits(kFeedLimit));
  if (!answer) return std::move(answer).take_error();
  const std::string_view body(reinterpret_cast<const char*>(answer->body.data()),
                              answer->body.size());
  return read_feed(answer->status, body, config_.running_version, config_.target);
}

Status Updater::download_and_install(const UpdateOffer& offer, Installer& installer) const {
  if (offer.signature.empty()) return fail("the update carries no signature");
  auto answer = https_get(offer.url, update_transfer_limits(kPackageLimit));
  if (!answer) return std::move(answer).take_error();
  if (answer->status != 200) return fail("package answered " + std::to_string(answer->status));
  if (Status ok = verify_minisign(answer->body, offer.signature, key_); !ok) return ok;

  PrivateFolder folder;
  if (folder.path().empty()) return fail("cannot make a private folder");
  const fs::path package = folder.path() / kPackageName;
  if (Status ok = write_exclusive(package, answer->body); !ok) return ok;
  return installer.install(package);
}

}  // namespace orv
