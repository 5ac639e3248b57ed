// Encode and decode of our iLBC beside libopus at 8 kHz at the same rate
// (VOIP, narrow band, CBR, complexity 10; 15200 bit/s beside the 20 ms mode,
// 13330 beside the 30 ms mode) on the same speech, per 60 ms of audio (three
// 20 ms or two 30 ms iLBC frames, three 20 ms libopus packets: libopus has
// no 30 ms frame), run alternately; the decoder runs its enhancer. The ratio
// is ours over libopus (the shared helper names the other side
// speex_ns_per_block: here it is libopus). Goals: encode at most 1.5,
// decode at most 2.5.
#include <opus.h>

#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/ilbc/ilbc.h"
#include "tests/support/test_data.h"

namespace {

// en_female's samples taken as 8 kHz speech (the cost does not depend on
// the rate the samples were recorded at).
const std::vector<int16_t>& Speech() {
  static const std::vector<int16_t> s = [] {
    kolvane::test::Wav wav;
    kolvane::test::ReadWav(kolvane::test::SpeechFile("en_female_16k.wav"), &wav);
    std::vector<int16_t> x = wav.samples;
    x.resize(std::min<size_t>(x.size(), 8000 * 10));
    return x;
  }();
  return s;
}

constexpr int kUnit = 480;  // 60 ms

void Ratio(benchmark::State& state, bool encode) {
  const int mode = static_cast<int>(state.range(0));
  const int rate = mode == 20 ? 15200 : 13330;
  const int block = mode == 20 ? 160 : 240, bytes = mode == 20 ? 38 : 50;
  const std::vector<int16_t>& x = Speech();
  if (x.size() < 8000) {
    state.SkipWithError("no speech file");
    return;
  }
  const size_t units = x.size() / kUnit;
  IlbcEncoderInstance* enc = nullptr;
  IlbcDecoderInstance* dec = nullptr;
  TavixRtcIlbcfix_EncoderCreate(&enc);
  TavixRtcIlbcfix_DecoderCreate(&dec);
  TavixRtcIlbcfix_EncoderInit(enc, static_cast<int16_t>(mode));
  TavixRtcIlbcfix_DecoderInit(dec, static_cast<int16_t>(mode));
  int err = 0;
  OpusEncoder* oenc = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &err);
  OpusDecoder* odec = opus_decoder_create(8000, 1, &err);
  opus_encoder_ctl(oenc, OPUS_SET_BITRATE(rate));
  opus_encoder_ctl(oenc, OPUS_SET_VBR(0));
  opus_encoder_ctl(oenc, OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(oenc, OPUS_SET_MAX_BANDWIDTH(OPUS_BANDWIDTH_NARROWBAND));
  // Both coders' streams made once, for the decode benchmark.
  std::vector<std::vector<uint8_t>> ours(units), theirs(units * 3);
  for (size_t u = 0; u < units; ++u) {
    ours[u].resize(static_cast<size_t>(kUnit / block * bytes));
    for (int f = 0; f < kUnit / block; f++) {
      TavixRtcIlbcfix_Encode(enc, &x[u * kUnit + static_cast<size_t>(f * block)],
                             static_cast<int16_t>(block),
                             reinterpret_cast<uint16_t*>(ours[u].data() + f * bytes));
    }
    for (int p = 0; p < 3; p++) {
      auto& pkt = theirs[u * 3 + static_cast<size_t>(p)];
      pkt.resize(400);
      const int n = opus_encode(oenc, &x[u * kUnit + static_cast<size_t>(p * 160)], 160, pkt.data(), 400);
      pkt.resize(static_cast<size_t>(n > 0 ? n : 0));
    }
  }
  uint16_t words[75];
  uint8_t packet[400];
  int16_t out[kUnit];
  int16_t type;
  if (encode) {
    kolvane::bench::AlternatingRatio(
        state, units,
        [&](size_t u) {
          for (int f = 0; f < kUnit / block; f++) {
            benchmark::DoNotOptimize(TavixRtcIlbcfix_Encode(
                enc, &x[u * kUnit + static_cast<size_t>(f * block)], static_cast<int16_t>(block), words));
          }
        },
        [&](size_t u) {
          for (int p = 0; p < 3; p++) {
            benchmark::DoNotOptimize(
                opus_encode(oenc, &x[u * kUnit + static_cast<size_t>(p * 160)], 160, packet, 400));
          }
        },
        1.5);
  } else {
    kolvane::bench::AlternatingRatio(
        state, units,
        [&](size_t u) {
          for (int f = 0; f < kUnit / block; f++) {
            benchmark::DoNotOptimize(TavixRtcIlbcfix_Decode(
                dec, reinterpret_cast<const uint16_t*>(ours[u].data() + f * bytes),
                static_cast<int16_t>(bytes), out, &type));
          }
        },
        [&](size_t u) {
          for (int p = 0; p < 3; p++) {
            const auto& pkt = theirs[u * 3 + static_cast<size_t>(p)];
            benchmark::DoNotOptimize(opus_decode(odec, pkt.data(), static_cast<opus_int32>(pkt.size()),
                                                 out, 160, 0));
          }
        },
        2.5);
  }
  TavixRtcIlbcfix_EncoderFree(enc);
  TavixRtcIlbcfix_DecoderFree(dec);
  opus_encoder_destroy(oenc);
  opus_decoder_destroy(odec);
}

void BM_IlbcEncodeOverLibopus(benchmark::State& state) { Ratio(state, true); }
void BM_IlbcDecodeOverLibopus(benchmark::State& state) { Ratio(state, false); }

BENCHMARK(BM_IlbcEncodeOverLibopus)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IlbcDecodeOverLibopus)->Arg(20)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
