// ns per 10 ms at 48 kHz of the music detector beside libopus encoding the
// same block (complexity 10, 32 kbit/s, audio application, which runs its own
// speech/music analysis), timed alternately; the ratio counter reports ours
// over libopus's. Goal: at most 0.5.
#include <opus/opus.h>

#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "bench/echo/speech_like.h"
#include "benchmark/benchmark.h"
#include "modules/audio_processing/music_detection/music_detection.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;

std::vector<std::vector<int16_t>> MakeBlocks() {
  std::mt19937 rng(31);
  const std::vector<int> speech = kolvane::bench::SpeechLike(kRate, 500, &rng);
  std::vector<std::vector<int16_t>> blocks;
  for (int b = 0; b < 500; ++b) {
    std::vector<int16_t> m(kBlock);
    for (int i = 0; i < kBlock; ++i) m[size_t(i)] = int16_t(speech[size_t(b * kBlock + i)] + int(rng() % 256) - 128);
    blocks.push_back(m);
  }
  return blocks;
}

void BM_RatioMusicDetection48kToOpusEncode(benchmark::State& state) {
  const auto blocks = MakeBlocks();
  void* md = nullptr;
  TavixRtcMd_Create(&md);
  TavixRtcMd_Init(md, kRate);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &err);
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
  unsigned char packet[1500];
  float prob = 0;
  kolvane::bench::AlternatingRatio(
      state, blocks.size(),
      [&](size_t i) { benchmark::DoNotOptimize(TavixRtcMd_Process(md, blocks[i].data(), kBlock, &prob)); },
      [&](size_t i) { benchmark::DoNotOptimize(opus_encode(enc, blocks[i].data(), kBlock, packet, sizeof packet)); },
      0.5);
  // The shared timing names its reference speexdsp's; here it is libopus.
  state.counters["opus_ns_per_block"] = state.counters["speex_ns_per_block"];
  state.counters.erase("speex_ns_per_block");
  opus_encoder_destroy(enc);
  TavixRtcMd_Free(md);
}

BENCHMARK(BM_RatioMusicDetection48kToOpusEncode);

}  // namespace
