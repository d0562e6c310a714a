// Real crashes: a child process is killed with SIGKILL in the middle of its
// work, and the next start must find what it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "rec/wav/wav_header.h"
#include "store/recovery.h"
#include "store_test_util.h"

namespace orv {
namespace {

using namespace orv::testing;

// Shared with the child: how many samples it has pushed so far.
struct Progress {
  std::atomic<std::uint64_t> pushed{0};
};

std::vector<float> speech_like(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] =
        0.5f * std::sin(static_cast<float>(i) * 0.02f) * std::sin(static_cast<float>(i) * 0.0007f) +
        noise(rng);
  }
  return out;
}

// The blocks an undisturbed writer makes of the same input.
Bytes reference_blocks(const std::vector<float>& input, std::size_t blocks) {
  Bytes out;
  AdpcmState state;
  std::vector<std::int16_t> pcm(kSamplesPerBlock);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < kSamplesPerBlock; ++i)
      pcm[i] = to_pcm16(input[b * kSamplesPerBlock + i]);
    const auto block = encode_adpcm_block(state, pcm);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

long long decoded_frames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
  if (sf == nullptr) return -1;
  std::vector<short> pcm(static_cast<std::size_t>(info.frames));
  const auto got = sf_read_short(sf, pcm.data(), info.frames);
  sf_close(sf);
  return got == info.frames ? info.frames : -1;
}

TEST(Crash, KilledRecordingIsRecoveredAtTheNextStart) {
  const auto input = speech_like(16000 * 20);
  auto* progress = static_cast<Progress*>(
      ::mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(progress, MAP_FAILED);
  std::mt19937 rng(std::random_device{}());
  const int kill_after_ms[] = {
      15, 60, 140, 260, static_cast<int>(rng() % 300) + 20, static_cast<int>(rng() % 300) + 20};
  for (int delay : kill_after_ms) {
    SCOPED_TRACE(::testing::Message() << "killed after " << delay << " ms");
    TempDir tmp;
    const VisitStore store{tmp.path() / "visits", test_key(9), false};
    const VisitDir dir = *create_visit_dir(store, "001765432109876-0a1b2c3d");
    ASSERT_TRUE(write_recording_meta(dir, sample_meta()).ok());
    new (progress) Progress();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto writer =
          AdpcmWriter::create(dir.file(kRecordingWav), std::make_shared<CaptureStats>(), 10800);
      if (!writer.ok()) ::_exit(1);
      // 100 ms passes, a little faster than real time.
      for (std::size_t at = 0; at + 1600 <= input.size(); at += 1600) {
        if (!writer->push(std::span(input).subspan(at, 1600)).ok()) ::_exit(2);
        progress->pushed.store(at + 1600);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      ::pause();
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::uint64_t pushed = progress->pushed.load();
    const std::uint64_t written_bytes = pushed / kSamplesPerBlock * kBlockBytes;

    const bool recovered = recover_interrupted_visits(store);
    if (!recovered) {
      // Only a recording too short to keep may go.
      EXPECT_LE(written_bytes, kMinKeptDataBytes + 8192u);
      // Killed before the audio file existed, the folder keeps only its
      // start record; otherwise it is gone.
      if (entry_exists(dir.folder)) {
        EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kRecordingMeta}));
      }
      continue;
    }
    ASSERT_TRUE(is_unsent_visit(dir));
    EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kVisitSealed, kVisitMeta}));
    EXPECT_EQ(read_meta(dir, dir.file(kVisitMeta)), sample_meta());
    const Bytes wav = *unseal(dir.vault_key, read_bytes(dir.file(kVisitSealed)));
    ASSERT_GE(wav.size(), kWavHeaderBytes);
    const std::size_t data = wav.size() - kWavHeaderBytes;
    EXPECT_EQ(data % kBlockBytes, 0u);
    EXPECT_LE(written_bytes, data + 8192) << "at most 8,192 bytes of audio lost";
    // The audio is exactly what the writer encoded, block for block.
    const Bytes expected = reference_blocks(input, data / kBlockBytes);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wav.begin() + kWavHeaderBytes));
    write_bytes(tmp.path() / "check.wav", wav);
    EXPECT_EQ(decoded_frames(tmp.path() / "check.wav"),
              static_cast<long long>(data / kBlockBytes * kSamplesPerBlock));
  }
  ::munmap(progress, sizeof(Progress));
}

TEST(Crash, KilledMetaRewriteLeavesARecordThatReads) {
  TempDir tmp;
  const VisitStore store{tmp.path() / "visits", test_key(9), false};
  const VisitDir dir = *create_visit_dir(store, "001765432109876-0a1b2c3d");
  Meta a = sample_meta();
  Meta b = sample_meta();
  b.appointment_id = std::string(3000, 'x');  // a larger record takes longer to write
  ASSERT_TRUE(write_meta(dir, a).ok());
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        if (!write_meta(dir, i % 2 ? a : b).ok()) ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    const auto meta = read_meta(dir, dir.file(kVisitMeta));
    ASSERT_TRUE(meta.has_value()) << "round " << round;
    EXPECT_TRUE(*meta == a || *meta == b);
  }
  // A temporary file the kill may have left goes at the next start.
  recover_interrupted_visits(store);
  EXPECT_EQ(names_in(dir.folder), (std::set<std::string>{kVisitMeta}));
}

}  // namespace
}  // namespace orv
