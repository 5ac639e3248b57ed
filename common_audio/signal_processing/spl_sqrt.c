/* Square roots: a Taylor-series root and the exact floor root. */
#include <math.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

/* 1 + x/2 - 0.5 (x/2)^2 + 0.5 (x/2)^3 - 0.625 (x/2)^4 + 0.875 (x/2)^5 in Q31,
 * i.e. sqrt(1 + x), for the normalised input in = (1 + x) in Q31. */
int32_t TavixRtcSpl_SqrtLocal(int32_t in) {
  int32_t B = in / 2;
  B = B - (int32_t)0x40000000; /* B = in/2 - 1/2 */
  const int16_t x_half = (int16_t)(B >> 16); /* x/2 in Q15 */
  B = B + (int32_t)0x40000000;
  B = B + (int32_t)0x40000000; /* B = 1 + x/2 */

  const int32_t x2 = (int32_t)x_half * x_half * 2; /* (x/2)^2 in Q31 */
  int32_t A = -x2;
  B = B + (A >> 1); /* - 0.5 (x/2)^2 */

  A = A >> 16;
  A = A * A * 2; /* (x/2)^4 */
  int16_t t16 = (int16_t)(A >> 16);
  B = B + -20480 * t16 * 2; /* - 0.625 (x/2)^4 */

  A = x_half * t16 * 2; /* (x/2)^5 */
  t16 = (int16_t)(A >> 16);
  B = B + 28672 * t16 * 2; /* + 0.875 (x/2)^5 */

  t16 = (int16_t)(x2 >> 16);
  A = x_half * t16 * 2; /* (x/2)^3 */
  B = B + (A >> 1); /* + 0.5 (x/2)^3 */

  return B + 32768; /* rounding */
}

int32_t TavixRtcSpl_Sqrt(int32_t value) {
  const int16_t k_sqrt_2 = 23170; /* 1 / sqrt(2) in Q15 */
  int32_t A = value;
  if (A == 0) return 0;
  if (A < 0) A = A == TAVIX_SPL_WORD32_MIN ? TAVIX_SPL_WORD32_MAX : -A;

  const int16_t sh = TavixRtcSpl_NormW32(A);
  A = A << sh; /* A is positive and normalised: no overflow */
  if (A < (int32_t)(0x7FFFFFFF - 32767)) {
    A = A + 32768;
  } else {
    A = 0x7FFFFFFF;
  }

  const int16_t x_norm = (int16_t)(A >> 16);
  const int16_t nshift = (int16_t)(sh / 2);
  A = (int32_t)x_norm << 16;
  if (A < 0) A = -A;
  A = TavixRtcSpl_SqrtLocal(A);

  if (2 * nshift == sh) {
    /* Even shift: the series gave sqrt(2 x value), scale by 1 / sqrt(2). */
    const int16_t t16 = (int16_t)(A >> 16);
    A = k_sqrt_2 * t16 * 2;
    A = A + 32768;
    A = A & (int32_t)0x7FFF0000;
    A = A >> 15;
  } else {
    A = A >> 16;
  }
  A = A & 0x0000FFFF;
  return A >> nshift;
}

/* The floor root of |value| read as unsigned 32 bits. The correctly rounded
 * double root of an integer below 2^52 never reaches the next integer, so its
 * truncation is the exact floor root (checked over all 2^32 inputs against the
 * bit-by-bit method); one hardware root replaces sixteen data-dependent
 * branches, which the spectral magnitudes of the suppressors call per bin. */
int32_t TavixRtcSpl_SqrtFloor(int32_t value) {
  return (int32_t)(uint32_t)sqrt((double)(uint32_t)value);
}

void TavixRtcSpl_SqrtOfOneMinusXSquared(const int16_t* x, int length, int16_t* y) {
  for (int i = 0; i < length; i++) {
    const int32_t one_minus_x2 = (int32_t)0x3FFFFFFF - x[i] * x[i]; /* Q30 */
    y[i] = (int16_t)TavixRtcSpl_Sqrt(one_minus_x2);
  }
}
