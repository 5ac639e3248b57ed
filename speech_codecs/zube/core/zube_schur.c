/* Autocorrelation with a reported scale, the Schur recursions and the Burg
 * analysis of the LPC stage. */
#include "speech_codecs/zube/core/zube_dsp.h"

/* Turns 16-bit samples into scaled autocorrelations, and derives reflection coefficients from such
   values or prediction coefficients directly from samples. ZUBE_autocorr picks the shift s so that
   r[0] has 29 significant bits: an energy of 2^20 - 1 gives e = 2^20, s = -8 and r[0] = 2^28. The
   added 1 keeps r[0] positive for silence. When count exceeds len, the entries from len on are not
   written. The two Schur recursions start from such an r, while the Burg analysis computes and
   scales its own correlations. No state is kept between calls. */
void ZUBE_autocorr(int32_t *r, int *scale, const int16_t *x, int len, int count) {
  const int n = count < len ? count : len;
  const int64_t e = ZUBE_inner_prod16_aligned_64(x, x, len) + 1;
  const int s = 35 - ZUBE_CLZ64(e);
  *scale = s;
  if (s <= 0) {
    r[0] = ZUBE_LSHIFT32((int32_t)e, -s);
    for (int i = 1; i < n; i++) r[i] = ZUBE_LSHIFT32(ZUBE_inner_prod_aligned(x, x + i, len - i), -s);
  } else {
    r[0] = (int32_t)(e >> s);
    for (int i = 1; i < n; i++) r[i] = (int32_t)(ZUBE_inner_prod16_aligned_64(x, x + i, len - i) >> s);
  }
}

/* Both recursions stop, leaving the remaining coefficients 0, once the
 * residual energy has reached 0: tiny or perfectly predictable input gets
 * there, and nothing is left to predict. */

int32_t ZUBE_schur(int16_t *rc_Q15, const int32_t *r, int order) {
  int32_t C0[ZUBE_MAX_LPC_ORDER + 1] = {0}, C1[ZUBE_MAX_LPC_ORDER + 1] = {0};
  /* Scales r so that r[0] has two leading zero bits, which leaves room for the doublings in the
     recursion. The returned energy is therefore in this normalised scale, not in the scale of r. */
  const int lz = ZUBE_CLZ32(r[0]);
  for (int k = 0; k <= order; k++) {
    int32_t v;
    if (lz < 2) {
      v = r[k] >> 1;
    } else if (lz == 2) {
      v = r[k];
    } else {
      v = ZUBE_LSHIFT32(r[k], lz - 2);
    }
    C0[k] = C1[k] = v;
  }
  int k;
  for (k = 0; k < order && C1[0] > 0; k++) {
    /* Dividing by C1[0] >> 15 gives a Q15 quotient. With C0[1] = 2^28 and C1[0] = 2^29 it is -2^28
       / 2^14 = -16384, or -0.5, and the update then leaves 0.75 x 2^29 in C1[0]. */
    const int32_t rc = ZUBE_SAT16(ZUBE_NEG32(C0[k + 1]) / ZUBE_MAX32(C1[0] >> 15, 1));
    rc_Q15[k] = (int16_t)rc;
    for (int n = 0; n < order - k; n++) {
      /* Both old values are read first, because each of the two updates needs the other's value
         from before this step. */
      const int32_t a = C0[n + k + 1], b = C1[n];
      C0[n + k + 1] = ZUBE_SMLAWB(a, ZUBE_LSHIFT32(b, 1), rc);
      C1[n] = ZUBE_SMLAWB(b, ZUBE_LSHIFT32(a, 1), rc);
    }
  }
  for (; k < order; k++) rc_Q15[k] = 0;
  return ZUBE_MAX32(C1[0], 0);
}

/* Same recursion with the coefficients held in Q31 and rounded to Q16 on output. It does not
   normalise r, so r[0] must be below 2^30 for the doublings to fit, and the returned energy stays
   in the scale of r. */
int32_t ZUBE_schur64(int32_t *rc_Q16, const int32_t *r, int order) {
  int32_t C0[ZUBE_MAX_LPC_ORDER + 1] = {0}, C1[ZUBE_MAX_LPC_ORDER + 1] = {0};
  for (int k = 0; k <= order; k++) C0[k] = C1[k] = r[k];
  int k;
  for (k = 0; k < order && C1[0] > 0; k++) {
    const int32_t rc_Q31 = SKP_DIV32_varQ(ZUBE_NEG32(C0[k + 1]), C1[0], 31);
    rc_Q16[k] = ZUBE_RSHIFT_ROUND(rc_Q31, 15);
    for (int n = 0; n < order - k; n++) {
      const int32_t a = C0[n + k + 1], b = C1[n];
      C0[n + k + 1] = ZUBE_ADD32(a, ZUBE_SMMUL(ZUBE_LSHIFT32(b, 1), rc_Q31));
      C1[n] = ZUBE_ADD32(b, ZUBE_SMMUL(ZUBE_LSHIFT32(a, 1), rc_Q31));
    }
  }
  for (; k < order; k++) rc_Q16[k] = 0;
  return ZUBE_MAX32(C1[0], 0);
}

