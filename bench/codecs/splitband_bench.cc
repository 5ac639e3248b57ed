// Encode plus decode per 20 ms of our split band (QELT at 18 kbit/s, modes
// 3 and 1) beside libopus in hybrid super-wideband at the same rate, and of
// SILKWB over our kit beside libopus wideband at 16 kbit/s; both run
// alternately on the same frames and the ratio is ours over libopus.
// Goals: QELT mode 3 at most 1.5, mode 1 at most 1.0; SILKWB at most 1.5.
// (The shared ratio helper names the other side speex_ns_per_block: here it
// is libopus.) Measured: 0.96, 0.39 and 1.00.
#include <opus.h>

#include <cmath>
#include <random>
#include <vector>

#include "bench/echo/alternating_ratio.h"
#include "benchmark/benchmark.h"
#include "speech_codecs/silk/silk_interface.h"
#include "speech_codecs/zube/core/zube_resampler.h"
#include "speech_codecs/zube/zube_adapter.h"

namespace {

// Ten seconds of a voiced-and-unvoiced test signal at |rate|.
std::vector<int16_t> Voice(int rate) {
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0, 600);
  std::vector<int16_t> x(static_cast<size_t>(rate) * 10);
  double phase = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double t = double(i) / rate;
    const double f0 = 120 + 40 * std::sin(2 * M_PI * 0.7 * t);
    phase += 2 * M_PI * f0 / rate;
    const bool voiced = std::fmod(t, 1.0) < 0.7;
    double v = noise(rng);
    if (voiced)
      for (int h = 1; h < 30; h++) v += 3000.0 / h * std::sin(h * phase);
    x[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return x;
}

std::vector<int16_t> To48k(const std::vector<int16_t>& x, int rate) {
  ZUBE_resampler_state_struct rs;
  ZUBE_resampler_init(&rs, rate, 48000);
  std::vector<int16_t> y, b(481);
  for (size_t i = 0; i + rate / 100 <= x.size(); i += rate / 100) {
    ZUBE_resampler(&rs, b.data(), &x[i], rate / 100);
    y.insert(y.end(), b.begin(), b.begin() + 480);
  }
  return y;
}

struct Libopus {
  OpusEncoder* enc;
  OpusDecoder* dec;
  Libopus(int rate, int bit_rate, int bandwidth) {
    int err = 0;
    enc = opus_encoder_create(rate, 1, OPUS_APPLICATION_VOIP, &err);
    dec = opus_decoder_create(rate, 1, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(bit_rate));
    opus_encoder_ctl(enc, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(enc, OPUS_SET_BANDWIDTH(bandwidth));
  }
  ~Libopus() {
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
  }
  // Decoded samples, kept so the work is not optimised away.
  int Frame(const int16_t* pcm, int n) {
    uint8_t p[1500];
    int16_t out[960];
    const int len = opus_encode(enc, pcm, n, p, sizeof(p));
    return opus_decode(dec, p, len, out, n, 0);
  }
};

void QeltRatio(benchmark::State& state, int low_complexity) {
  const std::vector<int16_t> x = Voice(32000), x48 = To48k(x, 32000);
  ZUBE_encinst_t* e = nullptr;
  ZUBE_decinst_t* d = nullptr;
  TavixRtcZube_CreateEncoder(&e, 32000, 18000, low_complexity);
  TavixRtcZube_EncoderInit(e, 0);
  TavixRtcZube_CreateDecoder(&d, 32000);
  Libopus opus(48000, 18000, OPUS_BANDWIDTH_SUPERWIDEBAND);
  const size_t frames = x.size() / 640;
  kolvane::bench::AlternatingRatio(
      state, frames,
      [&](size_t i) {
        uint8_t p[1280];
        int16_t refresh = 0, type = 0, out[640];
        const int len = TavixRtcZube_Encode(e, &x[i * 640], 640, 0, p, &refresh);
        TavixRtcZube_Decode(d, p, len, out, &type);
      },
      [&](size_t i) { benchmark::DoNotOptimize(opus.Frame(&x48[i * 960], 960)); },
      low_complexity ? 1.0 : 1.5);
  TavixRtcZube_FreeEncoder(e);
  TavixRtcZube_FreeDecoder(d);
}

void BM_QeltMode3OverLibopusHybrid(benchmark::State& state) { QeltRatio(state, 0); }
void BM_QeltMode1OverLibopusHybrid(benchmark::State& state) { QeltRatio(state, 1); }

void BM_SilkWbOverLibopusWideband(benchmark::State& state) {
  const std::vector<int16_t> x = Voice(16000);
  SILK_encinst_t* e = nullptr;
  SILK_decinst_t* d = nullptr;
  TavixRtcSilk_CreateEncoder(&e, 16000, 16000);
  TavixRtcSilk_CreateDecoder(&d, 16000);
  Libopus opus(16000, 16000, OPUS_BANDWIDTH_WIDEBAND);
  const size_t frames = x.size() / 320;
  kolvane::bench::AlternatingRatio(
      state, frames,
      [&](size_t i) {
        uint8_t p[1024];
        uint16_t primary = 0;
        int16_t type = 0, out[5 * 320];
        const int len = TavixRtcSilk_Encode(e, &x[i * 320], 320, sizeof(p), &primary, p);
        TavixRtcSilk_Decode(d, p, primary ? primary : len, out, &type);
      },
      [&](size_t i) { benchmark::DoNotOptimize(opus.Frame(&x[i * 320], 320)); }, 1.5);
  TavixRtcSilk_FreeEncoder(e);
  TavixRtcSilk_FreeDecoder(d);
}

BENCHMARK(BM_QeltMode3OverLibopusHybrid)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QeltMode1OverLibopusHybrid)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SilkWbOverLibopusWideband)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
