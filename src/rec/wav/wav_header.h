// The 60-byte header of a recording file: RIFF, a 20-byte IMA ADPCM "fmt ",
// "fact" and "data". The writer rewrites it at every checkpoint and the
// recovery patches it after cutting a file back to whole blocks.
#pragma once

#include <array>
#include <cstdint>

namespace orv {

inline constexpr std::size_t kWavHeaderBytes = 60;
inline constexpr std::uint32_t kWavSampleRate = 16000;
// 16000 x 256 / 505, truncated.
inline constexpr std::uint32_t kWavByteRate = 8110;

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t data_bytes);

}  // namespace orv
