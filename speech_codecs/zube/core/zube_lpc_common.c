/* LPC and NLSF conversions, stability, bandwidth expansion, logarithms,
 * sorting and vector helpers shared by the ZUBE encoder and decoder. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"

/* Converts NLSFs and reflection coefficients to LPC coefficients in fixed point and keeps the
   resulting filters stable. ZUBE_NLSF2A_stable chains the main steps: convert, test with the
   step-down recursion, expand the bandwidth and test again, ending in an all-zero filter if
   nothing helps. Around this sit helpers for logarithms, energies, scaling and partial sorting. No
   function keeps state between calls; results go to buffers the caller owns, often in place. LPC
   orders must not exceed ZUBE_MAX_LPC_ORDER, the size of the stack work arrays. */
const int32_t ZUBE_LSFCosTab_FIX_Q12[129] = {
    8192,  8190,  8182,  8170,  8152,  8130,  8104,  8072,  8034,  7994,  7946,  7896,  7840,  7778,
    7714,  7644,  7568,  7490,  7406,  7318,  7226,  7128,  7026,  6922,  6812,  6698,  6580,  6458,
    6332,  6204,  6070,  5934,  5792,  5648,  5502,  5352,  5198,  5040,  4880,  4718,  4552,  4382,
    4212,  4038,  3862,  3684,  3502,  3320,  3136,  2948,  2760,  2570,  2378,  2186,  1990,  1794,
    1598,  1400,  1202,  1002,  802,   602,   402,   202,   0,     -202,  -402,  -602,  -802,  -1002,
    -1202, -1400, -1598, -1794, -1990, -2186, -2378, -2570, -2760, -2948, -3136, -3320, -3502, -3684,
    -3862, -4038, -4212, -4382, -4552, -4718, -4880, -5040, -5198, -5352, -5502, -5648, -5792, -5934,
    -6070, -6204, -6332, -6458, -6580, -6698, -6812, -6922, -7026, -7128, -7226, -7318, -7406, -7490,
    -7568, -7644, -7714, -7778, -7840, -7896, -7946, -7994, -8034, -8072, -8104, -8130, -8152, -8170,
    -8182, -8190, -8192};

/* P or Q polynomial (dd + 1 Q20 terms) from every other cosine. */
static void nlsf2a_find_poly(int32_t *out, const int32_t *c_LSF, int dd) {
  /* Multiplies factors 1 - c x + x^2 together one by one. The product is symmetric, so only its
     first half and middle term are kept. */
  out[0] = 1 << 20;
  out[1] = ZUBE_NEG32(c_LSF[0]);
  for (int k = 1; k < dd; k++) {
    const int32_t ck = c_LSF[2 * k];
    /* The new middle term needs old terms k + 1 and k - 1, which are equal by symmetry, hence the
       doubled out[k - 1]. */
    out[k + 1] = (int32_t)((int64_t)out[k - 1] * 2 - ZUBE_RSHIFT_ROUND64(ZUBE_SMULL(ck, out[k]), 20));
    /* Runs downward so that out[n - 1] and out[n - 2] still hold the values from before this
       factor. */
    for (int n = k; n > 1; n--) {
      out[n] = (int32_t)(out[n] + (int64_t)out[n - 2] - ZUBE_RSHIFT_ROUND64(ZUBE_SMULL(ck, out[n - 1]), 20));
    }
    out[1] = ZUBE_SUB32(out[1], ck);
  }
}

/* Interpolates a cosine for each NLSF, builds P from the even and Q from the odd ones, combines
   them into coefficients, then shrinks these until they fit 16 bits. d must be even, as the
   coefficients are filled in pairs from both ends. */
