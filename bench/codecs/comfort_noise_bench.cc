// Cost of the comfort-noise analysis of one 10 ms block at 16000 Hz and of
// generating one 10 ms block of noise from a SID.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules/audio_coding/codecs/comfort_noise/cng.h"
#include "speech_codecs/tests/speech_signal.h"

namespace {

// Quiet white background noise.
std::vector<int16_t> BackgroundNoise() {
  std::vector<int16_t> noise(16000);
  speech_test::Lcg rng(3);
  for (int16_t& s : noise) s = static_cast<int16_t>(300.0 * rng.Uniform());
  return noise;
}

// Args: LPC order.
void BM_CngEncode(benchmark::State& state) {
  const int16_t order = static_cast<int16_t>(state.range(0));
  CNG_enc_inst* enc;
  TavixRtcCng_CreateEnc(&enc);
  TavixRtcCng_InitEnc(enc, 16000, 100, order);
  const std::vector<int16_t> noise = BackgroundNoise();
  uint8_t sid[kTavixRtcCngMaxSidBytes];
  int16_t bytes;
  size_t pos = 0;
  for (auto _ : state) {
    if (pos + 160 > noise.size()) pos = 0;
    // Forcing a SID runs the whole analysis on every block.
    benchmark::DoNotOptimize(TavixRtcCng_Encode(enc, noise.data() + pos, 160, sid, &bytes, 1));
    pos += 160;
  }
  TavixRtcCng_FreeEnc(enc);
}
BENCHMARK(BM_CngEncode)->Arg(8)->Arg(12);

void BM_CngGenerate(benchmark::State& state) {
  CNG_enc_inst* enc;
  CNG_dec_inst* dec;
  TavixRtcCng_CreateEnc(&enc);
  TavixRtcCng_InitEnc(enc, 16000, 100, 12);
  TavixRtcCng_CreateDec(&dec);
  TavixRtcCng_InitDec(dec);
  uint8_t sid[kTavixRtcCngMaxSidBytes];
  int16_t bytes;
  TavixRtcCng_Encode(enc, BackgroundNoise().data(), 160, sid, &bytes, 1);
  TavixRtcCng_UpdateSid(dec, sid, bytes);
  int16_t out[160];
  for (auto _ : state) benchmark::DoNotOptimize(TavixRtcCng_Generate(dec, out, 160, 0));
  TavixRtcCng_FreeEnc(enc);
  TavixRtcCng_FreeDec(dec);
}
BENCHMARK(BM_CngGenerate);

}  // namespace
