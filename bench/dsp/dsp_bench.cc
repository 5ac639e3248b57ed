// Cost of sample-rate conversion of one 10 ms block and of the real FFTs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/fft/fft4g.h"
#include "common_audio/resampler/include/push_resampler.h"
#include "common_audio/resampler/include/resampler.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace {

// The fixed seed gives the same samples on every run, so timings compare across runs and
// converters. Subtracting 16384 centres the draws: 0 becomes -16384 and 32767 becomes 16383.
std::vector<int16_t> Noise(int n) {
  std::vector<int16_t> v(n);
  uint32_t seed = 17;
  for (auto& s : v) s = static_cast<int16_t>(TavixRtcSpl_RandU(&seed) - 16384);
  return v;
}

// The fixed-point converters on their own, one 10 ms block per iteration.
template <typename State, int kIn, int kOut, int kScratch>
void RunSplConverter(benchmark::State& state,
                     void (*run)(const int16_t*, int16_t*, State*, int32_t*),
                     void (*reset)(State*)) {
  const std::vector<int16_t> in = Noise(kIn);
  int16_t out[kOut];
  int32_t scratch[kScratch];
  State st;
  // Reset once, outside the loop: the filter state then carries over from block to block, as in a
  // continuous stream.
  reset(&st);
  for (auto _ : state) {
    run(in.data(), out, &st, scratch);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Spl48To16(benchmark::State& state) {
  // 10 ms is a hundredth of the rate, so 480 samples go in at 48 kHz and 160 come out at 16 kHz.
  // The scratch size must be the constant belonging to this converter.
  RunSplConverter<TavixRtcSpl_State48khzTo16khz, 480, 160, kTavixRtcSpl_Scratch48khzTo16khz>(
      state, TavixRtcSpl_Resample48khzTo16khz, TavixRtcSpl_ResetResample48khzTo16khz);
}
BENCHMARK(BM_Spl48To16);

void BM_Spl16To48(benchmark::State& state) {
  RunSplConverter<TavixRtcSpl_State16khzTo48khz, 160, 480, kTavixRtcSpl_Scratch16khzTo48khz>(
      state, TavixRtcSpl_Resample16khzTo48khz, TavixRtcSpl_ResetResample16khzTo48khz);
}
BENCHMARK(BM_Spl16To48);

// The fixed-ratio resampler (allocates its work buffers per push).
void BM_Resampler(benchmark::State& state, int in_hz, int out_hz) {
  TavixRTC::Resampler r(in_hz, out_hz, TavixRTC::kResamplerSynchronous);
  // Both buffers hold 10 ms: for 48000 to 16000 that is 480 samples in and room for 160 out.
  const std::vector<int16_t> in = Noise(in_hz / 100);
  std::vector<int16_t> out(out_hz / 100);
  int len = 0;
  for (auto _ : state) {
    r.Push(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()), len);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_Resampler, 48To16, 48000, 16000);
BENCHMARK_CAPTURE(BM_Resampler, 16To48, 16000, 48000);

// The sinc resampler behind the voice engine's conversions.
void BM_PushResampler(benchmark::State& state, int in_hz, int out_hz) {
  TavixRTC::PushResampler r;
  // Sets up one channel before the loop, so the timing covers conversion only.
  r.InitializeIfNeeded(in_hz, out_hz, 1);
  const std::vector<int16_t> in = Noise(in_hz / 100);
  std::vector<int16_t> out(out_hz / 100);
  for (auto _ : state) {
    r.Resample(in.data(), static_cast<int>(in.size()), out.data(), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK_CAPTURE(BM_PushResampler, 48To16, 48000, 16000);
BENCHMARK_CAPTURE(BM_PushResampler, 16To48, 16000, 48000);

// Fixed-point real FFT (order 7 = 128 points, 8 = 256 points).
void BM_FixedRealFFT(benchmark::State& state) {
  TavixRtcSpl_Init();
  const int order = static_cast<int>(state.range(0));
  struct RealFFT* fft = TavixRtcSpl_CreateRealFFT(order);
  const std::vector<int16_t> in = Noise(1 << order);
  // A real transform of N points yields N / 2 + 1 complex bins, which is N + 2 values: order 7
  // gives 65 bins in 130 values.
  std::vector<int16_t> out((1 << order) + 2);
  for (auto _ : state) {
    TavixRtcSpl_RealForwardFFT(fft, in.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  TavixRtcSpl_FreeRealFFT(fft);
}
BENCHMARK(BM_FixedRealFFT)->Arg(7)->Arg(8);

// Floating-point real DFT, general form.
void BM_FloatRdft(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // The zeroed ip makes the first call build its tables in ip and w. Both must then live on
  // unchanged through the loop, or the table setup would be timed too.
  std::vector<size_t> ip(2 + 16, 0);
  std::vector<float> w(n / 2), a(n), src(n);
  // A repeating ramp from -8 to 8: i = 16 gives 8 and i = 17 starts again at -8.
  for (size_t i = 0; i < n; i++) src[i] = static_cast<float>(i % 17) - 8.0f;
  TavixRtc_rdft(n, 1, a.data(), ip.data(), w.data());  // builds the tables
  for (auto _ : state) {
    // The transform works in place, so the input is restored each time; otherwise each pass would
    // transform the last one's output and the values would keep growing. The copy is timed as
    // well.
    a = src;
    TavixRtc_rdft(n, 1, a.data(), ip.data(), w.data());
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_FloatRdft)->Arg(128)->Arg(256);

// The echo canceller's fixed 128-point transform.
void BM_AecRdft128(benchmark::State& state) {
  // Must come before the first transform, and stays outside the timed loop.
  aec_rdft_init();
  std::vector<float> a(128), src(128);
  for (size_t i = 0; i < 128; i++) src[i] = static_cast<float>(i % 13) - 6.0f;
  for (auto _ : state) {
    // Restores the input that the in-place transform overwrote, so this copy counts here too.
    a = src;
    aec_rdft_forward_128(a.data());
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_AecRdft128);

}  // namespace