void ZUBE_NLSF2A(int16_t *a_Q12, const int32_t *NLSF, int d) {
  int32_t cos_LSF_Q20[ZUBE_MAX_LPC_ORDER];
  int32_t P[ZUBE_MAX_LPC_ORDER / 2 + 1], Q[ZUBE_MAX_LPC_ORDER / 2 + 1];
  int32_t a_int32[ZUBE_MAX_LPC_ORDER];
  const int dd = d >> 1;

  for (int k = 0; k < d; k++) {
    /* Only 0..32767 are NLSFs; anything else would index past the table. */
    const int32_t nlsf = ZUBE_LIMIT32(NLSF[k], 0, 32767);
    /* The upper 7 bits pick a table segment and the lower 8 interpolate in it. At 32767 the
       segment is 127, so entry 128 is read as its end point; this is why the table has 129
       entries. */
    const int32_t f_int = nlsf >> 8;
    const int32_t f_frac = nlsf & 255;
    const int32_t base = ZUBE_LSFCosTab_FIX_Q12[f_int];
    const int32_t delta = ZUBE_LSFCosTab_FIX_Q12[f_int + 1] - base;
    cos_LSF_Q20[k] = base * 256 + delta * f_frac;
  }
  nlsf2a_find_poly(P, &cos_LSF_Q20[0], dd);
  nlsf2a_find_poly(Q, &cos_LSF_Q20[1], dd);

  for (int k = 0; k < dd; k++) {
    /* Adding neighbours multiplies P by 1 + x, and the difference below multiplies Q by 1 - x. */
    const int32_t Ptmp = ZUBE_ADD32(P[k + 1], P[k]);
    const int32_t Qtmp = ZUBE_SUB32(Q[k + 1], Q[k]);
    /* Going from Q20 to Q12 takes a shift of 8; the ninth bit is the halving of P + Q. */
    a_int32[k] = ZUBE_NEG32(ZUBE_RSHIFT_ROUND(ZUBE_ADD32(Ptmp, Qtmp), 9));
    a_int32[d - k - 1] = ZUBE_RSHIFT_ROUND(ZUBE_SUB32(Qtmp, Ptmp), 9);
  }

  int round;
  for (round = 0; round < 10; round++) {
    int32_t maxabs = 0;
    int idx = 0;
    for (int k = 0; k < d; k++) {
      const int32_t absval = ZUBE_ABS32(a_int32[k]);
      if ((uint32_t)absval > (uint32_t)maxabs) {
        maxabs = absval;
        idx = k;
      }
    }
    if ((uint32_t)maxabs <= 32767u) break;
    /* The cap keeps 16367 * (maxabs - 32767) within 32 bits. */
    maxabs = (int32_t)((uint32_t)maxabs < 98369u ? (uint32_t)maxabs : 98369u);
    /* A later peak needs a milder chirp, since coefficient idx is scaled by chirp^(idx + 1). For
       maxabs = 40000 at idx = 1 the chirp is 65470 - 5919 = 59551, which brings the peak to about
       33028, so another round follows. */
    const int32_t chirp_Q16 = 65470 - (16367 * (maxabs - 32767)) / ((maxabs * (idx + 1)) >> 2);
    ZUBE_bwexpander_32(a_int32, d, chirp_Q16);
  }
  if (round == 10) {
    for (int k = 0; k < d; k++) a_int32[k] = ZUBE_SAT16(a_int32[k]);
  }
  for (int k = 0; k < d; k++) a_Q12[k] = (int16_t)a_int32[k];
}

/* Every expansion is followed by a new test, except the last, after which the filter is zeroed.
   The chirp falls from 65536 at i = 0 to 64985 at i = 19, and the expansions add up because each
   works on the previous result. */
void ZUBE_NLSF2A_stable(int16_t *a_Q12, const int32_t *NLSF, int d) {
  int32_t invGain_Q30;
  ZUBE_NLSF2A(a_Q12, NLSF, d);
  int i;
  for (i = 0; i < 20; i++) {
    if (ZUBE_LPC_inverse_pred_gain(&invGain_Q30, a_Q12, d) != 1) break;
    ZUBE_bwexpander(a_Q12, d, 65536 - (10 + i) * i);
  }
  if (i == 20) memset(a_Q12, 0, sizeof(a_Q12[0]) * (size_t)d);
}

/* Enforces L + 1 minimum distances: NDeltaMin_Q15[0] from zero, one between each pair of
   neighbours, and NDeltaMin_Q15[L] below 32768. Each pass repairs just the worst gap and returns
   once no gap is too small. The distances must sum to at most 32768, or no solution exists. */
