// One hour of 16 kHz audio through our writer and through libsndfile, the
// same samples in the same run. Files go to $ORV_BENCH_DIR (default /tmp).
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include "rec/wav/adpcm_writer.h"

namespace {

// 57,600,000 samples, about 230 MB as floats, generated once and shared by all benchmarks.
constexpr std::size_t kHour = 16000 * 3600;
constexpr std::size_t kPass = 1600;  // the capture thread hands 100 ms at a time

// The function-local static builds the samples on first use, before any timed loop, and seed 7
// gives both writers identical input in every run.
const std::vector<float>& hour_of_audio() {
  static const std::vector<float> samples = [] {
    std::vector<float> out(kHour);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A sine of amplitude 0.4 plus Gaussian noise with a standard deviation of 0.05.
      out[i] = 0.4f * std::sin(static_cast<float>(i) * 0.031f) + noise(rng);
    }
    return out;
  }();
  return samples;
}

std::filesystem::path bench_file(const char* name) {
  const char* dir = std::getenv("ORV_BENCH_DIR");
  return std::filesystem::path(dir ? dir : "/tmp") / name;
}

// Times the block encoder alone, without file I/O; the PCM conversion runs before the timed loop.
void BM_EncodeBlocksOnly(benchmark::State& state) {
  const auto& audio = hour_of_audio();
  std::vector<std::int16_t> pcm(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) pcm[i] = orv::to_pcm16(audio[i]);
  for (auto _ : state) {
    orv::AdpcmState enc;
    std::uint8_t sum = 0;
    // Only whole blocks are encoded: 57,600,000 samples give 114,059 blocks of 505 and leave 205
    // samples out.
    for (std::size_t at = 0; at + 505 <= pcm.size(); at += 505) {
      // Folding one byte of each block into sum and passing it to DoNotOptimize keeps the compiler
      // from discarding the encoding.
      sum ^= orv::encode_adpcm_block(enc, std::span(pcm).subspan(at, 505))[100];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_WriterHour(benchmark::State& state) {
  const auto& audio = hour_of_audio();
  const auto path = bench_file("orv-bench-ours.wav");
  // The chunk size comes from the benchmark argument: the whole hour in one push, or 100 ms
  // passes; 57,600,000 divides into exactly 36,000 passes.
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // A cap of 10800 seconds, three hours, is above the hour, so no sample is dropped.
    auto writer = orv::AdpcmWriter::create(path, std::make_shared<orv::CaptureStats>(), 10800);
    if (!writer.ok()) state.SkipWithError(writer.error().c_str());
    for (std::size_t at = 0; at < audio.size(); at += chunk) {
      const auto n = std::min(chunk, audio.size() - at);
      if (!writer->push(std::span(audio).subspan(at, n)).ok()) state.SkipWithError("push");
    }
    if (!writer->finish().ok()) state.SkipWithError("finish");
  }
  // Each iteration recreates and truncates the same path; the file is removed once, after the last
  // one.
  std::filesystem::remove(path);
}

void BM_LibsndfileHour(benchmark::State& state) {
  const auto& audio = hour_of_audio();
  const auto path = bench_file("orv-bench-sndfile.wav");
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    SF_INFO info{};
    info.samplerate = 16000;
    info.channels = 1;
    // The same mono IMA ADPCM WAV at 16 kHz, so both runs write the same kind of file.
    info.format = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr) state.SkipWithError(sf_strerror(nullptr));
    for (std::size_t at = 0; at < audio.size(); at += chunk) {
      const auto n = std::min(chunk, audio.size() - at);
      sf_write_float(sf, audio.data() + at, static_cast<sf_count_t>(n));
    }
    sf_close(sf);
  }
  std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_EncodeBlocksOnly)->Unit(benchmark::kMillisecond);
// One call for the hour (one checkpoint), and 100 ms passes (a checkpoint,
// header rewrite plus flush to disk, about once a second, as in a recording).
BENCHMARK(BM_WriterHour)->Arg(kHour)->Arg(kPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibsndfileHour)->Arg(kHour)->Arg(kPass)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
