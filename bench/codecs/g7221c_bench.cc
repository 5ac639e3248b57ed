// Encode and decode per 20 ms of our G.722.1C coder at 24000 and 48000 bit/s
// beside libopus at 48 kHz at the same rate (VOIP, CBR, complexity 10) on the
// same speech, run alternately; the ratio is ours over libopus (the shared
// helper names the other side speex_ns_per_block: here it is libopus).
// Goal: at most 0.7 for each.
#include <opus.h>

#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "speech_codecs/g7221c/g7221c_interface.h"
#include "tests/support/test_data.h"

namespace {

// en_female at 48 kHz for libopus; its samples taken as 32 kHz frames for
// ours (the cost does not depend on what the samples mean).
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> s = [] {
    kolvane::test::Wav wav;
    kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_48k.wav"), &wav);
    std::vector<int16_t> x = wav.samples;
    x.resize(std::min<size_t>(x.size(), 48000 * 10));
    return x;
  }();
  return s;
}

struct Libopus {
  OpusEncoder* enc;
  OpusDecoder* dec;
  explicit Libopus(int bit_rate) {
    int err = 0;
    enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    dec = opus_decoder_create(48000, 1, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bit_rate));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
    opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  }
  ~Libopus() {
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
  }
};

void Ratio(benchmark::State& state, bool encode) {
  const int rate = static_cast<int>(state.range(0));
  const std::vector<int16_t>& x = Speech();
  if (x.size() < 48000) {
    state.SkipWithError("no speech file");
    return;
  }
  const size_t frames = std::min(x.size() / 640, x.size() / 960);
  void* enc = nullptr;
  void* dec = nullptr;
  g7221c_create_encoder(&enc);
  g7221c_create_decoder(&dec);
  g7221c_encoder_init(enc, rate);
  g7221c_decoder_init(dec, rate);
  Libopus opus(rate);
  // Frames of both coders made once, for the decode benchmark.
  std::vector<std::vector<uint8_t>> ours(frames), theirs(frames);
  for (size_t i = 0; i < frames; ++i) {
    ours[i].resize(120);
    ours[i].resize(static_cast<size_t>(g7221c_encode(enc, &x[i * 640], 640, ours[i].data())));
    theirs[i].resize(1500);
    const int n = opus_encode(opus.enc, &x[i * 960], 960, theirs[i].data(), 1500);
    theirs[i].resize(static_cast<size_t>(n > 0 ? n : 0));
  }
  short out[960];
  uint8_t packet[1500];
  if (encode) {
    kolvane::bench::AlternatingRatio(
        state, frames,
        [&](size_t i) { benchmark::DoNotOptimize(g7221c_encode(enc, &x[i * 640], 640, packet)); },
        [&](size_t i) { benchmark::DoNotOptimize(opus_encode(opus.enc, &x[i * 960], 960, packet, 1500)); }, 0.7);
  } else {
    kolvane::bench::AlternatingRatio(
        state, frames,
        [&](size_t i) {
          benchmark::DoNotOptimize(g7221c_decode(dec, ours[i].data(), static_cast<int>(ours[i].size()), out));
        },
        [&](size_t i) {
          benchmark::DoNotOptimize(opus_decode(opus.dec, theirs[i].data(),
                                               static_cast<opus_int32>(theirs[i].size()), out, 960, 0));
        },
        0.7);
  }
  g7221c_free_encoder(enc);
  g7221c_free_decoder(dec);
}

void BM_G7221CEncodeOverLibopus(benchmark::State& state) { Ratio(state, true); }
void BM_G7221CDecodeOverLibopus(benchmark::State& state) { Ratio(state, false); }

BENCHMARK(BM_G7221CEncodeOverLibopus)->Arg(24000)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_G7221CDecodeOverLibopus)->Arg(24000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace
