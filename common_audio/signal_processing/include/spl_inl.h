/*
 * Small inline helpers of the fixed-point signal processing library.
 *
 * The kernels work in 16-bit samples and 32-bit accumulators whose overflow
 * wraps around (two's complement), and they shift negative values left. In C
 * both are undefined for signed types, so the helpers below do the arithmetic
 * on unsigned values and convert back, which gives the wrapped result without
 * relying on undefined behaviour.
 */
#ifndef COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SPL_INL_H_
#define COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SPL_INL_H_

#include <stdint.h>

#define TAVIX_SPL_WORD16_MAX 32767
#define TAVIX_SPL_WORD16_MIN -32768
#define TAVIX_SPL_WORD32_MAX ((int32_t)0x7fffffff)
#define TAVIX_SPL_WORD32_MIN ((int32_t)0x80000000)

#ifdef __cplusplus
extern "C" {
#endif

/* a + b with 32-bit wrap-around. */
static inline int32_t TavixRtcSpl_AddWrapW32(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a + (uint32_t)b);
}

/* a - b with 32-bit wrap-around. */
static inline int32_t TavixRtcSpl_SubWrapW32(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a - (uint32_t)b);
}

/* Low 32 bits of a x b. */
static inline int32_t TavixRtcSpl_MulWrapW32(int32_t a, int32_t b) {
  return (int32_t)((uint32_t)a * (uint32_t)b);
}

/* acc + a x b with 32-bit wrap-around. */
static inline int32_t TavixRtcSpl_MulAccWrapW32(int32_t acc, int32_t a, int32_t b) {
  return (int32_t)((uint32_t)acc + (uint32_t)a * (uint32_t)b);
}

/* v << shift keeping the low 32 bits (shift 0..31), also for negative v. */
static inline int32_t TavixRtcSpl_LShiftW32(int32_t v, int shift) {
  return (int32_t)((uint32_t)v << shift);
}

/* v << shift keeping the low 16 bits (shift 0..15). */
static inline int16_t TavixRtcSpl_LShiftW16(int16_t v, int shift) {
  return (int16_t)(uint16_t)((uint32_t)(int32_t)v << shift);
}

/* |v| with |INT32_MIN| wrapping to INT32_MIN. */
static inline int32_t TavixRtcSpl_AbsWrapW32(int32_t v) {
  return v < 0 ? (int32_t)(0u - (uint32_t)v) : v;
}

static inline int16_t TavixRtcSpl_SatW32ToW16(int32_t v) {
  if (v > TAVIX_SPL_WORD16_MAX) return TAVIX_SPL_WORD16_MAX;
  if (v < TAVIX_SPL_WORD16_MIN) return TAVIX_SPL_WORD16_MIN;
  return (int16_t)v;
}

static inline int32_t TavixRtcSpl_SatW64ToW32(int64_t v) {
  if (v > TAVIX_SPL_WORD32_MAX) return TAVIX_SPL_WORD32_MAX;
  if (v < TAVIX_SPL_WORD32_MIN) return TAVIX_SPL_WORD32_MIN;
  return (int32_t)v;
}

static inline int16_t TavixRtcSpl_AddSatW16(int16_t a, int16_t b) {
  return TavixRtcSpl_SatW32ToW16((int32_t)a + (int32_t)b);
}

static inline int16_t TavixRtcSpl_SubSatW16(int16_t a, int16_t b) {
  return TavixRtcSpl_SatW32ToW16((int32_t)a - (int32_t)b);
}

static inline int32_t TavixRtcSpl_AddSatW32(int32_t a, int32_t b) {
  return TavixRtcSpl_SatW64ToW32((int64_t)a + (int64_t)b);
}

static inline int32_t TavixRtcSpl_SubSatW32(int32_t a, int32_t b) {
  return TavixRtcSpl_SatW64ToW32((int64_t)a - (int64_t)b);
}

/* Number of bits needed to hold n (0 for 0). */
static inline int16_t TavixRtcSpl_GetSizeInBits(uint32_t n) {
  return n == 0 ? 0 : (int16_t)(32 - __builtin_clz(n));
}

/* Left shifts that normalise a (its redundant sign bits); 0 for 0. */
static inline int16_t TavixRtcSpl_NormW32(int32_t a) {
  if (a == 0) return 0;
  uint32_t v = (uint32_t)(a < 0 ? ~a : a);
  if (v == 0) return 31; /* a == -1 */
  return (int16_t)(__builtin_clz(v) - 1);
}

/* Left shifts that bring the top bit of a to bit 31; 0 for 0. */
static inline int16_t TavixRtcSpl_NormU32(uint32_t a) {
  return a == 0 ? 0 : (int16_t)__builtin_clz(a);
}

/* Redundant sign bits of a 16-bit value; 0 for 0. */
static inline int16_t TavixRtcSpl_NormW16(int16_t a) {
  if (a == 0) return 0;
  return (int16_t)(TavixRtcSpl_NormW32((int32_t)a) - 16);
}

/* x + d c for an unsigned Q16 coefficient c: (d >> 16) c + (((d & 0xFFFF) c) >> 16),
 * the low half taken unsigned; the step of the Q16 all-pass sections. */
static inline int32_t TavixRtcSpl_ScaledStepQ16(uint16_t c, int32_t d, int32_t x) {
  const int32_t hi = TavixRtcSpl_MulWrapW32(d >> 16, c);
  const int32_t lo = (int32_t)((((uint32_t)d & 0xFFFFu) * c) >> 16);
  return TavixRtcSpl_AddWrapW32(TavixRtcSpl_AddWrapW32(x, hi), lo);
}

/* Splits v into hi = v >> 16 and low = (v - (hi << 16)) >> 1 (the hi/low form). */
static inline void TavixRtcSpl_SplitHiLow(int32_t v, int16_t* hi, int16_t* low) {
  *hi = (int16_t)(v >> 16);
  *low = (int16_t)(TavixRtcSpl_SubWrapW32(v, TavixRtcSpl_LShiftW32(*hi, 16)) >> 1);
}

/* (hi << 16) + (low << 1): the value of a hi/low pair. */
static inline int32_t TavixRtcSpl_JoinHiLow(int16_t hi, int16_t low) {
  return TavixRtcSpl_AddWrapW32(TavixRtcSpl_LShiftW32(hi, 16), (int32_t)low * 2);
}

#ifdef __cplusplus
}
#endif

#endif /* COMMON_AUDIO_SIGNAL_PROCESSING_INCLUDE_SPL_INL_H_ */
