/*
 * Builds the 60-byte recording header for a given data size by writing the RIFF, fmt, fact and
 * data chunks in order through a little-endian cursor. The cursor does no bounds checks, so the
 * fields written must add up to exactly kWavHeaderBytes: five 4-byte fields, a 20-byte fmt body,
 * then five more 4-byte fields.
 */
#include "rec/wav/wav_header.h"

#include <cstring>

#include "rec/wav/adpcm_codec.h"

namespace orv {
namespace {

class LittleEndianWriter {
 public:
  explicit LittleEndianWriter(std::uint8_t* out) : out_(out) {}
  // The literal carries 5 chars with its terminator; only the 4 letters are copied.
  void tag(const char (&text)[5]) {
    std::memcpy(out_, text, 4);
    out_ += 4;
  }
  void u16(std::uint16_t v) {
    *out_++ = static_cast<std::uint8_t>(v);
    *out_++ = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v));
    u16(static_cast<std::uint16_t>(v >> 16));
  }

 private:
  std::uint8_t* out_;
};

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> header{};
  LittleEndianWriter w(header.data());
  w.tag("RIFF");
  // 52 is the 60-byte header minus the 8 bytes of "RIFF" and this size field; an empty recording
  // gives 52.
  w.u32(data_bytes + 52);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(20);
  w.u16(0x0011);  // IMA ADPCM
  w.u16(1);
  w.u32(kWavSampleRate);
  w.u32(kWavByteRate);
  w.u16(kBlockBytes);
  // Per the WAV format: 4 bits per sample, then 2 extra bytes, which hold the samples per block.
  w.u16(4);
  w.u16(2);
  w.u16(kSamplesPerBlock);
  w.tag("fact");
  w.u32(4);
  // Counts whole blocks only: with 256-byte blocks of 505 samples, 8192 data bytes give 32 blocks,
  // 16160 samples.
  w.u32(data_bytes / kBlockBytes * kSamplesPerBlock);
  w.tag("data");
  w.u32(data_bytes);
  return header;
}

}  // namespace orv
