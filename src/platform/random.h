// Keys, nonces and ids come from the system generator and nothing else. A
// generator that fails ends the process: there is no safe fallback.
#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace orv {

void fill_random(std::span<std::byte> out);

template <std::size_t N>
std::array<std::byte, N> random_bytes() {
  std::array<std::byte, N> out;
  fill_random(out);
  return out;
}

}  // namespace orv
