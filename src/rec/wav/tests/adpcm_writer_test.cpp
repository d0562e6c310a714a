/*
 * Tests the ADPCM writer against libsndfile, used both as an independent encoder and as a decoder,
 * and covers the empty header, float-to-PCM conversion, the sample cap, the header seen on disk
 * between checkpoints, the encoder's step index across blocks, and a write refused by a file size
 * limit. Small helpers make a temporary directory, read whole files, build seeded signals and push
 * them in fixed, single or random chunk sizes. The file-size test runs each case in a forked
 * child, so lowering RLIMIT_FSIZE and ignoring SIGXFSZ never touch the test process itself.
 */
#include "rec/wav/adpcm_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "rec/wav/wav_header.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-wav-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer it is given, so it needs the writable
    // string rather than a literal.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // istreambuf_iterator reads raw bytes with no whitespace skipping; an unreadable file gives an
  // empty vector, which the size checks then catch.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t u32_at(const Bytes& b, std::size_t at) {
  // Little-endian read; the top byte is widened to uint32 before the shift by 24, because shifting
  // a promoted int would overflow for bytes of 0x80 and above.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

// libsndfile, an independent encoder, fed the same 16-bit samples. At its
// declared 8 kHz it uses our block size; only the rate fields then differ.
Bytes libsndfile_file(const fs::path& path, const std::vector<float>& input) {
  std::vector<short> pcm;
  for (float x : input) pcm.push_back(to_pcm16(x));
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
  SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
  if (sf == nullptr) return {};
  EXPECT_EQ(sf_write_short(sf, pcm.data(), static_cast<sf_count_t>(pcm.size())),
            static_cast<sf_count_t>(pcm.size()));
  sf_close(sf);
  Bytes bytes = read_file(path);
  // Bytes 24 to 31 are the sample rate and byte rate of the fmt chunk, so libsndfile's 8 kHz
  // values are replaced with ours; a file too short for a header is left as is and fails the
  // comparison.
  if (bytes.size() >= kWavHeaderBytes) {
    // The rate fields do not depend on the data size, so the header of an empty recording supplies
    // them.
    const auto ours = wav_header(0);
    std::copy(ours.begin() + 24, ours.begin() + 32, bytes.begin() + 24);
  }
  return bytes;
}

std::vector<short> decode_with_libsndfile(const fs::path& path, int* rate) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(sf, nullptr) << sf_strerror(nullptr);
  if (sf == nullptr) return {};
  // The frame count comes from the file's own header, so a wrong fact or data size shows up as a
  // size mismatch.
  std::vector<short> out(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_short(sf, out.data(), info.frames), info.frames);
  sf_close(sf);
  *rate = info.samplerate;
  return out;
}

enum class Signal { kNoise, kSine, kSquare, kSilence, kOutOfRange };

// The fixed seed makes every case reproducible. The square wave flips between full scale every 37
// samples: samples 0 to 36 are -1, 37 to 73 are +1.
std::vector<float> make_signal(Signal kind, std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case Signal::kNoise:
        out[i] = uni(rng);
        break;
      case Signal::kSine:
        out[i] = 0.6f * std::sin(static_cast<float>(i) * 0.07f);
        break;
      case Signal::kSquare:
        out[i] = (i / 37) % 2 ? 1.0f : -1.0f;
        break;
      case Signal::kSilence:
        out[i] = 0.0f;
        break;
      case Signal::kOutOfRange:
        out[i] = 3.0f * uni(rng);
        break;
    }
  }
  // Besides values up to plus or minus 3 that must clip, one NaN checks that it converts without
  // disturbing the encoder.
  if (kind == Signal::kOutOfRange && n > 10) out[7] = std::nanf("");
  return out;
}

// Pushes `input` in chunks: 0 means one call, otherwise fixed chunks, or
// random sizes up to 2,000 for -1.
void push_in_chunks(AdpcmWriter& writer, const std::vector<float>& input, int chunk,
                    unsigned seed) {
  std::mt19937 rng(seed);
  std::size_t at = 0;
  while (at < input.size()) {
    std::size_t n = input.size() - at;
    if (chunk > 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(chunk));
    // rng() % 2000 can be 0, so some pushes are empty; the loop still advances because each turn
    // draws a new size.
    if (chunk < 0) n = std::min<std::size_t>(n, rng() % 2000);
    // ASSERT_TRUE returns from this helper only, so the test goes on to finish a partial file and
    // the later size and byte checks report it.
    ASSERT_TRUE(writer.push(std::span(input).subspan(at, n)).ok());
    at += n;
  }
}

