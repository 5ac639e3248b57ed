// ns per 10 ms of the coding module's receive side on trace T2 (every
// arrival through IncomingPayload, a PlayoutData10Ms every 10 ms, Opus at
// 16 kHz in 20 ms frames at 24 kbit/s) and of speexdsp's jitter buffer with libopus
// decoding and concealing the same frames on the same trace; the Ratio
// benchmark runs both alternately and reports ours over speexdsp's.
// Goal: at most 1.6.
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "bench/echo/speech_like.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/main/acm2/tests/trace_harness.h"

namespace {

using namespace TavixRTC;

struct Setup {
  test::NetworkTrace trace;
  std::vector<test::EncodedFrame> frames;
  CodecInst codec;
  bool ok = false;
  Setup() {
    std::mt19937 rng(34);
    const std::vector<int> like = kolvane::bench::SpeechLike(16000, 1000, &rng);
    const std::vector<int16_t> speech(like.begin(), like.end());
    frames = test::EncodeOpus16k(speech, 24000, &codec);
    ok = test::LoadTrace("T2", &trace) && !frames.empty();
  }
};

const Setup& Shared() {
  static const Setup setup;
  return setup;
}

void Ratio(benchmark::State& state) {
  const Setup& s = Shared();
  if (!s.ok) {
    state.SkipWithError("trace or frames missing");
    return;
  }
  test::TraceRun run{&s.trace, &s.frames};
  double ours_ns = 0, speex_ns = 0, blocks = 0;
  for (auto _ : state) {
    const double t0 = kolvane::bench::ThreadCpuSeconds();
    const auto ours = test::RunReceiver(run, s.codec);
    const double t1 = kolvane::bench::ThreadCpuSeconds();
    const auto speex = test::RunSpeex(run);
    const double t2 = kolvane::bench::ThreadCpuSeconds();
    benchmark::DoNotOptimize(speex.size());
    ours_ns += (t1 - t0) * 1e9;
    speex_ns += (t2 - t1) * 1e9;
    blocks += double(ours.size());
  }
  state.counters["ours_ns_per_10ms"] = ours_ns / blocks;
  state.counters["speexdsp_ns_per_10ms"] = speex_ns / blocks;
  kolvane::bench::ReportRatio(state, speex_ns > 0 ? ours_ns / speex_ns : 0, 1.6);
}
BENCHMARK(Ratio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