void ZUBE_NLSF_stabilize(int32_t *NLSF_Q15, const int32_t *NDeltaMin_Q15, int L) {
  for (int loops = 0; loops < 20; loops++) {
    int32_t min_diff = NLSF_Q15[0] - NDeltaMin_Q15[0];
    int I = 0;
    for (int i = 1; i < L; i++) {
      const int32_t diff = NLSF_Q15[i] - (NLSF_Q15[i - 1] + NDeltaMin_Q15[i]);
      if (diff < min_diff) {
        min_diff = diff;
        I = i;
      }
    }
    const int32_t diff_end = 32768 - (NLSF_Q15[L - 1] + NDeltaMin_Q15[L]);
    if (diff_end < min_diff) {
      min_diff = diff_end;
      I = L;
    }
    if (min_diff >= 0) return;

    if (I == 0) {
      NLSF_Q15[0] = NDeltaMin_Q15[0];
    } else if (I == L) {
      NLSF_Q15[L - 1] = 32768 - NDeltaMin_Q15[L];
    } else {
      /* The centre of the pair is limited so that the NLSFs below and above it still have room for
         their own distances. With 1000 and 1010, a distance of 100 and no limit reached, the
         centre 1005 gives 955 and 1055. */
      int32_t min_center = 0;
      for (int k = 0; k < I; k++) min_center += NDeltaMin_Q15[k];
      min_center += NDeltaMin_Q15[I] >> 1;
      int32_t max_center = 32768;
      for (int k = L; k > I; k--) max_center -= NDeltaMin_Q15[k];
      max_center -= NDeltaMin_Q15[I] - (NDeltaMin_Q15[I] >> 1);
      const int32_t center = ZUBE_LIMIT32(ZUBE_RSHIFT_ROUND(NLSF_Q15[I - 1] + NLSF_Q15[I], 1), min_center, max_center);
      NLSF_Q15[I - 1] = center - (NDeltaMin_Q15[I] >> 1);
      NLSF_Q15[I] = NLSF_Q15[I - 1] + NDeltaMin_Q15[I];
    }
  }
  /* Still too close after 20 passes: sort and push apart from both ends. */
  ZUBE_insertion_sort_increasing_all_values(NLSF_Q15, L);
  /* The upward sweep can push values past the top, so the last one is clamped and a downward sweep
     passes that on. The sort must come first, as both sweeps rely on increasing order. */
  NLSF_Q15[0] = ZUBE_MAX32(NLSF_Q15[0], NDeltaMin_Q15[0]);
  for (int i = 1; i < L; i++) NLSF_Q15[i] = ZUBE_MAX32(NLSF_Q15[i], NLSF_Q15[i - 1] + NDeltaMin_Q15[i]);
  NLSF_Q15[L - 1] = ZUBE_MIN32(NLSF_Q15[L - 1], 32768 - NDeltaMin_Q15[L]);
  for (int i = L - 2; i >= 0; i--) NLSF_Q15[i] = ZUBE_MIN32(NLSF_Q15[i], NLSF_Q15[i + 1] - NDeltaMin_Q15[i + 1]);
}

/* Coefficients whose reflection coefficient exceeds this (0.99975 in Q16)
 * make the filter unstable. */
#define ZUBE_A_LIMIT_Q16 65520

/* Step-down recursion on Q16 coefficients held in two work rows. */
static int lpc_inverse_pred_gain_QA(int32_t *invGain_Q30, int32_t A_QA[2][ZUBE_MAX_LPC_ORDER], int order) {
  /* Input must sit in row order & 1. Each step reads one row and writes the other, because Aold[k
     - n - 1] is still needed after Anew[n] is written. */
  int32_t *Anew = A_QA[order & 1];
  *invGain_Q30 = 1 << 30;
  for (int k = order - 1; k > 0; k--) {
    /* On this early return the gain holds only a partial product, so it has meaning just when the
       result is 0. */
    if (Anew[k] > ZUBE_A_LIMIT_Q16 || Anew[k] < -ZUBE_A_LIMIT_Q16) return 1;
    /* Example: a coefficient of 32768 (0.5) gives rc = -0.5, rc_mult1 = 0.75 in Q30 and rc_mult2
       near 87381, which is 1.333 in Q16. */
    const int32_t rc_Q31 = ZUBE_NEG32(ZUBE_LSHIFT32(Anew[k], 15));
    const int32_t rc_mult1_Q30 = (1 << 30) - ZUBE_SMMUL(rc_Q31, rc_Q31);
    /* 1 / (1 - rc^2) in Q16; rc_mult1_Q30 is at least 2^30 - 0.99975^2 2^30. */
    int32_t rc_mult2_Q16 = SKP_INVERSE32_varQ(rc_mult1_Q30, 46);
    *invGain_Q30 = ZUBE_LSHIFT32(ZUBE_SMMUL(*invGain_Q30, rc_mult1_Q30), 2);
    const int32_t *Aold = Anew;
    Anew = A_QA[k & 1];
    /* Normalising the factor keeps precision in the high-word multiply; the shift by 16 - headrm
       below undoes it. */
    const int headrm = ZUBE_CLZ32(rc_mult2_Q16) - 1;
    rc_mult2_Q16 = ZUBE_LSHIFT32(rc_mult2_Q16, headrm);
    for (int n = 0; n < k; n++) {
      const int32_t tmp_QA = ZUBE_SUB32(Aold[n], ZUBE_LSHIFT32(ZUBE_SMMUL(Aold[k - n - 1], rc_Q31), 1));
      Anew[n] = ZUBE_LSHIFT32(ZUBE_SMMUL(tmp_QA, rc_mult2_Q16), 16 - headrm);
    }
  }
  /* The last coefficient is itself the reflection coefficient, so no step-down remains, only the
     limit and the gain. */
  if (Anew[0] > ZUBE_A_LIMIT_Q16 || Anew[0] < -ZUBE_A_LIMIT_Q16) return 1;
  const int32_t rc_Q31 = ZUBE_NEG32(ZUBE_LSHIFT32(Anew[0], 15));
  const int32_t rc_mult1_Q30 = (1 << 30) - ZUBE_SMMUL(rc_Q31, rc_Q31);
  *invGain_Q30 = ZUBE_LSHIFT32(ZUBE_SMMUL(*invGain_Q30, rc_mult1_Q30), 2);
  return 0;
}