// Sample counts of 0, 1, 504, 505 and 506 sit around one block of 505 samples; each case truncates
// and rewrites the same ours.wav.
TEST(AdpcmWriter, MatchesLibsndfileByteForByte) {
  struct Case {
    Signal signal;
    std::size_t samples;
    int chunk;
  } cases[] = {
      {Signal::kNoise, 0, 0},           {Signal::kNoise, 1, 0},       {Signal::kNoise, 504, 0},
      {Signal::kNoise, 505, 0},         {Signal::kNoise, 506, 1},     {Signal::kNoise, 1010, 505},
      {Signal::kNoise, 16160, 0},       {Signal::kNoise, 16160, 505}, {Signal::kNoise, 100003, -1},
      {Signal::kSine, 48000, 1600},     {Signal::kSquare, 20200, -1}, {Signal::kSilence, 5050, 0},
      {Signal::kOutOfRange, 9999, 333},
  };
  TempDir dir;
  unsigned seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << static_cast<int>(c.signal) << ", " << c.samples
                                    << " samples, chunk " << c.chunk);
    // Pre-increment gives each case its own seed, which push_in_chunks also uses for random chunk
    // sizes.
    const auto input = make_signal(c.signal, c.samples, ++seed);
    const fs::path ours = dir.path() / "ours.wav";
    auto writer = AdpcmWriter::create(ours, std::make_shared<CaptureStats>(), 10800);
    ASSERT_TRUE(writer.ok()) << writer.error();
    push_in_chunks(*writer, input, c.chunk, seed);
    ASSERT_TRUE(writer->finish().ok());

    const Bytes got = read_file(ours);
    // Ceiling division: 506 samples need (506 + 504) / 505 = 2 blocks, and 0 samples need none.
    const std::size_t blocks = (c.samples + kSamplesPerBlock - 1) / kSamplesPerBlock;
    ASSERT_EQ(got.size(), kWavHeaderBytes + blocks * kBlockBytes);
    // Offset 48 is the fact sample count, which includes the zero padding of the last block: 506
    // samples report 1010.
    EXPECT_EQ(u32_at(got, 48), blocks * kSamplesPerBlock);
    if (c.samples > 0) {
      // libsndfile writes nothing for an empty file; the other cases must match
      // it whole, header included.
      EXPECT_EQ(got, libsndfile_file(dir.path() / "ref.wav", input));
    }
    int rate = 0;
    const auto decoded = decode_with_libsndfile(ours, &rate);
    EXPECT_EQ(rate, 16000);
    // libsndfile must read our header as 16 kHz and decode the padded sample count.
    EXPECT_EQ(decoded.size(), blocks * kSamplesPerBlock);
  }
}

TEST(AdpcmWriter, EmptyRecordingHeader) {
  TempDir dir;
  auto writer = AdpcmWriter::create(dir.path() / "a.wav", std::make_shared<CaptureStats>(), 60);
  ASSERT_TRUE(writer.ok());
  const auto expected = wav_header(0);
  EXPECT_EQ(read_file(dir.path() / "a.wav"), Bytes(expected.begin(), expected.end()));
  ASSERT_TRUE(writer->finish().ok());
  const Bytes got = read_file(dir.path() / "a.wav");
  // After finish with no samples the file is still the bare 60-byte header: RIFF size 52 (60 minus
  // its first 8 bytes), zero samples, zero data bytes, and byte rate 8110.
  ASSERT_EQ(got.size(), 60u);
  EXPECT_EQ(u32_at(got, 4), 52u);
  EXPECT_EQ(u32_at(got, 48), 0u);
  EXPECT_EQ(u32_at(got, 56), 0u);
  EXPECT_EQ(u32_at(got, 28), 8110u);
}

