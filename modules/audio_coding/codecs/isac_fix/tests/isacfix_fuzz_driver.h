// One pass of the fixed-point decoders over arbitrary bytes, shared by the
// libFuzzer target and a seeded test: the payload's fields in packet order
// (frame length, bandwidth index, per half the pitch gains and lags, the LPC
// model and the spectrum), then a logistic run under an envelope read from
// the bytes themselves, each stopping at the first refusal; and packets laid
// out by our field coders for the seeds.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_decoder.h"

namespace isacfix_fuzz {

// The decoder frame over the bytes, twice in a row (states carried), each
// decoded frame followed by a concealed one: 480/960 samples or a known
// refusal.
inline int64_t DecodeFrames(const uint8_t* data, int32_t length) {
  static thread_local IsacfixDecoderCore d;
  TavixRtcIsacfix_InitDecoderCore(&d);
  int64_t sum = 0;
  for (int pass = 0; pass < 2; ++pass) {
    TavixRtcIsacfix_ResetReader(&d.reader, data, length);
    int16_t out[960];
    int16_t samples = 0;
    const int n = TavixRtcIsacfix_DecodeImpl(out, &d, &samples);
    if (n >= 0) {
      if (samples != 480 && samples != 960) __builtin_trap();
      for (int k = 0; k < samples; ++k) sum += out[k] < 0 ? -out[k] : out[k];
      // A lost packet after it.
      if (TavixRtcIsacfix_DecodePlcImpl(out, &d, &samples) != 0 || samples != 480) __builtin_trap();
      for (int k = 0; k < samples; ++k) sum += out[k] < 0 ? -out[k] : out[k];
    } else if (n != -6630 && n != -6640 && n != -6650 && n != -6660 && n != -6670 && n != -6680 &&
               n != -6690) {
      __builtin_trap();
    }
  }
  return sum;
}

// The interface over the bytes: the estimator update, the field readers,
// decode and concealment after it; every result bounded.
inline int64_t Interface(const uint8_t* data, size_t size) {
  static thread_local IsacfixInstance* inst = nullptr;
  if (inst == nullptr && TavixRtcIsacfix_Create(&inst) != 0) __builtin_trap();
  TavixRtcIsacfix_DecoderInit(inst);
  TavixRtcIsacfix_EncoderInit(inst, 0);
  const int32_t length = size > 700 ? 700 : static_cast<int32_t>(size);
  int64_t sum = 0;
  int16_t frame = 0, index = 0, type = 0;
  if (TavixRtcIsacfix_UpdateBwEstimate(inst, data, length, 7, 480, 1000) != 0 &&
      TavixRtcIsacfix_GetErrorCode(inst) == 0) {
    __builtin_trap();
  }
  sum += TavixRtcIsacfix_ReadFrameLen(data, length, &frame);
  sum += TavixRtcIsacfix_ReadBwIndex(data, length, &index);
  int16_t out[960];
  const int n = TavixRtcIsacfix_Decode(inst, data, static_cast<int16_t>(length), out, &type);
  if (n != -1 && n != 480 && n != 960) __builtin_trap();
  const int m = TavixRtcIsacfix_DecodePlc(inst, out, 2);
  if (m != 960) __builtin_trap();
  for (int k = 0; k < 960; ++k) sum += out[k] < 0 ? -out[k] : out[k];
  return sum;
}

// Returns a sum of what was decoded (so nothing is optimised away); aborts
// on a result no decoder may give.
inline int64_t DecodeAll(const uint8_t* data, size_t size) {
  // Payloads longer than any coder writes are still read (past 600 bytes
  // the codec refuses them; the coder itself must stay bounded).
  const int32_t length = size > 700 ? 700 : static_cast<int32_t>(size);
  int64_t sum = DecodeFrames(data, length) + Interface(data, size);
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
    int32_t lpc_gains[12];
    int16_t lower[72], upper[36], model = -1;
    n = TavixRtcIsacfix_DecodeLpc(lpc_gains, lower, upper, &r, &model);
    if (n != 0) {
      if (n != -6680) __builtin_trap();
      return sum;
    }
    if (model < 0 || model > 2) __builtin_trap();
    for (int k = 0; k < 12; ++k) sum += lpc_gains[k] >> 8;
    const int16_t avg_gain = static_cast<int16_t>((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    int16_t re[240], im[240];
    n = TavixRtcIsacfix_DecodeSpec(&r, re, im, avg_gain);
    if (n < 0) {
      if (n != -6690) __builtin_trap();
      return sum;
    }
    for (int k = 0; k < 240; ++k) sum += (re[k] < 0 ? -re[k] : re[k]) + (im[k] < 0 ? -im[k] : im[k]);
  }
  // A logistic run under an envelope from the payload's own bytes: any
  // values, zeros and the 32-bit extremes included.
  for (int half = 0; half < 1; ++half) {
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
    for (int16_t v : values) sum += v < 0 ? -v : v;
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
    int32_t lpc_gains[12];
    int16_t lower[72], upper[36], model;
    int32_t size;
    for (int32_t& g : lpc_gains) g = static_cast<int32_t>(1000 + rng() % 3000000);
    for (int16_t& c : lower) c = static_cast<int16_t>(static_cast<int>(rng() % 20000) - 10000);
    for (int16_t& c : upper) c = static_cast<int16_t>(static_cast<int>(rng() % 20000) - 10000);
    if (TavixRtcIsacfix_EncodeLpc(lpc_gains, lower, upper, &model, &size, &w, nullptr, nullptr) != 0) break;
    int16_t re[240], im[240];
    const int amp = 50 + static_cast<int>(rng() % 1500);
    for (int k = 0; k < 240; ++k) {
      re[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
      im[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * amp + 1)) - amp);
    }
    const int16_t avg_gain = static_cast<int16_t>((gains[0] + gains[1] + gains[2] + gains[3]) >> 2);
    if (TavixRtcIsacfix_EncodeSpec(re, im, &w, avg_gain) != 0) break;
  }
  const int length = TavixRtcIsacfix_EncTerminate(&w);
  std::vector<uint8_t> out(static_cast<size_t>(length > 0 ? length : TavixRtcIsacfix_WriterLength(&w)));
  TavixRtcIsacfix_WriterBytes(&w, out.data(), static_cast<int>(out.size()));
  return out;
}

}  // namespace isacfix_fuzz

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_FIX_TESTS_ISACFIX_FUZZ_DRIVER_H_
