/* Quotient, reciprocal and square root in fixed point. */
#include "speech_codecs/zube/core/zube_dsp.h"

/* Bits of headroom of |v| (31 for 0); INT32_MIN counts as 0 headroom. */
static int headroom(int32_t v) { return ZUBE_MAX32(ZUBE_CLZ32(ZUBE_ABS32(v)) - 1, 0); }

/* A 32-bit value shifted by lshift: right for a positive shift (0 from 32
 * on), left with saturation otherwise. */
static int32_t apply_shift(int32_t result, int lshift) {
  if (lshift <= 0) return ZUBE_LSHIFT_SAT32(result, -lshift);
  if (lshift < 32) return result >> lshift;
  return 0;
}

int32_t SKP_DIV32_varQ(int32_t a, int32_t b, int Qres) {
  const int a_headroom = headroom(a);
  int32_t a_nrm = ZUBE_LSHIFT32(a, a_headroom);
  const int b_headroom = headroom(b);
  const int32_t b_nrm = ZUBE_LSHIFT32(b, b_headroom);
  /* 14 bits of precision; b_nrm >> 16 is at least 2^14 in magnitude. */
  const int32_t b_inv = (int32_t)0x1FFFFFFF / (b_nrm >> 16);
  int32_t result = ZUBE_SMULWB(a_nrm, b_inv);
  /* The residual of the first approximation refines it once. */
  a_nrm = ZUBE_SUB32(a_nrm, ZUBE_LSHIFT32(ZUBE_SMMUL(b_nrm, result), 3));
  result = ZUBE_SMLAWB(result, a_nrm, b_inv);
  return apply_shift(result, 29 + a_headroom - b_headroom - Qres);
}

int32_t SKP_INVERSE32_varQ(int32_t b, int Qres) {
  const int b_headroom = headroom(b);
  const int32_t b_nrm = ZUBE_LSHIFT32(b, b_headroom);
  const int32_t b_inv = (int32_t)0x1FFFFFFF / (b_nrm >> 16);
  const int32_t err_Q32 = ZUBE_LSHIFT32(ZUBE_NEG32(ZUBE_SMULWB(b_nrm, b_inv)), 3);
  const int32_t result = ZUBE_SMLAWW(ZUBE_LSHIFT32(b_inv, 16), err_Q32, b_inv);
  return apply_shift(result, 61 - b_headroom - Qres);
}

int32_t ZUBE_SQRT_APPROX(int32_t x) {
  if (x <= 0) return 0;
  const int lz = ZUBE_CLZ32(x);
  const int32_t frac_Q7 = (int32_t)(ZUBE_ROR32((uint32_t)x, 24 - lz) & 0x7F);
  int32_t y = (lz & 1) ? 32768 : 46214; /* sqrt(2) in Q15 */
  y >>= lz >> 1;
  return ZUBE_SMLAWB(y, y, 213 * frac_Q7);
}

uint32_t ZUBE_isqrt_u32(uint32_t x) {
  /* Bit by bit from the top: exact floor of the root for every 32-bit x. */
  uint32_t root = 0;
  uint32_t bit = 1u << 30;
  while (bit > x) bit >>= 2;
  while (bit) {
    if (x >= root + bit) {
      x -= root + bit;
      root = (root >> 1) + bit;
    } else {
      root >>= 1;
    }
    bit >>= 2;
  }
  return root;
}