// The cases show scaling by 32767 with truncation toward zero (0.5 gives 16383 from 16383.5,
// 0.99999 gives 32766), clipping to plus or minus 32767 so -32768 never appears, and NaN mapped to
// 0.
TEST(AdpcmWriter, SampleConversion) {
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767},      {-1.0f, -32767},   {0.99999f, 32766},  {2.0f, 32767},
               {-5.0f, -32767},    {0.5f, 16383},     {-0.5f, -16383},    {0.0f, 0},
               {std::nanf(""), 0}, {INFINITY, 32767}, {-INFINITY, -32767}};
  for (const auto& c : cases) EXPECT_EQ(to_pcm16(c.in), c.out) << c.in;
}

// A cap of 1 second is 16000 samples. Pushing exactly 16000, even followed by an empty push, keeps
// all without the flag; one sample more in any call sets it.
TEST(AdpcmWriter, CapDropsSamplesAndSetsTheFlag) {
  struct Case {
    std::vector<std::size_t> pushes;  // sample counts pushed, one call each
    std::uint64_t kept;
    bool limit;
  } cases[] = {
      {{20000}, 16000, true},    {{16000}, 16000, false},         {{16000, 1}, 16000, true},
      {{15999, 2}, 16000, true}, {{505, 15495, 0}, 16000, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto stats = std::make_shared<CaptureStats>();
    auto writer = AdpcmWriter::create(dir.path() / "cap.wav", stats, 1);
    ASSERT_TRUE(writer.ok());
    for (std::size_t n : c.pushes) {
      const auto input = make_signal(Signal::kNoise, n, static_cast<unsigned>(n));
      ASSERT_TRUE(writer->push(input).ok());
    }
    // samples_written counts pending samples too: 16000 kept while only 31 blocks, 15655 samples,
    // are on disk.
    EXPECT_EQ(stats->samples_written.load(), c.kept);
    EXPECT_EQ(stats->limit_reached.load(), c.limit);
    // 16000 / 505 = 31 whole blocks of 256 bytes, 7936 bytes, leaving 345 samples pending.
    EXPECT_EQ(writer->data_bytes(), c.kept / kSamplesPerBlock * kBlockBytes);
    ASSERT_TRUE(writer->finish().ok());
    // The pending 345 samples still go out as the 32nd block.
    EXPECT_EQ(fs::file_size(dir.path() / "cap.wav"), 60u + 32u * 256u);
  }
}

// The on-disk header moves only at a checkpoint, after 8192 bytes (32 blocks of 256) written since
// the last one, and the checkpoint falls at the end of the push that crosses it. In the last case
// the first 30000-sample push checkpoints 59 blocks, and the second checkpoints 60000 / 505 = 118
// blocks, 30208 bytes.
TEST(AdpcmWriter, HeaderOnDiskFollowsCheckpoints) {
  // What another reader (the recovery after a crash) sees in the header
  // after each push.
  struct Case {
    int chunk;
    int calls;
    std::uint32_t header_data_bytes;
  } cases[] = {
      {16160, 1, 8192},  // 32 blocks in one call: one checkpoint at its end
      {505, 31, 0},      // 31 blocks: not yet
      {505, 32, 8192},   // the 32nd block checkpoints
      {505, 33, 8192},   // and the 33rd waits for the next 32
      {16159, 1, 0},     // 31 whole blocks and 504 pending
      {30000, 2, 60000 / 505 * 256},
  };
  TempDir dir;
  const fs::path path = dir.path() / "c.wav";
  for (const auto& c : cases) {
    auto writer = AdpcmWriter::create(path, std::make_shared<CaptureStats>(), 10800);
    ASSERT_TRUE(writer.ok());
    // Every push sends the same samples; only the counts matter here.
    const auto input = make_signal(Signal::kSine, static_cast<std::size_t>(c.chunk), 3);
    for (int i = 0; i < c.calls; ++i) ASSERT_TRUE(writer->push(input).ok());
    const Bytes on_disk = read_file(path);
    EXPECT_EQ(u32_at(on_disk, 56), c.header_data_bytes) << c.chunk << " x " << c.calls;
    // The RIFF size must move in step with the data size, 52 bytes above it.
    EXPECT_EQ(u32_at(on_disk, 4), c.header_data_bytes + 52);
  }
}

// A full-scale square flipping every 3 samples drives the step index to its top value of 88, the
// last entry of the IMA ADPCM step table, within four blocks.
TEST(AdpcmEncoder, StepIndexCarriesAcrossBlocksAndStaysInRange) {
  std::vector<std::int16_t> square(505 * 4);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 3) % 2 ? 32767 : -32768;
  AdpcmState state;
  int reached_top = 0;
  for (std::size_t b = 0; b < 4; ++b) {
    const int index_before = state.step_index;
    const auto block = encode_adpcm_block(state, std::span(square).subspan(b * 505, 505));
    // Byte 2 of each block header holds the step index the block starts from, which must be the
    // index the previous block ended with, so the state carries over rather than resetting; byte 3
    // is reserved as 0.
    EXPECT_EQ(block[2], index_before);
    EXPECT_EQ(block[3], 0);
    EXPECT_GE(state.step_index, 0);
    EXPECT_LE(state.step_index, 88);
    EXPECT_GE(state.predictor, -32768);
    EXPECT_LE(state.predictor, 32767);
    // The bool adds as 0 or 1; at least one block must end at the top of the range to show the
    // clamp is reached.
    reached_top += state.step_index == 88;
  }
  EXPECT_GT(reached_top, 0);

  std::vector<std::int16_t> zeros(505);
  AdpcmState fresh;
  const auto block = encode_adpcm_block(fresh, zeros);
  // From a fresh state, silence encodes to an all-zero block, header included.
  EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](auto b) { return b == 0; }));
}

