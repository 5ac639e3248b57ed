/* LPC analysis of the ZUBE encoder: prediction filter to line spectrum,
 * the half-sine window, analysis filters, residual energies and the
 * frame's LPC search with NLSF interpolation. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"

/* Rewrites a polynomial in cos(n f) as one in powers of cos(f). */
static void a2nlsf_trans_poly(int32_t *p, int dd) {
  /* Folds each higher cosine into lower terms, with 2cos(f) as the variable. For dd = 2 the only
     step is p[0] -= 2 * p[2], because 2cos(2f) = (2cos f)^2 - 2. */
  for (int k = 2; k <= dd; k++) {
    for (int n = dd; n > k; n--) p[n - 2] = ZUBE_SUB32(p[n - 2], p[n]);
    p[k - 2] = ZUBE_SUB32(p[k - 2], ZUBE_LSHIFT32(p[k], 1));
  }
}

static int32_t a2nlsf_eval_poly(const int32_t *p, int32_t x_Q12, int dd) {
  int32_t y = p[dd];
  const int32_t x_Q16 = ZUBE_LSHIFT32(x_Q12, 4);
  /* Horner's rule from the highest power; x in Q16 keeps y in the Q16 of the coefficients. */
  for (int n = dd - 1; n >= 0; n--) y = ZUBE_SMLAWW(p[n], y, x_Q16);
  return y;
}

static void a2nlsf_init(const int32_t *A_Q16, int32_t *P, int32_t *Q, int dd) {
  P[dd] = Q[dd] = 65536;
  for (int k = 0; k < dd; k++) {
    /* P is the symmetric and Q the antisymmetric combination of the filter and its reversal, so
       half of the coefficients describe each. */
    P[k] = ZUBE_SUB32(ZUBE_NEG32(A_Q16[dd - k - 1]), A_Q16[dd + k]);
    Q[k] = ZUBE_ADD32(ZUBE_NEG32(A_Q16[dd - k - 1]), A_Q16[dd + k]);
  }
  /* Divides out the root each polynomial always has, at z = -1 for P and z = 1 for Q, leaving only
     the roots that carry line frequencies. */
  for (int k = dd; k > 0; k--) {
    P[k - 1] = ZUBE_SUB32(P[k - 1], P[k]);
    Q[k - 1] = ZUBE_ADD32(Q[k - 1], Q[k]);
  }
  a2nlsf_trans_poly(P, dd);
  a2nlsf_trans_poly(Q, dd);
}

/* Scans the cosine table for sign changes, taking roots from P and Q in turn because they
   interlace. d must be even, and A_Q16 is overwritten whenever a retry is needed. */
