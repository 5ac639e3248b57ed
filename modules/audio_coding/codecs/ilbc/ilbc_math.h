/* Small fixed-point helpers the iLBC coder's stages share. */
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_MATH_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_MATH_H_

#include <stdint.h>

#include "common_audio/signal_processing/include/spl_inl.h"

/* Significant bits of |v| (0 for 0). */
static inline int IlbcBits(int32_t v) {
  return TavixRtcSpl_GetSizeInBits(v < 0 ? (uint32_t)(-(int64_t)v) : (uint32_t)v);
}

/* v shifted left for positive s, right for negative s, in 32 bits. */
static inline int32_t IlbcShiftBy(int32_t v, int s) {
  if (s >= 0) return s > 31 ? 0 : (int32_t)((uint32_t)v << s);
  s = -s;
  return s > 31 ? (v < 0 ? -1 : 0) : v >> s;
}

/* The largest magnitude of n samples (32768 for -32768). */
static inline int32_t IlbcMaxAbs(const int16_t* v, int n) {
  int32_t m = 0;
  for (int i = 0; i < n; i++) {
    const int32_t a = v[i] < 0 ? -(int32_t)v[i] : v[i];
    if (a > m) m = a;
  }
  return m;
}

static inline int16_t IlbcSat16(int64_t v) {
  return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

/* The right shift that keeps a sum of `length` products of values up to
 * peak inside 31 bits: both factors and the length count. */
static inline int IlbcWindowScale(int32_t peak, int length) {
  const int s = 2 * IlbcBits(peak) + IlbcBits(length) - 31;
  return s < 0 ? 0 : s;
}

/* out = in in reverse order (n samples; not in place). */
static inline void IlbcReverse(int16_t* out, const int16_t* in, int n) {
  for (int i = 0; i < n; i++) out[i] = in[n - 1 - i];
}

#endif /* MODULES_AUDIO_CODING_CODECS_ILBC_ILBC_MATH_H_ */
