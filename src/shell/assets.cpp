/*
 * Holds the embedded files, each stored as a Brotli stream, and the script digests used for page
 * policies. get finds a file by exact path through a linear search and decompresses it on every
 * call, giving nothing when the path is unknown or the stream does not decode cleanly; contains
 * only checks that the path exists. script_digests_for joins the digests kept for every page with
 * those listed for one page.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <memory>

namespace orv {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  // The unique_ptr destroys the decoder on every return path.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    unsigned char buffer[16384];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Each turn appends what the decoder wrote into the 16 KiB buffer, which is then reused.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    if (r == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(out) : std::nullopt;
    // The buffer filled up; the next turn drains it and decoding resumes.
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream cut short
  }
}

const EmbeddedFile* AssetSet::find(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

std::optional<std::string> AssetSet::get(std::string_view path) const {
  const EmbeddedFile* f = find(path);
  if (f == nullptr) return std::nullopt;
  return brotli_decompress({f->data, f->size});
}

bool AssetSet::contains(std::string_view path) const {
  return find(path) != nullptr;
}

std::vector<std::string_view> AssetSet::script_digests_for(std::string_view page) const {
  // The shared digests come first, then those of every entry for this page, duplicates included.
  std::vector<std::string_view> out(script_digests_.begin(), script_digests_.end());
  for (const PageDigests& p : pages_) {
    if (p.page == page) out.insert(out.end(), p.digests.begin(), p.digests.end());
  }
  return out;
}

}  // namespace orv
