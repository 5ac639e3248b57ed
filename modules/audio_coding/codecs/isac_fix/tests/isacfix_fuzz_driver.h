// One pass of the fixed-point decoders over arbitrary bytes, shared by the
// libFuzzer target and a seeded test: the payload's fields in packet order
// (frame length, bandwidth index, per half the pitch gains and lags and a
// spectrum-sized logistic run under an envelope read from the bytes), each
// stopping at the first refusal; and packets laid out by our field coders
// for the seeds.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"

namespace isacfix_fuzz {

// Returns a sum of what was decoded (so nothing is optimised away); aborts
// on a result no decoder may give.
inline int64_t DecodeAll(const uint8_t* data, size_t size) {
  // Payloads longer than any coder writes are still read (past 600 bytes
  // the codec refuses them; the coder itself must stay bounded).
  const int32_t length = size > 700 ? 700 : static_cast<int32_t>(size);
  int64_t sum = 0;
  IsacfixBitReader r;
  TavixRtcIsacfix_ResetReader(&r, data, length);
  int16_t samples = 0;
  int n = TavixRtcIsacfix_DecodeFrameLen(&r, &samples);
  if (n < 0) {
    if (n != -6630 && n != -6640) __builtin_trap();
    return n;
  }
  if (samples != 480 && samples != 960) __builtin_trap();
  int16_t bw = -1;
  n = TavixRtcIsacfix_DecodeSendBandwidth(&r, &bw);
  if (n < 0) return n;
  if (bw < 0 || bw > 23) __builtin_trap();
  sum += samples + bw;
  for (int half = 0; half < samples / 480; ++half) {
    int16_t gains[4], lags[4];
    if (TavixRtcIsacfix_DecodePitchGain(&r, gains) != 0) return sum;
    if (TavixRtcIsacfix_DecodePitchLag(&r, gains, lags) != 0) return sum;
    for (int k = 0; k < 4; ++k) {
      if (lags[k] < 10 * 128 || lags[k] > 160 * 128) __builtin_trap();
      sum += gains[k] + lags[k];
    }
    // The envelope and dither from the payload's own bytes: any values,
    // zeros and the 32-bit extremes included.
    int32_t env2[kIsacfixMaxLogisticGroups];
    int16_t values[4 * kIsacfixMaxLogisticGroups];
    for (int g = 0; g < kIsacfixMaxLogisticGroups; ++g) {
      uint32_t v = 0;
      for (int b = 0; b < 4; ++b) {
        const size_t p = (static_cast<size_t>(4 * g + b + 7 * half) * 13) % (size ? size : 1);
        v = (v << 8) | (size ? data[p] : 0);
      }
      env2[g] = static_cast<int32_t>(v >> (g % 17));
    }
    for (int k = 0; k < 4 * kIsacfixMaxLogisticGroups; ++k) {
      values[k] = static_cast<int16_t>((k * 37 + half * 11) % 128 - 64);
    }
    n = TavixRtcIsacfix_DecLogisticMulti2(values, &r, env2, 4 * kIsacfixMaxLogisticGroups);
    if (n < -1) __builtin_trap();
    if (n < 0) return sum;
    for (int16_t v : values) sum += v;
  }
  return sum;
}

// A packet of the fields above as our coders write them.
inline std::vector<uint8_t> FieldPacket(uint32_t seed, bool sixty_ms) {
  std::mt19937 rng(seed);
  IsacfixBitWriter w;
  TavixRtcIsacfix_ResetWriter(&w);
  TavixRtcIsacfix_EncodeFrameLen(sixty_ms ? 960 : 480, &w);
  const int16_t bw = static_cast<int16_t>(rng() % 24);
  TavixRtcIsacfix_EncodeReceiveBandwidth(&bw, &w);
  for (int half = 0; half < (sixty_ms ? 2 : 1); ++half) {
    int16_t gains[4], lags[4];
    for (int k = 0; k < 4; ++k) {
      gains[k] = static_cast<int16_t>(rng() % 4000);
      lags[k] = static_cast<int16_t>((20 + rng() % 120) * 128);
    }
    TavixRtcIsacfix_EncodePitchGain(gains, &w, nullptr);
    TavixRtcIsacfix_EncodePitchLag(lags, gains, &w, nullptr);
    uint16_t env[kIsacfixMaxLogisticGroups];
    int16_t values[4 * kIsacfixMaxLogisticGroups];
    for (uint16_t& e : env) e = static_cast<uint16_t>(200 + rng() % 3000);
    for (int16_t& v : values) v = static_cast<int16_t>(128 * (static_cast<int>(rng() % 5) - 2));
    if (TavixRtcIsacfix_EncLogisticMulti2(&w, values, env, 4 * kIsacfixMaxLogisticGroups) != 0) break;
  }
  const int length = TavixRtcIsacfix_EncTerminate(&w);
  std::vector<uint8_t> out(static_cast<size_t>(length > 0 ? length : TavixRtcIsacfix_WriterLength(&w)));
  TavixRtcIsacfix_WriterBytes(&w, out.data(), static_cast<int>(out.size()));
  return out;
}

}  // namespace isacfix_fuzz

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_
