// How fast one source is brought to 16 kHz.
#include <benchmark/benchmark.h>

#include <cmath>

#include "rec/resampler.h"

namespace orv {
namespace {

// Feeds one 10 ms buffer at each rate through a single Resampler many times, so its state carries
// from call to call as in a stream.
void BM_Resample(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> input(rate / 100);  // one 10 ms buffer
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::sin(0.01f * i);
  Resampler resampler(rate);
  std::vector<float> out;
  // Capacity reserved up front, and clear() keeps it, so the timing leaves out the growth of
  // `out`.
  out.reserve(input.size() * 2 + 2);
  for (auto _ : state) {
    out.clear();
    resampler.run(input, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are input samples, for example 480 per pass at 48000 Hz.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_Resample)->Arg(8000)->Arg(44100)->Arg(48000);

}  // namespace
}  // namespace orv

BENCHMARK_MAIN();