void ZUBE_A2NLSF(int32_t *NLSF, int32_t *A_Q16, int d) {
  const int dd = d >> 1;
  int32_t P[ZUBE_MAX_LPC_ORDER / 2 + 1], Q[ZUBE_MAX_LPC_ORDER / 2 + 1];
  const int32_t *tab = ZUBE_LSFCosTab_FIX_Q12;
  int attempt = 0;

  for (;;) {
    a2nlsf_init(A_Q16, P, Q, dd);
    const int32_t *p = P;
    int32_t xlo = tab[0];
    int32_t ylo = a2nlsf_eval_poly(P, xlo, dd);
    int root = 0;
    /* P is already past its first root at the start of the table, so that root is set to 0 and the
       search goes on with Q. */
    if (ylo < 0) {
      NLSF[0] = 0;
      p = Q;
      ylo = a2nlsf_eval_poly(Q, xlo, dd);
      root = 1;
    }
    int k = 1;
    while (k <= 128) {
      int32_t xhi = tab[k];
      int32_t yhi = a2nlsf_eval_poly(p, xhi, dd);
      if ((ylo <= 0 && yhi >= 0) || (ylo >= 0 && yhi <= 0)) {
        /* Three bisection steps, then linear interpolation. */
        int32_t ffrac = -256;
        for (int m = 0; m < 3; m++) {
          const int32_t xmid = ZUBE_RSHIFT_ROUND(xlo + xhi, 1);
          const int32_t ymid = a2nlsf_eval_poly(p, xmid, dd);
          if ((ylo <= 0 && ymid >= 0) || (ylo >= 0 && ymid <= 0)) {
            xhi = xmid;
            yhi = ymid;
          } else {
            xlo = xmid;
            ylo = ymid;
            /* Records that the root lies in the upper half. ffrac starts at -256 because the root
               lies between table entries k - 1 and k, and three halvings leave an interval of 32. */
            ffrac += 128 >> m;
          }
        }
        /* A small ylo can be shifted up before dividing; a large one has the divisor shifted down
           instead. With k = 10, ffrac still -256, ylo = 300 and yhi = -100, nom / den is 9800 /
           400 = 24, so the result is 2560 - 232 = 2328. */
        if (ZUBE_ABS32(ylo) < 65536 && ylo != INT32_MIN) {
          const int32_t den = ZUBE_SUB32(ylo, yhi);
          const int32_t nom = ZUBE_ADD32(ZUBE_LSHIFT32(ylo, 5), den >> 1);
          if (den != 0) ffrac += nom / den;
        } else {
          const int32_t den = ZUBE_SUB32(ylo, yhi) >> 5;
          if (den != 0 && !(ylo == INT32_MIN && den == -1)) ffrac += ylo / den;
        }
        NLSF[root] = ZUBE_MIN32((k << 8) + ffrac, 32767);
        root++;
        if (root >= d) return;
        p = (root & 1) ? Q : P;
        /* The other polynomial may cross zero in this same interval, so k stays and the scan
           resumes at its lower edge. */
        xlo = tab[k - 1];
        /* Not evaluated but set to the sign the polynomial must have after its roots so far: plus
           for root 1, minus for 2 and 3, plus for 4. */
        ylo = (1 - (root & 2)) * 4096;
      } else {
        k++;
        xlo = xhi;
        ylo = yhi;
      }
    }
    /* Not all roots within the table: widen the bandwidth and retry. */
    attempt++;
    if (attempt > 30) {
      /* Falls back to evenly spaced frequencies; d = 16 gives 1927, 3854 and so on up to 30832. */
      NLSF[0] = 32768 / (d + 1);
      for (int i = 1; i < d; i++) NLSF[i] = (i + 1) * NLSF[0];
      return;
    }
    /* The expansion works on the already expanded filter, so it accumulates, and its factor falls
       from 65525 at the first retry to 64336 at the thirtieth. */
    ZUBE_bwexpander_32(A_Q16, d, 65536 - attempt * (attempt + 10));
  }
}

/* round(65536 pi / (length + 1)) for lengths 16, 20, .., 120. */
static const int16_t freq_table_Q16[27] = {12111, 9804, 8235, 7100, 6239, 5565, 5022, 4575, 4202,
                                           3885,  3612, 3375, 3167, 2984, 2820, 2674, 2542, 2422,
                                           2313,  2214, 2123, 2038, 1961, 1889, 1822, 1760, 1702};

/* Generates the sine by recursion, one new value for every two samples, with averages in between.
   length must be a multiple of 4 from 16 to 120, and type 1 rises while any other type falls. */
void ZUBE_apply_sine_window_new(int16_t *out, const int16_t *in, int type, int length) {
  const int32_t f = freq_table_Q16[(length >> 2) - 4];
  /* Minus f squared, so 2 + c approximates 2cos(f) in the recursion sin(n + 1) = 2cos(f) sin(n) -
     sin(n - 1). */
  const int32_t c = ZUBE_SMULWB(f, -f);
  int32_t S0, S1;
  if (type == 1) {
    S0 = 0;
    S1 = f + (length >> 3);
  } else {
    S0 = 65536;
    S1 = 65536 + (c >> 1) + (length >> 4);
  }
  for (int k = 0; k < length; k += 4) {
    out[k] = (int16_t)ZUBE_SMULWB((S0 + S1) >> 1, in[k]);
    out[k + 1] = (int16_t)ZUBE_SMULWB(S1, in[k + 1]);
    /* The cap stops rounding from pushing the window above one. */
    S0 = ZUBE_MIN32(ZUBE_SMULWB(S1, c) + (S1 << 1) - S0 + 1, 65536);
    out[k + 2] = (int16_t)ZUBE_SMULWB((S0 + S1) >> 1, in[k + 2]);
    out[k + 3] = (int16_t)ZUBE_SMULWB(S0, in[k + 3]);
    S1 = ZUBE_MIN32(ZUBE_SMULWB(S0, c) + (S0 << 1) - S1, 65536);
  }
}

/* Writes the input minus its prediction. S holds the last order input samples, newest first, and
   must be kept to continue a signal across calls. */
