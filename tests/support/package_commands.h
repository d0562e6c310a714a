// Shell commands for tests that build, install and remove real Debian
// packages of their own.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <random>
#include <string>

namespace orv::test {

// apt-get that asks nothing and waits for a package manager another run holds.
inline constexpr const char* kAptGet = "apt-get --yes -o DPkg::Lock::Timeout=120 ";

// Runs a shell command with no input and its output dropped; true when it
// exits with 0.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) == 0;
}

// Decimal digits for names that no other run on the machine picks.
inline std::string random_digits(std::size_t count) {
  static std::random_device random;
  std::string digits;
  while (digits.size() < count) digits += static_cast<char>('0' + random() % 10);
  return digits;
}

}  // namespace orv::test