// A write cut short by a file size limit (the kernel writes part, then
// refuses) must leave no torn block: after the limit is lifted the same
// writer produces the very bytes of an undisturbed one.
TEST(AdpcmWriter, FailedWriteLeavesNoTornBlock) {
  TempDir dir;
  const auto input = make_signal(Signal::kNoise, 505 * 40 + 123, 9);
  const fs::path reference = dir.path() / "ref.wav";
  {
    auto writer = AdpcmWriter::create(reference, std::make_shared<CaptureStats>(), 10800);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer->push(input).ok());
    ASSERT_TRUE(writer->finish().ok());
  }
  // The first limit cuts block 4 after 100 of its 256 bytes, the second refuses block 4 at its
  // start, the third hits block 36, after the 32-block checkpoint.
  const rlim_t limits[] = {
      60 + 3 * 256 + 100,  // block 4 written in part
      60 + 3 * 256,        // block 4 refused outright
      60 + 35 * 256 + 1,   // a block after a checkpoint
  };
  for (const rlim_t limit : limits) {
    const fs::path path = dir.path() / "cut.wav";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Without ignoring SIGXFSZ, a write past RLIMIT_FSIZE would kill the child instead of
      // returning an error to the writer.
      std::signal(SIGXFSZ, SIG_IGN);
      rlimit original{};
      ::getrlimit(RLIMIT_FSIZE, &original);
      // Each distinct exit code names the step that failed, and _exit skips the test framework's
      // exit handlers in the child.
      auto writer = AdpcmWriter::create(path, std::make_shared<CaptureStats>(), 10800);
      if (!writer.ok()) ::_exit(10);
      rlimit low = original;
      low.rlim_cur = limit;
      ::setrlimit(RLIMIT_FSIZE, &low);
      // One block per call, so the failing call holds exactly the lost block.
      std::size_t at = 0;
      while (writer->push(std::span(input).subspan(at, 505)).ok()) {
        at += 505;
        // With 35 blocks the latest limit to bite, 38 blocks without a failure means the limit
        // never took effect.
        if (at > 505 * 38) ::_exit(11);
      }
      // The failed block's samples stay pending inside the writer, so the index moves past them.
      at += 505;
      if (writer->push(std::span(input).subspan(at, 1)).ok()) ::_exit(12);  // nothing overruns
      ::setrlimit(RLIMIT_FSIZE, &original);
      // The caller stops pushing after a failure; here the rest arrives anyway
      // once space is back.
      if (!writer->push(std::span(input).subspan(at)).ok()) ::_exit(13);
      if (!writer->finish().ok()) ::_exit(14);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A nonzero exit code here is the child's failing step.
    ASSERT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
    EXPECT_EQ(read_file(path), read_file(reference)) << "limit " << limit;
  }
}

}  // namespace
}  // namespace orv