/* Returns 1 for an unstable filter and 0 otherwise. The input is left unchanged; the recursion
   destroys only the Q16 copy. */
int ZUBE_LPC_inverse_pred_gain(int32_t *invGain_Q30, const int16_t *A_Q12, int order) {
  int32_t Atmp_QA[2][ZUBE_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) Atmp_QA[order & 1][k] = (int32_t)A_Q12[k] * 16;
  return lpc_inverse_pred_gain_QA(invGain_Q30, Atmp_QA, order);
}

int ZUBE_LPC_inverse_pred_gain_Q24(int32_t *invGain_Q30, const int32_t *A_Q24, int order) {
  int32_t Atmp_QA[2][ZUBE_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) Atmp_QA[order & 1][k] = ZUBE_RSHIFT_ROUND(A_Q24[k], 8);
  return lpc_inverse_pred_gain_QA(invGain_Q30, Atmp_QA, order);
}

/* Scales ar[i] by chirp^(i + 1). */
void ZUBE_bwexpander(int16_t *ar, int d, int32_t chirp_Q16) {
  const int32_t chirp_minus_one_Q16 = chirp_Q16 - 65536;
  int32_t c = chirp_Q16;
  for (int i = 0; i < d; i++) {
    ar[i] = (int16_t)ZUBE_RSHIFT_ROUND(ZUBE_MUL32(c, ar[i]), 16);
    /* Updating by the difference keeps the product small: 64985 * 64985 would not fit 32 bits,
       while 64985 * -551 does and gives 64439. */
    c += ZUBE_RSHIFT_ROUND(ZUBE_MUL32(c, chirp_minus_one_Q16), 16);
  }
}

void ZUBE_bwexpander_32(int32_t *ar, int d, int32_t chirp_Q16) {
  int32_t c = chirp_Q16;
  for (int i = 0; i < d; i++) {
    ar[i] = ZUBE_SMULWW(ar[i], c);
    c = ZUBE_SMULWW(c, chirp_Q16);
  }
}

/* Step-up recursion: each reflection coefficient updates all earlier coefficients and appends its
   own negative. */
void ZUBE_k2a(int32_t *A_Q24, const int16_t *rc_Q15, int order) {
  int32_t Atmp[ZUBE_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) {
    /* The copy is needed because the update pairs each coefficient with its mirror, which may
       already be overwritten. */
    for (int n = 0; n < k; n++) Atmp[n] = A_Q24[n];
    for (int n = 0; n < k; n++) A_Q24[n] = ZUBE_SMLAWB(A_Q24[n], ZUBE_LSHIFT32(Atmp[k - n - 1], 1), rc_Q15[k]);
    A_Q24[k] = -((int32_t)rc_Q15[k] * 512);
  }
}

void ZUBE_k2a_Q16(int32_t *A_Q24, const int32_t *rc_Q16, int order) {
  int32_t Atmp[ZUBE_MAX_LPC_ORDER];
  for (int k = 0; k < order; k++) {
    for (int n = 0; n < k; n++) Atmp[n] = A_Q24[n];
    for (int n = 0; n < k; n++) A_Q24[n] = ZUBE_SMLAWW(A_Q24[n], Atmp[k - n - 1], rc_Q16[k]);
    A_Q24[k] = ZUBE_NEG32(ZUBE_LSHIFT32(rc_Q16[k], 8));
  }
}

