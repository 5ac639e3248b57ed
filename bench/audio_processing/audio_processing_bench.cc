// ns per 10 ms block: the module's capture path (high-pass filter, level
// estimator and voice detection on) at 16 and 48 kHz, with every component
// off (the gain manager's analysis on and off), the chunk-wise voice
// probability at 16 kHz, and speexdsp's preprocessor with only its VAD on,
// over the same blocks. The Ratio benchmarks time both on the same blocks on
// the thread's CPU clock and report ours over speexdsp's (no goal is set for
// these: the label says so).
#include <speex/speex_preprocess.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace {

// Ten seconds of speech-like blocks: a sawtooth with changing pitch over
// noise, with pauses, at |rate|.
std::vector<std::vector<int16_t>> MakeBlocks(int rate) {
  std::mt19937 rng(7);
  const int n = rate / 100;
  std::vector<std::vector<int16_t>> blocks(1000, std::vector<int16_t>(n));
  for (int b = 0; b < 1000; ++b) {
    const bool voiced = (b / 40) % 2 == 0;
    const int period = rate / (100 + (b % 60));
    for (int i = 0; i < n; ++i) {
      int v = int(rng() % 600) - 300;
      if (voiced) v += ((b * n + i) % period) * 12000 / period - 6000;
      blocks[b][i] = int16_t(v);
    }
  }
  return blocks;
}

struct Apm {
  std::unique_ptr<TavixRTC::AudioProcessing> apm;
  TavixRTC::AudioFrame frame;
  explicit Apm(int rate) {
    apm.reset(TavixRTC::AudioProcessing::Create(nullptr, 0));
    apm->set_sample_rate_hz(rate);
    apm->high_pass_filter()->Enable(true);
    apm->level_estimator()->Enable(true);
    apm->voice_detection()->Enable(true);
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.length_per_channel_ = rate / 100;
    frame.frame_energy_ = 1;
  }
  void Run(const std::vector<int16_t>& block) {
    std::copy(block.begin(), block.end(), frame.samples_);
    frame.length_per_channel_ = int(block.size());
    apm->ProcessStream(&frame);
  }
};

struct Speex {
  SpeexPreprocessState* state;
  std::vector<spx_int16_t> work;
  explicit Speex(int rate) : work(rate / 100) {
    state = speex_preprocess_state_init(rate / 100, rate);
    int on = 1, off = 0;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_AGC, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_VAD, &on);
  }
  ~Speex() { speex_preprocess_state_destroy(state); }
  int Run(const std::vector<int16_t>& block) {
    std::copy(block.begin(), block.end(), work.begin());
    return speex_preprocess_run(state, work.data());
  }
};

struct Chunkwise {
  TavixRTC::VoiceActivityDetector vad;
  void Run(const std::vector<int16_t>& block) {
    vad.ProcessChunk(block.data(), block.size(), 16000);
  }
};

template <typename T>
void PerBlock(benchmark::State& state, int rate) {
  const auto blocks = MakeBlocks(rate);
  T subject(rate);
  size_t i = 0;
  for (auto _ : state) {
    subject.Run(blocks[i]);
    i = (i + 1) % blocks.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ProcessStream16k(benchmark::State& s) {
  PerBlock<Apm>(s, 16000);
}
void BM_ProcessStream48k(benchmark::State& s) {
  PerBlock<Apm>(s, 48000);
}
// Every component off: what is left is the gain manager's analysis, which
// the module runs whatever the components (its voice probability is the
// near-end meter's voice flag and an input of the echo canceller and the
// exception detector), beside the same module with that analysis switched
// off through enable_voice_activity_detection(false).
template <bool kAnalysis>
void BM_EmptyProcessStream16k(benchmark::State& state) {
  const auto blocks = MakeBlocks(16000);
  std::unique_ptr<TavixRTC::AudioProcessing> apm(TavixRTC::AudioProcessing::Create(nullptr, 0));
  apm->set_sample_rate_hz(16000);
  apm->enable_voice_activity_detection(kAnalysis);
  TavixRTC::AudioFrame frame;
  frame.sample_rate_hz_ = 16000;
  frame.num_channels_ = 1;
  frame.length_per_channel_ = 160;
  size_t i = 0;
  for (auto _ : state) {
    std::copy(blocks[i].begin(), blocks[i].end(), frame.samples_);
    apm->ProcessStream(&frame);
    i = (i + 1) % blocks.size();
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_SpeexVad16k(benchmark::State& s) {
  PerBlock<Speex>(s, 16000);
}
void BM_SpeexVad48k(benchmark::State& s) {
  PerBlock<Speex>(s, 48000);
}
void BM_ChunkwiseProbability16k(benchmark::State& state) {
  const auto blocks = MakeBlocks(16000);
  Chunkwise subject;
  size_t i = 0;
  for (auto _ : state) {
    subject.Run(blocks[i]);
    i = (i + 1) % blocks.size();
  }
  state.SetItemsProcessed(state.iterations());
}

// Both over all blocks, alternating, for the ratio of their costs.
template <typename Ours>
void Ratio(benchmark::State& state, int rate, Ours& ours) {
  const auto blocks = MakeBlocks(rate);
  Speex speex(rate);
  kolvane::bench::AlternatingRatio(
      state, blocks.size(), [&](size_t i) { ours.Run(blocks[i]); },
      [&](size_t i) { benchmark::DoNotOptimize(speex.Run(blocks[i])); });
}

void BM_RatioProcessStream16k(benchmark::State& s) {
  Apm apm(16000);
  Ratio(s, 16000, apm);
}
void BM_RatioProcessStream48k(benchmark::State& s) {
  Apm apm(48000);
  Ratio(s, 48000, apm);
}
void BM_RatioChunkwise16k(benchmark::State& s) {
  Chunkwise c;
  Ratio(s, 16000, c);
}

BENCHMARK(BM_ProcessStream16k);
BENCHMARK(BM_ProcessStream48k);
BENCHMARK(BM_ChunkwiseProbability16k);
BENCHMARK_TEMPLATE(BM_EmptyProcessStream16k, true);
BENCHMARK_TEMPLATE(BM_EmptyProcessStream16k, false);
BENCHMARK(BM_SpeexVad16k);
BENCHMARK(BM_SpeexVad48k);
BENCHMARK(BM_RatioProcessStream16k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioProcessStream48k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RatioChunkwise16k)->Unit(benchmark::kMillisecond);

}  // namespace
