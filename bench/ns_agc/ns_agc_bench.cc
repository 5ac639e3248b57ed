// ns per 10 ms of ProcessStream at 16 and 48 kHz with only the lower-band
// noise suppressor (level 2), then only the gain control in mode 2 with the
// gain manager, and of speexdsp's preprocessor with only denoise on, then
// only AGC on, on the same blocks. The Ratio benchmarks time both alternately
// on the thread's CPU clock and report ours over speexdsp's with the goal and
// its verdict. Goals: suppression at most 1.5, gain
// control at most 0.5.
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

enum class Subject { kSuppression, kGainControl };

// Ten seconds of speech-like capture over noise about 30 dB down.
std::vector<std::vector<int16_t>> MakeBlocks(int rate) {
  std::mt19937 rng(23);
  const int n = rate / 100;
  const std::vector<int> speech = kolvane::bench::SpeechLike(rate, 1000, &rng);
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < 1000; ++b) {
    std::vector<int16_t> m(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      m[size_t(i)] = int16_t(speech[size_t(b * n + i)] + int(rng() % 256) - 128);
    blocks.push_back(m);
  }
  return blocks;
}

struct Apm {
  std::unique_ptr<TavixRTC::AudioProcessing> apm;
  TavixRTC::AudioFrame frame;
  TavixRTC::GainControl* gc = nullptr;
  Apm(int rate, Subject subject) {
    apm.reset(TavixRTC::AudioProcessing::Create(nullptr, 0));
    apm->set_sample_rate_hz(rate);
    if (subject == Subject::kSuppression) {
      // The gain manager analyses every block whether or not gain control is
      // on; only the suppressor is timed here.
      apm->enable_voice_activity_detection(false);
      apm->noise_suppression2()->set_level(TavixRTC::NoiseSuppression::kHigh);
      apm->noise_suppression2()->Enable(true);
    } else {
      gc = apm->gain_control();
      gc->set_mode(TavixRTC::GainControl::kAdaptiveDigital);
      gc->Enable(true);
    }
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = rate / 100;
  }
  int Run(const std::vector<int16_t>& block) {
    std::copy(block.begin(), block.end(), frame.samples_);
    return apm->ProcessStream(&frame);
  }
};

struct Speex {
  SpeexPreprocessState* pre;
  std::vector<spx_int16_t> frame;
  Speex(int rate, Subject subject) : frame(size_t(rate / 100)) {
    pre = speex_preprocess_state_init(rate / 100, rate);
    int denoise = subject == Subject::kSuppression ? 1 : 0;
    int agc = subject == Subject::kGainControl ? 1 : 0;
    int off = 0;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &denoise);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_AGC, &agc);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DEREVERB, &off);
  }
  ~Speex() { speex_preprocess_state_destroy(pre); }
  int Run(const std::vector<int16_t>& block) {
    std::copy(block.begin(), block.end(), frame.begin());
    return speex_preprocess_run(pre, frame.data());
  }
};

template <typename T>
void PerBlock(benchmark::State& state, int rate, Subject subject) {
  const auto blocks = MakeBlocks(rate);
  T ours(rate, subject);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ours.Run(blocks[i]));
    i = (i + 1) % blocks.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void Ratio(benchmark::State& state, int rate, Subject subject) {
  const auto blocks = MakeBlocks(rate);
  Apm ours(rate, subject);
  Speex speex(rate, subject);
  kolvane::bench::AlternatingRatio(
      state, blocks.size(), [&](size_t i) { benchmark::DoNotOptimize(ours.Run(blocks[i])); },
      [&](size_t i) { benchmark::DoNotOptimize(speex.Run(blocks[i])); },
      subject == Subject::kSuppression ? 1.5 : 0.5);
}

constexpr Subject kNs = Subject::kSuppression, kAgc = Subject::kGainControl;
void BM_Suppression16k(benchmark::State& s) { PerBlock<Apm>(s, 16000, kNs); }
void BM_Suppression48k(benchmark::State& s) { PerBlock<Apm>(s, 48000, kNs); }
void BM_GainControl16k(benchmark::State& s) { PerBlock<Apm>(s, 16000, kAgc); }
void BM_GainControl48k(benchmark::State& s) { PerBlock<Apm>(s, 48000, kAgc); }
void BM_SpeexDenoise16k(benchmark::State& s) { PerBlock<Speex>(s, 16000, kNs); }
void BM_SpeexDenoise48k(benchmark::State& s) { PerBlock<Speex>(s, 48000, kNs); }
void BM_SpeexAgc16k(benchmark::State& s) { PerBlock<Speex>(s, 16000, kAgc); }
void BM_SpeexAgc48k(benchmark::State& s) { PerBlock<Speex>(s, 48000, kAgc); }
void BM_RatioSuppression16k(benchmark::State& s) { Ratio(s, 16000, kNs); }
void BM_RatioSuppression48k(benchmark::State& s) { Ratio(s, 48000, kNs); }
void BM_RatioGainControl16k(benchmark::State& s) { Ratio(s, 16000, kAgc); }
void BM_RatioGainControl48k(benchmark::State& s) { Ratio(s, 48000, kAgc); }

BENCHMARK(BM_Suppression16k);
BENCHMARK(BM_Suppression48k);
BENCHMARK(BM_GainControl16k);
BENCHMARK(BM_GainControl48k);
BENCHMARK(BM_SpeexDenoise16k);
BENCHMARK(BM_SpeexDenoise48k);
BENCHMARK(BM_SpeexAgc16k);
BENCHMARK(BM_SpeexAgc48k);
BENCHMARK(BM_RatioSuppression16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioSuppression48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioGainControl16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioGainControl48k)->Unit(benchmark::kMillisecond);

}  // namespace
