// Sealing and unsealing a three-hour recording (88 MB) whole, next to
// OpenSSL's own AES-256-GCM throughput at 16 KiB blocks: `openssl speed`
// run from here in the same run, and the same loop in process. The plain
// interface pays for a fresh 88 MB buffer each time (page faults, which
// are slow on some virtual machines); the in-place forms do not.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "store/vault.h"

namespace {

constexpr std::size_t kRecording = 10800 * 8110 + 60;

const orv::Bytes& recording() {
  static const orv::Bytes bytes = [] {
    orv::Bytes out(kRecording);
    std::mt19937_64 rng(3);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  }();
  return bytes;
}

orv::VaultKey key() {
  orv::VaultKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7);
  return k;
}

// The Part's plain interface: a new buffer for the result.
void BM_Seal88MB(benchmark::State& state) {
  const auto& plain = recording();
  for (auto _ : state) benchmark::DoNotOptimize(orv::seal(key(), plain));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_Unseal88MB(benchmark::State& state) {
  const orv::Bytes sealed = orv::seal(key(), recording());
  for (auto _ : state) {
    auto plain = orv::unseal(key(), sealed);
    if (!plain) state.SkipWithError("unseal");
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording().size()));
}

// What finalizing does: the file read into a framed buffer, sealed there.
void BM_SealInPlace88MB(benchmark::State& state) {
  orv::Bytes framed(12 + recording().size() + 16);
  std::copy(recording().begin(), recording().end(), framed.begin() + 12);
  for (auto _ : state) {
    orv::seal_in_place(key(), framed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording().size()));
}

void BM_UnsealInPlace88MB(benchmark::State& state) {
  const orv::Bytes sealed = orv::seal(key(), recording());
  orv::Bytes work = sealed;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(sealed.begin(), sealed.end(), work.begin());
    state.ResumeTiming();
    if (!orv::unseal_in_place(key(), work)) state.SkipWithError("unseal");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording().size()));
}

// What `openssl speed -evp aes-256-gcm -bytes 16384` measures: one context,
// 16 KiB updates.
void BM_OpensslGcm16KiB(benchmark::State& state) {
  const auto k = key();
  const unsigned char iv[12] = {};
  std::vector<unsigned char> in(16384, 1), out(16384);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.data(), iv);
  for (auto _ : state) {
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}

void run_openssl_speed() {
  std::FILE* pipe =
      ::popen("openssl speed -evp aes-256-gcm -bytes 16384 -seconds 2 2>/dev/null", "r");
  if (pipe == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    const std::string text = line;
    if (text.rfind("AES-256-GCM", 0) == 0 || text.rfind("aes-256-gcm", 0) == 0 ||
        text.rfind("type", 0) == 0) {
      std::cout << "openssl speed: " << text;
    }
  }
  ::pclose(pipe);
}

}  // namespace

BENCHMARK(BM_Seal88MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Unseal88MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealInPlace88MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnsealInPlace88MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpensslGcm16KiB);

int main(int argc, char** argv) {
  run_openssl_speed();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
