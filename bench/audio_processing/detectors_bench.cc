// ns per 10 ms at 16 kHz of the exception detector with howling analysis on,
// and of the transient suppressor while it detects and suppresses, each
// timed alternately with speexdsp's preprocessor (denoise and VAD on) on the
// same blocks, and of the two-microphone separator; the ratio counters report
// ours over speexdsp's. Goals: the detector at most 0.5, the suppressor at
// most 1.5, the separator at most 3.
#include <speex/speex_preprocess.h>

#include <chrono>
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "bench/echo/speech_like.h"
#include "benchmark/benchmark.h"
#include "modules/audio_processing/bss/bss.h"
#include "modules/audio_processing/exception_detection/exception_detection.h"
#include "modules/audio_processing/transient/transient_suppressor.h"

namespace {

constexpr int kRate = 16000;
constexpr int kBlock = kRate / 100;

std::vector<std::vector<int16_t>> MakeBlocks() {
  std::mt19937 rng(29);
  const std::vector<int> speech = kolvane::bench::SpeechLike(kRate, 1000, &rng);
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < 1000; ++b) {
    std::vector<int16_t> m(kBlock);
    for (int i = 0; i < kBlock; ++i) m[size_t(i)] = int16_t(speech[size_t(b * kBlock + i)] + int(rng() % 256) - 128);
    blocks.push_back(m);
  }
  return blocks;
}

struct Speex {
  SpeexPreprocessState* pre = speex_preprocess_state_init(kBlock, kRate);
  std::vector<spx_int16_t> frame = std::vector<spx_int16_t>(kBlock);
  Speex() {
    int on = 1;
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_VAD, &on);
  }
  ~Speex() { speex_preprocess_state_destroy(pre); }
  int Run(const std::vector<int16_t>& block) {
    std::copy(block.begin(), block.end(), frame.begin());
    return speex_preprocess_run(pre, frame.data());
  }
};

struct Detector {
  void* ed = nullptr;
  std::vector<int16_t> near = std::vector<int16_t>(kBlock);
  Detector() {
    TavixRtcEd_Create(&ed);
    TavixRtcEd_Init(ed, kRate, 48000);
    TavixRtcEd_set_howling_control(ed, 1);
  }
  ~Detector() { TavixRtcEd_Free(ed); }
  int Run(const std::vector<int16_t>& block) {
    TavixRtcEd_BufferFarend(ed, block.data(), kBlock);
    std::copy(block.begin(), block.end(), near.begin());
    return TavixRtcEd_Process(ed, near.data(), nullptr, kBlock, 20, 0, 0.0f);
  }
};

struct Transient {
  TavixRTC::TransientSuppressor ts{nullptr};
  std::vector<float> data = std::vector<float>(kBlock);
  Transient() { ts.Initialize(kRate, kRate, 1); }
  int Run(const std::vector<int16_t>& block) {
    for (int i = 0; i < kBlock; ++i) data[size_t(i)] = block[size_t(i)] / 32768.0f;
    // A press every chunk keeps detection and suppression running.
    return ts.Suppress(data.data(), kBlock, 1, nullptr, kBlock, nullptr, 0, 0.5f, true);
  }
};

// The separator on two microphones hearing the block 2 samples apart.
struct Separation {
  void* bss = nullptr;
  std::vector<int16_t> mic1 = std::vector<int16_t>(kBlock), out = std::vector<int16_t>(kBlock);
  int16_t last[2] = {0, 0};
  Separation() {
    TavixRtcBss_Create(&bss);
    TavixRtcBss_Init(bss, kRate);
  }
  ~Separation() { TavixRtcBss_Free(bss); }
  int Run(const std::vector<int16_t>& block) {
    mic1[0] = last[0];
    mic1[1] = last[1];
    std::copy(block.begin(), block.end() - 2, mic1.begin() + 2);
    last[0] = block[kBlock - 2];
    last[1] = block[kBlock - 1];
    return TavixRtcBss_Process(bss, block.data(), nullptr, mic1.data(), nullptr, out.data(), nullptr);
  }
};

template <typename T>
void Ratio(benchmark::State& state, double goal) {
  const auto blocks = MakeBlocks();
  T ours;
  Speex speex;
  kolvane::bench::AlternatingRatio(
      state, blocks.size(), [&](size_t i) { benchmark::DoNotOptimize(ours.Run(blocks[i])); },
      [&](size_t i) { benchmark::DoNotOptimize(speex.Run(blocks[i])); }, goal);
}

void BM_RatioExceptionDetectorWithHowling16k(benchmark::State& s) { Ratio<Detector>(s, 0.5); }
void BM_RatioTransientSuppressor16k(benchmark::State& s) { Ratio<Transient>(s, 1.5); }
void BM_RatioSeparation16k(benchmark::State& s) { Ratio<Separation>(s, 3.0); }

BENCHMARK(BM_RatioExceptionDetectorWithHowling16k);
BENCHMARK(BM_RatioTransientSuppressor16k);
BENCHMARK(BM_RatioSeparation16k);

}  // namespace