/* Piecewise linear sigmoid with segments one unit (32 in Q5) wide. Input 48 is segment 1, offset
   16: 23955 + 153 * 16 = 26403. From 6.0 outward the result is pinned to 0 or 32767. */
int32_t ZUBE_sigm_Q15(int32_t in_Q5) {
  static const int32_t sigm_LUT_slope_Q10[6] = {237, 153, 73, 30, 12, 7};
  static const int32_t sigm_LUT_pos_Q15[6] = {16384, 23955, 28861, 31213, 32178, 32548};
  static const int32_t sigm_LUT_neg_Q15[6] = {16384, 8812, 3906, 1554, 589, 219};
  if (in_Q5 < 0) {
    if (in_Q5 <= -6 * 32) return 0;
    const int32_t x = -in_Q5;
    const int ind = x >> 5;
    return sigm_LUT_neg_Q15[ind] - sigm_LUT_slope_Q10[ind] * (x & 0x1F);
  }
  if (in_Q5 >= 6 * 32) return 32767;
  const int ind = in_Q5 >> 5;
  return sigm_LUT_pos_Q15[ind] + sigm_LUT_slope_Q10[ind] * (in_Q5 & 0x1F);
}

/* Approximates 128 * log2(in) for positive input: the leading one gives the integer part, the 7
   bits below it the fraction, and a parabola corrects the curve. For 3 this is 128 + 64 + 11 =
   203. */
int32_t ZUBE_lin2log(int32_t in) {
  const int lz = ZUBE_CLZ32(in);
  const int32_t frac_Q7 = (int32_t)(ZUBE_ROR32((uint32_t)in, 24 - lz) & 0x7F);
  return 128 * (31 - lz) + frac_Q7 + ((frac_Q7 * (128 - frac_Q7) * 179) >> 16);
}

/* Approximate inverse of ZUBE_lin2log: 203 gives i = 1, f = 64 and the result 3. */
int32_t ZUBE_log2lin(int32_t in_log_Q7) {
  if (in_log_Q7 < 0) return 0;
  /* Callers limit to 3967; the limit here only keeps 1 << i defined. */
  if (in_log_Q7 > 3967) in_log_Q7 = 3967;
  const int i = in_log_Q7 >> 7;
  const int32_t frac_Q7 = in_log_Q7 & 0x7F;
  const int32_t f = frac_Q7 + ((frac_Q7 * (128 - frac_Q7) * -174) >> 16);
  const int32_t base = (int32_t)1 << i;
  /* Small exponents shift f first for precision. For large ones f << i would overflow, so base is
     divided by 128 first. */
  if (in_log_Q7 < 2048) return base + ((f << i) >> 7);
  return base + f * (base >> 7);
}

void ZUBE_interpolate(int32_t *xi, const int32_t *x0, const int32_t *x1, int ifact_Q2, int d) {
  for (int i = 0; i < d; i++) xi[i] = ZUBE_ADD32(x0[i], ZUBE_MUL32(ZUBE_SUB32(x1[i], x0[i]), ifact_Q2) >> 2);
}

void ZUBE_sum_sqr_shift(int32_t *energy, int *shift, const int16_t *x, int len) {
  /* Unsigned, as a sum that passes bit 31 is halved twice, not wrapped. */
  uint32_t nrg = 0;
  int shft = 0;
  int i = 0;
  for (; i + 1 < len; i += 2) {
    /* A pair is at most 2^31 and nrg is below 2^31 here, so the unsigned sum cannot wrap. */
    const uint32_t pair = (uint32_t)(x[i] * x[i]) + (uint32_t)(x[i + 1] * x[i + 1]);
    nrg += pair >> shft;
    if (nrg & 0x80000000u) {
      nrg >>= 2;
      shft += 2;
    }
  }
  if (i < len) nrg += (uint32_t)(x[i] * x[i]) >> shft;
  /* Leaves the two top bits of the energy clear; the true sum is about energy << shift. */
  if (nrg & 0xC0000000u) {
    nrg >>= 2;
    shft += 2;
  }
  *shift = shft;
  *energy = (int32_t)nrg;
}

