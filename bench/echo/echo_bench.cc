// ns per 10 ms of ProcessStream + AnalyzeReverseStream with only the echo
// canceller, then only the mobile echo controller, at 16 and 48 kHz, and of
// speexdsp's echo canceller plus preprocessor (echo state, denoise on, 2048
// taps at 16 kHz and 6144 at 48 kHz) on the same blocks. The Ratio
// benchmarks time both alternately on the thread's CPU clock and report
// ours over speexdsp's with the goal and its verdict. Goals: canceller at
// most 2.0, mobile controller at most 0.6.
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "bench/echo/speech_like.h"
#include "benchmark/benchmark.h"
#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace {

struct Blocks {
  std::vector<std::vector<int16_t>> far, near;
};

// Ten seconds: a speech-like far end (sawtooth bursts of changing pitch over
// noise) and a near end holding its echo 40 ms later, 10 dB down, plus noise.
Blocks MakeBlocks(int rate) {
  std::mt19937 rng(11);
  const int n = rate / 100;
  const int total = n * 1000, delay = rate / 25;
  std::vector<int> far = kolvane::bench::SpeechLike(rate, 1000, &rng);
  far.resize(size_t(total) + size_t(delay));
  Blocks blocks;
  for (int b = 0; b < 1000; ++b) {
    std::vector<int16_t> f(static_cast<size_t>(n)), m(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int at = b * n + i;
      f[size_t(i)] = int16_t(far[size_t(at)]);
      const int echo = at >= delay ? far[size_t(at - delay)] * 10 / 32 : 0;
      m[size_t(i)] = int16_t(echo + int(rng() % 64) - 32);
    }
    blocks.far.push_back(f);
    blocks.near.push_back(m);
  }
  return blocks;
}

struct Apm {
  std::unique_ptr<TavixRTC::AudioProcessing> apm;
  TavixRTC::AudioFrame frame;
  Apm(int rate, bool mobile) {
    apm.reset(TavixRTC::AudioProcessing::Create(nullptr, 0));
    apm->set_sample_rate_hz(rate);
    if (mobile) {
      apm->echo_control_mobile()->Enable(true);
    } else {
      apm->echo_cancellation()->Enable(true);
    }
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = rate / 100;
  }
  void Run(const std::vector<int16_t>& far, const std::vector<int16_t>& near) {
    std::copy(far.begin(), far.end(), frame.samples_);
    apm->AnalyzeReverseStream(&frame);
    std::copy(near.begin(), near.end(), frame.samples_);
    apm->set_stream_delay_ms(40);
    apm->ProcessStream(&frame);
  }
};

struct Speex {
  SpeexEchoState* echo;
  SpeexPreprocessState* pre;
  std::vector<spx_int16_t> out;
  explicit Speex(int rate) : out(size_t(rate / 100)) {
    echo = speex_echo_state_init(rate / 100, rate == 48000 ? 6144 : 2048);
    int r = rate;
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &r);
    pre = speex_preprocess_state_init(rate / 100, rate);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    int on = 1, off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &off);
  }
  ~Speex() {
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
  }
  int Run(const std::vector<int16_t>& far, const std::vector<int16_t>& near) {
    speex_echo_cancellation(echo, near.data(), far.data(), out.data());
    return speex_preprocess_run(pre, out.data());
  }
};

template <typename T, typename... Args>
void PerBlock(benchmark::State& state, int rate, Args... args) {
  const Blocks blocks = MakeBlocks(rate);
  T subject(rate, args...);
  size_t i = 0;
  for (auto _ : state) {
    subject.Run(blocks.far[i], blocks.near[i]);
    i = (i + 1) % blocks.far.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void Ratio(benchmark::State& state, int rate, bool mobile) {
  const Blocks blocks = MakeBlocks(rate);
  Apm ours(rate, mobile);
  Speex speex(rate);
  kolvane::bench::AlternatingRatio(
      state, blocks.far.size(), [&](size_t i) { ours.Run(blocks.far[i], blocks.near[i]); },
      [&](size_t i) { benchmark::DoNotOptimize(speex.Run(blocks.far[i], blocks.near[i])); },
      mobile ? 0.6 : 2.0);
}

void BM_Canceller16k(benchmark::State& s) { PerBlock<Apm>(s, 16000, false); }
void BM_Canceller48k(benchmark::State& s) { PerBlock<Apm>(s, 48000, false); }
void BM_Mobile16k(benchmark::State& s) { PerBlock<Apm>(s, 16000, true); }
void BM_Mobile48k(benchmark::State& s) { PerBlock<Apm>(s, 48000, true); }
void BM_Speex16k(benchmark::State& s) { PerBlock<Speex>(s, 16000); }
void BM_Speex48k(benchmark::State& s) { PerBlock<Speex>(s, 48000); }
void BM_RatioCanceller16k(benchmark::State& s) { Ratio(s, 16000, false); }
void BM_RatioCanceller48k(benchmark::State& s) { Ratio(s, 48000, false); }
void BM_RatioMobile16k(benchmark::State& s) { Ratio(s, 16000, true); }
void BM_RatioMobile48k(benchmark::State& s) { Ratio(s, 48000, true); }

BENCHMARK(BM_Canceller16k);
BENCHMARK(BM_Canceller48k);
BENCHMARK(BM_Mobile16k);
BENCHMARK(BM_Mobile48k);
BENCHMARK(BM_Speex16k);
BENCHMARK(BM_Speex48k);
BENCHMARK(BM_RatioCanceller16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioCanceller48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioMobile16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioMobile48k)->Unit(benchmark::kMillisecond);

}  // namespace