void ZUBE_LPC_analysis_filter(const int16_t *in, const int16_t *B_Q12, int16_t *S, int16_t *out, int len,
                              int order) {
  for (int k = 0; k < len; k++) {
    int32_t pred = 0;
    for (int j = 0; j < order; j++) pred = ZUBE_ADD32(pred, ZUBE_MUL32(B_Q12[j], S[j]));
    for (int j = order - 1; j > 0; j--) S[j] = S[j - 1];
    S[0] = in[k];
    out[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SUB_SAT32((int32_t)in[k] * 4096, pred), 12));
  }
}

/* The same kind of residual in transposed form: S holds Q12 partial sums instead of samples, so
   its state cannot be exchanged with the filter above. order must be at least 1. */
void ZUBE_MA_Prediction(const int16_t *in, const int16_t *B_Q12, int32_t *S, int16_t *out, int len, int order) {
  for (int k = 0; k < len; k++) {
    const int32_t v = in[k];
    out[k] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SUB32(v * 4096, S[0]), 12));
    for (int d = 0; d < order - 1; d++) S[d] = ZUBE_ADD32(S[d + 1], v * B_Q12[d]);
    S[order - 1] = v * B_Q12[order - 1];
  }
}

void ZUBE_residual_energy_FIX(int32_t nrgs[4], int nrgsQ[4], const int16_t *x, const int16_t a_Q12[2][16],
                              const int32_t gains[4], int subfr_length, int order) {
  int16_t S[ZUBE_MAX_LPC_ORDER];
  int16_t res[2 * (120 + ZUBE_MAX_LPC_ORDER)];
  const int block = subfr_length + order;
  for (int h = 0; h < 2; h++) {
    memset(S, 0, sizeof(S));
    /* Each half of the frame has its own filter and covers two blocks, each opening with order
       samples of history. */
    ZUBE_LPC_analysis_filter(x + h * 2 * block, a_Q12[h], S, res, 2 * block, order);
    for (int i = 0; i < 2; i++) {
      int shift;
      /* The first order residuals of each block are left out, as they belong to its history. */
      ZUBE_sum_sqr_shift(&nrgs[2 * h + i], &shift, res + i * block + order, subfr_length);
      nrgsQ[2 * h + i] = -shift;
    }
  }
  for (int i = 0; i < 4; i++) {
    /* Scaled by the squared gain with full headroom in both factors. */
    const int l1 = ZUBE_CLZ32(nrgs[i]) - 1;
    const int l2 = ZUBE_CLZ32(gains[i]) - 1;
    const int32_t g = ZUBE_SMMUL(ZUBE_LSHIFT32(gains[i], l2), ZUBE_LSHIFT32(gains[i], l2));
    nrgs[i] = ZUBE_SMMUL(g, ZUBE_LSHIFT32(nrgs[i], l1));
    /* Counts the shifts made above. Energy 1 with gain 65536 has l1 = 30 and l2 = 14, giving 2^26
       in Q-6, which is 2^32, the gain squared. */
    nrgsQ[i] += l1 + 2 * l2 - 64;
  }
}

/* Evaluates wxx - 2 c'wXx + c'wXX c at half scale, and the last shift puts the factor of two back. */
int32_t ZUBE_residual_energy16_covar_FIX(const int16_t *c, const int32_t *wXX, const int32_t *wXx, int32_t wxx, int D,
                                         int cQ) {
  int16_t cn[ZUBE_MAX_LPC_ORDER];
  int lshifts = 16 - cQ;
  int32_t cmax = 0;
  for (int i = 0; i < D; i++) cmax = ZUBE_MAX32(cmax, c[i] < 0 ? -c[i] : c[i]);
  const int32_t wmax = ZUBE_MAX32(wXX[0], wXX[D * D - 1]);
  /* The largest shift that still lets the biggest coefficient fit in 16 bits. */
  int extra = ZUBE_MIN32(lshifts, ZUBE_CLZ32(cmax) - 17);
  extra = ZUBE_MIN32(extra, ZUBE_CLZ32(ZUBE_MUL32(D, ZUBE_SMULWB(wmax, cmax) >> 4)) - 5);
  extra = ZUBE_MAX32(extra, 0);
  for (int i = 0; i < D; i++) cn[i] = (int16_t)ZUBE_LSHIFT32(c[i], extra);
  lshifts -= extra;

  int32_t t = 0;
  for (int i = 0; i < D; i++) t = ZUBE_SMLAWB(t, wXx[i], cn[i]);
  int32_t nrg = ZUBE_SUB32(wxx >> (1 + lshifts), t);

  int32_t t2 = 0;
  for (int i = 0; i < D; i++) {
    int32_t row = 0;
    /* Only the upper triangle is summed, and the diagonal is halved to match, so wXX has to be
       symmetric. */
    for (int j = i + 1; j < D; j++) row = ZUBE_SMLAWB(row, wXX[i * D + j], cn[j]);
    row = ZUBE_SMLAWB(row, wXX[i * D + i] >> 1, cn[i]);
    t2 = ZUBE_SMLAWB(t2, row, cn[i]);
  }
  /* t2 went through the scaled coefficients twice, so it needs lshifts to reach the scale of nrg. */
  nrg = ZUBE_ADD32(nrg, ZUBE_LSHIFT32(t2, lshifts));

  if (nrg < 1) return 1;
  if (nrg > (INT32_MAX >> (lshifts + 2))) return 0x3FFFFFFF;
  return ZUBE_LSHIFT32(nrg, lshifts + 1);
}

