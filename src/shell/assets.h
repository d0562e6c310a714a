// The front end compiled into the executable: each file a brotli stream
// under its path, plus the build-time digests of the scripts that the
// security policy names. Nothing of it is read from disk at run time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct EmbeddedFile {
  std::string_view path;  // begins with "/"
  const unsigned char* data;
  std::size_t size;
};

struct PageDigests {
  std::string_view page;  // asset path of an HTML page
  std::span<const std::string_view> digests;
};

class AssetSet {
 public:
  AssetSet(std::span<const EmbeddedFile> files, std::span<const std::string_view> script_digests,
           std::span<const PageDigests> pages)
      : files_(files), script_digests_(script_digests), pages_(pages) {}

  // The plain bytes, decompressed into a new buffer on every call; nullopt
  // when no file has exactly this path or its stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  bool contains(std::string_view path) const;

  // The script digests in stored order, then the page's inline-script ones.
  std::vector<std::string_view> script_digests_for(std::string_view page) const;

  std::span<const EmbeddedFile> files() const { return files_; }
  std::span<const std::string_view> script_digests() const { return script_digests_; }

 private:
  const EmbeddedFile* find(std::string_view path) const;

  std::span<const EmbeddedFile> files_;
  std::span<const std::string_view> script_digests_;
  std::span<const PageDigests> pages_;
};

// Decompresses one brotli stream; nullopt when it is not a complete stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace orv
