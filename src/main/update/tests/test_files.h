// Whole files as text, for the update tests' packages, keys and signatures.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace orv::test {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& p, const std::string& s) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

}  // namespace orv::test