/* Fits one filter to the whole frame, then tests whether the first half does better with a
   spectrum interpolated between the previous frame and a fit of the second half. An index of 4
   means no interpolation. */
void ZUBE_find_LPC_FIX(int32_t *NLSF_Q15, int *interp_index, const int32_t *prev_NLSFq_Q15, int use_interp, int order,
                       const int16_t *x, int block_length) {
  int32_t a_Q16[ZUBE_MAX_LPC_ORDER], a2_Q16[ZUBE_MAX_LPC_ORDER];
  int32_t res_nrg, res_nrg2;
  int q, q2;
  *interp_index = 4;
  ZUBE_burg_modified(&res_nrg, &q, a_Q16, x, block_length, 4, 107374, order);
  ZUBE_bwexpander_32(a_Q16, order, 65533);

  if (use_interp) {
    ZUBE_burg_modified(&res_nrg2, &q2, a2_Q16, x + 2 * block_length, block_length, 2, 107374, order);
    ZUBE_bwexpander_32(a2_Q16, order, 65533);
    /* The second half's energy leaves the first half's. */
    const int s = q2 - q;
    if (s >= 0) {
      /* A shift of 32 or more would leave nothing to subtract. */
      if (s < 32) res_nrg = ZUBE_SUB32(res_nrg, res_nrg2 >> s);
    } else {
      res_nrg = ZUBE_SUB32(res_nrg >> ZUBE_MIN32(-s, 31), res_nrg2);
      q = q2;
    }
    ZUBE_A2NLSF(NLSF_Q15, a2_Q16, order);

    int16_t a_tmp_Q12[ZUBE_MAX_LPC_ORDER];
    int16_t S[ZUBE_MAX_LPC_ORDER];
    int16_t res[2 * (120 + ZUBE_MAX_LPC_ORDER)];
    int32_t nlsf0[ZUBE_MAX_LPC_ORDER];
    for (int k = 3; k >= 0; k--) {
      ZUBE_interpolate(nlsf0, prev_NLSFq_Q15, NLSF_Q15, k, order);
      ZUBE_NLSF2A_stable(a_tmp_Q12, nlsf0, order);
      memset(S, 0, sizeof(S));
      /* Only the first half is filtered, since interpolation changes nothing in the second. */
      ZUBE_LPC_analysis_filter(x, a_tmp_Q12, S, res, 2 * block_length, order);
      int32_t e0, e1;
      int s0, s1, Q;
      ZUBE_sum_sqr_shift(&e0, &s0, res + order, block_length - order);
      ZUBE_sum_sqr_shift(&e1, &s1, res + block_length + order, block_length - order);
      if (s0 >= s1) {
        e1 >>= s0 - s1;
        Q = -s0;
      } else {
        e0 >>= s1 - s0;
        Q = -s1;
      }
      const int32_t ei = ZUBE_ADD32(e0, e1);
      const int dq = Q - q;
      int wins = 0;
      if (dq >= 0) {
        /* Brings the two energies to one scale before comparing: with dq = 3, ei = 4000 counts as
           500. */
        wins = dq < 32 ? (ei >> dq) < res_nrg : 0 < res_nrg;
      } else if (dq >= -31) {
        wins = ei < (res_nrg >> -dq);
      }
      if (wins) {
        /* The next candidate has to beat this one strictly, so a tie keeps the larger k. */
        res_nrg = ei;
        q = Q;
        *interp_index = k;
      }
    }
  }
  /* NLSF_Q15 still holds the second half's spectrum, which is right only when interpolation won;
     otherwise the whole-frame fit replaces it. */
  if (*interp_index == 4) ZUBE_A2NLSF(NLSF_Q15, a_Q16, order);
}
