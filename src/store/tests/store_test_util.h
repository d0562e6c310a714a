// Real folders and files for the store's tests.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rec/wav/adpcm_writer.h"
#include "store/visit_store.h"

namespace orv::testing {

namespace fs = std::filesystem;

// Each instance makes a fresh folder named from the template, so parallel tests never share one.
class TempDir {
 public:
  explicit TempDir(const fs::path& parent = fs::temp_directory_path()) {
    std::string tmpl = (parent / "orv-store-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  // The error code lets a failed removal pass quietly instead of throwing from a destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline Bytes bytes_of(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A missing or unreadable file gives empty bytes rather than an error.
inline Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The same seed always yields the same bytes, so a test can rebuild its expected content.
inline Bytes random_data(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Every byte is the fill value except the first, so keys made from different fills differ
// everywhere else.
inline VaultKey test_key(std::uint8_t fill) {
  VaultKey key;
  key.fill(fill);
  key[0] = 0x42;
  return key;
}

// The names in a folder, sorted.
inline std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // A missing folder gives an empty set instead of throwing, and the loop stops at the first
  // error.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

inline unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // If stat fails, the zeroed struct makes this return 0.
  return st.st_mode & 0777;
}

// A recording file of `samples` samples of noise, written by the real writer.
inline void record_wav(const fs::path& path, std::size_t samples, unsigned seed) {
  auto writer = AdpcmWriter::create(path, std::make_shared<CaptureStats>(), 10800);
  // If the writer cannot be created, no file is written and the caller's later checks fail on its
  // absence.
  if (!writer.ok()) return;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-0.5f, 0.5f);
  std::vector<float> input(samples);
  for (auto& x : input) x = uni(rng);
  (void)writer->push(input);
  (void)writer->finish();
}

// The patient name holds quotes and non-ASCII letters, so the sample also tests escaping.
// appointment_id stays null.
inline Meta sample_meta() {
  Meta meta;
  meta.patient_id = "p-1";
  meta.patient_name = "Ana \"Lu\" Ødegård";
  meta.appointment_id = std::nullopt;
  meta.consent = "written";
  meta.consent_at = 1765000000;
  meta.mode = "video";
  meta.template_id = "soap";
  meta.owner = "user-7";
  return meta;
}

}  // namespace orv::testing