/* Burg's method on S blocks of L samples with coefficients in Q25. The
 * correlations are computed once and then corrected per order. */
void ZUBE_burg_modified(int32_t *res_nrg, int *res_nrg_Q, int32_t *A_Q16, const int16_t *x, int L, int S,
                        int32_t white_noise_frac_Q32, int D) {
  int32_t F[ZUBE_MAX_LPC_ORDER] = {0}, B[ZUBE_MAX_LPC_ORDER];
  int32_t Af[ZUBE_MAX_LPC_ORDER] = {0};
  int32_t CAf[ZUBE_MAX_LPC_ORDER + 1] = {0}, CAb[ZUBE_MAX_LPC_ORDER + 1] = {0};
  int32_t C0;
  int rshifts;

  ZUBE_sum_sqr_shift(&C0, &rshifts, x, S * L);
  /* Correlations are held as value x 2^-rshifts, with rshifts kept in -16..7. Above 7, the shift
     count 7 - rshifts used further down would become negative. For example, 10 leading zeros in C0
     at rshifts 0 give extra = -7, so C0 moves up 7 bits. */
  if (rshifts > 7) {
    C0 = ZUBE_LSHIFT32(C0, rshifts - 7);
    rshifts = 7;
  } else {
    int extra = 3 - ZUBE_CLZ32(C0); /* two bits of headroom */
    if (extra > 0) {
      extra = ZUBE_MIN32(extra, 7 - rshifts);
      C0 >>= extra;
    } else {
      extra = ZUBE_MAX32(extra, -16 - rshifts);
      C0 = ZUBE_LSHIFT32(C0, -extra);
    }
    rshifts += extra;
  }

  for (int s = 0; s < S; s++) {
    const int16_t *xb = x + s * L;
    /* Products stay inside one block, so no lag reaches across a block boundary; D must be smaller
       than L. */
    for (int n = 1; n <= D; n++) {
      const int32_t c = rshifts > 0 ? (int32_t)(ZUBE_inner_prod16_aligned_64(xb, xb + n, L - n) >> rshifts)
                                    : ZUBE_LSHIFT32(ZUBE_inner_prod_aligned(xb, xb + n, L - n), -rshifts);
      F[n - 1] = ZUBE_ADD32(F[n - 1], c);
    }
  }
  for (int k = 0; k < D; k++) B[k] = F[k];
  /* The white noise fraction raises the zero-lag energy, and the final 1 keeps it positive when
     the input is all zero. */
  CAf[0] = CAb[0] = ZUBE_ADD32(ZUBE_ADD32(C0, ZUBE_SMMUL(white_noise_frac_Q32, C0)), 1);

  for (int n = 0; n < D; n++) {
    for (int s = 0; s < S; s++) {
      const int16_t *xb = x + s * L;
      /* Removes the products at both block edges that order n no longer covers, then adds the edge
         prediction errors t1 and t2 to CAf and CAb. Small shifts carry these errors in Q9; at -2
         and below the samples are weak enough for plain 32-bit products, and the errors are
         carried in Q17. */
      if (rshifts > -2) {
        const int32_t x1 = ZUBE_NEG32(ZUBE_LSHIFT32(xb[n], 16 - rshifts));
        const int32_t x2 = ZUBE_NEG32(ZUBE_LSHIFT32(xb[L - n - 1], 16 - rshifts));
        int32_t t1 = ZUBE_LSHIFT32(xb[n], 9);
        int32_t t2 = ZUBE_LSHIFT32(xb[L - n - 1], 9);
        for (int k = 0; k < n; k++) {
          F[k] = ZUBE_SMLAWB(F[k], x1, xb[n - k - 1]);
          B[k] = ZUBE_SMLAWB(B[k], x2, xb[L - n + k]);
          t1 = ZUBE_SMLAWB(t1, Af[k], xb[n - k - 1]);
          t2 = ZUBE_SMLAWB(t2, Af[k], xb[L - n + k]);
        }
        t1 = ZUBE_LSHIFT32(ZUBE_NEG32(t1), 7 - rshifts);
        t2 = ZUBE_LSHIFT32(ZUBE_NEG32(t2), 7 - rshifts);
        for (int k = 0; k <= n; k++) {
          CAf[k] = ZUBE_SMLAWB(CAf[k], t1, xb[n - k]);
          CAb[k] = ZUBE_SMLAWB(CAb[k], t2, xb[L - n + k - 1]);
        }
      } else {
        const int32_t x1 = ZUBE_NEG32(ZUBE_LSHIFT32(xb[n], -rshifts));
        const int32_t x2 = ZUBE_NEG32(ZUBE_LSHIFT32(xb[L - n - 1], -rshifts));
        int32_t t1 = ZUBE_LSHIFT32(xb[n], 17);
        int32_t t2 = ZUBE_LSHIFT32(xb[L - n - 1], 17);
        for (int k = 0; k < n; k++) {
          F[k] = ZUBE_ADD32(F[k], ZUBE_MUL32(x1, xb[n - k - 1]));
          B[k] = ZUBE_ADD32(B[k], ZUBE_MUL32(x2, xb[L - n + k]));
          const int32_t a = ZUBE_RSHIFT_ROUND(Af[k], 8);
          t1 = ZUBE_ADD32(t1, ZUBE_MUL32(xb[n - k - 1], a));
          t2 = ZUBE_ADD32(t2, ZUBE_MUL32(xb[L - n + k], a));
        }
        t1 = ZUBE_NEG32(t1);
        t2 = ZUBE_NEG32(t2);
        for (int k = 0; k <= n; k++) {
          CAf[k] = ZUBE_SMLAWW(CAf[k], t1, ZUBE_LSHIFT32(xb[n - k], -rshifts - 1));
          CAb[k] = ZUBE_SMLAWW(CAb[k], t2, ZUBE_LSHIFT32(xb[L - n + k - 1], -rshifts - 1));
        }
      }
    }

    int32_t t1 = F[n], t2 = B[n], num = 0;
    int32_t nrg = ZUBE_ADD32(CAb[0], CAf[0]);
    for (int k = 0; k < n; k++) {
      /* Af is Q25 and ZUBE_SMMUL drops 32 bits, so 7 bits must be put back. As many as fit go in
         before the multiply to save precision, the rest after: 0.5 is 2^24, giving lz = 6 and sh =
         1. */
      const int lz = ZUBE_MIN32(ZUBE_CLZ32(ZUBE_ABS32(Af[k])) - 1, 7);
      const int32_t a = ZUBE_LSHIFT32(Af[k], lz);
      const int sh = 7 - lz;
      t1 = ZUBE_ADD32(t1, ZUBE_LSHIFT32(ZUBE_SMMUL(B[n - k - 1], a), sh));
      t2 = ZUBE_ADD32(t2, ZUBE_LSHIFT32(ZUBE_SMMUL(F[n - k - 1], a), sh));
      num = ZUBE_ADD32(num, ZUBE_LSHIFT32(ZUBE_SMMUL(CAb[n - k], a), sh));
      nrg = ZUBE_ADD32(nrg, ZUBE_LSHIFT32(ZUBE_SMMUL(ZUBE_ADD32(CAb[k + 1], CAf[k + 1]), a), sh));
    }
    CAf[n + 1] = t1;
    CAb[n + 1] = t2;
    num = ZUBE_LSHIFT32(ZUBE_NEG32(ZUBE_ADD32(num, t2)), 1);

    /* A reflection coefficient of magnitude 1 ends the recursion. */
    if (!((uint32_t)ZUBE_ABS32(num) < (uint32_t)nrg && nrg > 0)) {
      for (int k = n; k < D; k++) Af[k] = 0;
      break;
    }
    const int32_t rc_Q31 = SKP_DIV32_varQ(num, nrg, 31);
    /* Updates the coefficients in place, in pairs from both ends. For n = 3 the pairs are (0, 2)
       and (1, 1); the middle one gets the same value twice. */
    for (int k = 0; k < (n + 1) >> 1; k++) {
      const int32_t a = Af[k], b = Af[n - k - 1];
      Af[k] = ZUBE_ADD32(a, ZUBE_LSHIFT32(ZUBE_SMMUL(b, rc_Q31), 1));
      Af[n - k - 1] = ZUBE_ADD32(b, ZUBE_LSHIFT32(ZUBE_SMMUL(a, rc_Q31), 1));
    }
    Af[n] = rc_Q31 >> 6;
    for (int k = 0; k <= n + 1; k++) {
      const int32_t a = CAf[k], b = CAb[n - k + 1];
      CAf[k] = ZUBE_ADD32(a, ZUBE_LSHIFT32(ZUBE_SMMUL(b, rc_Q31), 1));
      CAb[n - k + 1] = ZUBE_ADD32(b, ZUBE_LSHIFT32(ZUBE_SMMUL(a, rc_Q31), 1));
    }
  }

  int32_t nrg = CAf[0];
  int32_t t = 65536;
  for (int k = 0; k < D; k++) {
    /* Af goes from Q25 to Q16, and t sums 1 plus the squared coefficients. That sum scales the
       noise energy subtracted from the result, and the sign flip turns the error filter's
       coefficients into predictor coefficients. */
    const int32_t a = ZUBE_RSHIFT_ROUND(Af[k], 9);
    nrg = ZUBE_SMLAWW(nrg, CAf[k + 1], a);
    t = ZUBE_SMLAWW(t, a, a);
    A_Q16[k] = ZUBE_NEG32(a);
  }
  *res_nrg = ZUBE_SMLAWW(nrg, ZUBE_SMMUL(white_noise_frac_Q32, C0), ZUBE_NEG32(t));
  *res_nrg_Q = -rshifts;
}