int32_t ZUBE_inner_prod_aligned(const int16_t *a, const int16_t *b, int len) {
  /* Unsigned addition makes overflow wrap instead of being undefined; a meaningful result needs
     input whose sum fits 32 bits. */
  uint32_t sum = 0;
  for (int i = 0; i < len; i++) sum += (uint32_t)(a[i] * b[i]);
  return (int32_t)sum;
}

int64_t ZUBE_inner_prod16_aligned_64(const int16_t *a, const int16_t *b, int len) {
  int64_t sum = 0;
  for (int i = 0; i < len; i++) sum += a[i] * b[i];
  return sum;
}

void ZUBE_scale_vector32_Q26_lshift_18(int32_t *v, int32_t gain_Q26, int len) {
  for (int i = 0; i < len; i++) v[i] = (int32_t)(ZUBE_SMULL(v[i], gain_Q26) >> 8);
}

void ZUBE_scale_copy_vector16(int16_t *out, const int16_t *in, int32_t gain_Q16, int len) {
  /* The cast does not saturate, so the gain must keep results within 16 bits. */
  for (int i = 0; i < len; i++) out[i] = (int16_t)ZUBE_SMULWB(gain_Q16, in[i]);
}

void ZUBE_scale_copy_vector_FIX(int16_t *out, const int16_t *in, int32_t gain, int len) {
  for (int i = 0; i < len; i++) out[i] = (int16_t)ZUBE_MUL32(in[i], gain);
}

/* Compares squares, so -32768 needs no 16-bit negation. */
int16_t ZUBE_int16_array_maxabs(const int16_t *v, int len) {
  if (len == 0) return 0;
  int ind = len - 1;
  int32_t max = v[ind] * v[ind];
  for (int i = len - 2; i >= 0; i--) {
    const int32_t sq = v[i] * v[i];
    if (sq > max) {
      max = sq;
      ind = i;
    }
  }
  /* 32767 squared is one above this limit, so both 32767 and -32768 return 32767. */
  if (max > 0x3FFF0000) return 32767;
  return (int16_t)(v[ind] < 0 ? -v[ind] : v[ind]);
}

/* Leaves the K smallest values sorted in a[0..K-1] with their original positions in index. K must
   be from 1 to L. Equal values keep their input order. */
void ZUBE_insertion_sort_increasing(int32_t *a, int *index, int L, int K) {
  for (int i = 0; i < K; i++) index[i] = i;
  for (int i = 1; i < K; i++) {
    const int32_t value = a[i];
    int j;
    for (j = i - 1; j >= 0 && value < a[j]; j--) {
      a[j + 1] = a[j];
      index[j + 1] = index[j];
    }
    a[j + 1] = value;
    index[j + 1] = i;
  }
  /* A later value enters only if it beats the current K-th, which then drops out. Entries from K
     on are not rewritten, so a is no longer a permutation of the input. */
  for (int i = K; i < L; i++) {
    const int32_t value = a[i];
    if (value < a[K - 1]) {
      int j;
      for (j = K - 2; j >= 0 && value < a[j]; j--) {
        a[j + 1] = a[j];
        index[j + 1] = index[j];
      }
      a[j + 1] = value;
      index[j + 1] = i;
    }
  }
}

/* Same scheme for the K largest values, with the comparisons reversed. */
void ZUBE_insertion_sort_decreasing_int16(int16_t *a, int *index, int L, int K) {
  for (int i = 0; i < K; i++) index[i] = i;
  for (int i = 1; i < K; i++) {
    const int16_t value = a[i];
    int j;
    for (j = i - 1; j >= 0 && value > a[j]; j--) {
      a[j + 1] = a[j];
      index[j + 1] = index[j];
    }
    a[j + 1] = value;
    index[j + 1] = i;
  }
  for (int i = K; i < L; i++) {
    const int16_t value = a[i];
    if (value > a[K - 1]) {
      int j;
      for (j = K - 2; j >= 0 && value > a[j]; j--) {
        a[j + 1] = a[j];
        index[j + 1] = index[j];
      }
      a[j + 1] = value;
      index[j + 1] = i;
    }
  }
}

void ZUBE_insertion_sort_increasing_all_values(int32_t *a, int L) {
  for (int i = 1; i < L; i++) {
    const int32_t value = a[i];
    int j;
    for (j = i - 1; j >= 0 && value < a[j]; j--) a[j + 1] = a[j];
    a[j + 1] = value;
  }
}
