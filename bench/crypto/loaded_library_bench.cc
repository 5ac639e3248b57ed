// The adapter over an encryption library loaded from disk (the tree's test
// library, no symbol loader installed) against bare EVP aes-128-xts on the
// same bytes: both alternately on packets of 208 and 1200 bytes, each timed
// alone. ratio is bare time over ours, so packets/s of ours over bare.
// Goal: at least 0.85.
#include <openssl/evp.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/echo/alternating_ratio.h"
#include "sdk/commons/plugin_manager.h"

namespace {

using namespace tavix::rtc;

void BM_LoadedLibraryVsBareEvp(benchmark::State& state) {
  setTavixRtcEngineExternalSymbolLoader(nullptr);
  plugin::PluginEncryption adapter(KOLVANE_BENCH_CRYPTO_LIBRARY);
  if (!adapter.isInitialized()) {
    state.SkipWithError("the test library did not load");
    return;
  }
  std::vector<unsigned char> key, iv;
  const void* cipher = adapter.generateKeyAndIv("aes-128-xts", "appidchannelbench", key, iv);
  plugin::EncryptionContext* context = adapter.createCipherContext(cipher);
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<unsigned char> in(n, 7), out(n + 16), bare_out(n + 16);
  EVP_CIPHER_CTX* bare = EVP_CIPHER_CTX_new();
  double ours_ns = 0, bare_ns = 0;
  for (auto _ : state) {
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    int written = adapter.encryptBuffer(*context, out.data(), in.data(), static_cast<int>(n), key.data(), iv.data());
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    int a = 0, b = 0;
    EVP_EncryptInit_ex(bare, EVP_aes_128_xts(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(bare, bare_out.data(), &a, in.data(), static_cast<int>(n));
    EVP_EncryptFinal_ex(bare, bare_out.data() + a, &b);
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(written);
    benchmark::DoNotOptimize(bare_out.data());
    ours_ns += (t1 - t0) * 1e9;
    bare_ns += (t2 - t1) * 1e9;
  }
  if (out != bare_out) state.SkipWithError("the two disagree");
  EVP_CIPHER_CTX_free(bare);
  adapter.destroyCipherContext(context);
  setTavixRtcEngineExternalSymbolLoader(&get_symbol_address);
  const double runs = static_cast<double>(state.iterations());
  state.counters["ours_ns"] = ours_ns / runs;
  state.counters["bare_ns"] = bare_ns / runs;
  kolvane::bench::ReportRatio(state, ours_ns > 0 ? bare_ns / ours_ns : 0, 0.85, true);
}

BENCHMARK(BM_LoadedLibraryVsBareEvp)->Arg(208)->Arg(1200);

}  // namespace
