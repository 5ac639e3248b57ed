/* Levinson-Durbin recursion in 32-bit hi/low arithmetic: autocorrelation to
 * LPC coefficients (Q12, or Q11 for the _JSK variant) and reflection
 * coefficients (Q15). */
#include "common_audio/signal_processing/include/signal_processing_library.h"

#define LEVINSON_MAX_ORDER 20

/* hi x hi + (hi x low >> 15) + (low x hi >> 15), doubled: the Q31 product of
 * two hi/low values. */
static int32_t MulHiLow(int16_t a_hi, int16_t a_low, int16_t b_hi, int16_t b_low) {
  int32_t p = TavixRtcSpl_AddWrapW32(a_hi * b_hi, (a_hi * b_low) >> 15);
  p = TavixRtcSpl_AddWrapW32(p, (a_low * b_hi) >> 15);
  return TavixRtcSpl_MulWrapW32(p, 2);
}

/* 1 - K^2 in Q31 for K in hi/low form. */
static int32_t OneMinusKSquared(int16_t k_hi, int16_t k_low) {
  int32_t k2 = TavixRtcSpl_MulWrapW32(TavixRtcSpl_AddWrapW32((k_hi * k_low) >> 14, k_hi * k_hi),
                                      2);
  k2 = TavixRtcSpl_AbsWrapW32(k2);
  return TavixRtcSpl_SubWrapW32((int32_t)0x7FFFFFFF, k2);
}

/* Shared recursion. limit: largest stable |k|; q11: write a in Q11. Returns 1
 * when stable, the step that failed (i >= 2), or 0 (nothing written) for an
 * order outside 1..LEVINSON_MAX_ORDER. */
static int Levinson(const int32_t* R, int16_t* A, int16_t* K, int order, int limit, int q11) {
  int16_t R_hi[LEVINSON_MAX_ORDER + 1], R_low[LEVINSON_MAX_ORDER + 1];
  int16_t A_hi[LEVINSON_MAX_ORDER + 1], A_low[LEVINSON_MAX_ORDER + 1];
  int16_t A_upd_hi[LEVINSON_MAX_ORDER + 1], A_upd_low[LEVINSON_MAX_ORDER + 1];
  int16_t K_hi, K_low, Alpha_hi, Alpha_low, tmp_hi, tmp_low;

  /* The working arrays hold LEVINSON_MAX_ORDER coefficients; any other order
   * gives no result rather than writing past them. */
  if (order < 1 || order > LEVINSON_MAX_ORDER) return 0;

  /* Normalise the autocorrelation and split it. */
  int16_t norm = TavixRtcSpl_NormW32(R[0]);
  for (int i = order; i >= 0; i--)
    TavixRtcSpl_SplitHiLow(TavixRtcSpl_LShiftW32(R[i], norm), &R_hi[i], &R_low[i]);

  /* K = -R[1] / R[0]. */
  int32_t temp1 = TavixRtcSpl_JoinHiLow(R_hi[1], R_low[1]);
  int32_t temp3 = TavixRtcSpl_DivW32HiLow(TavixRtcSpl_AbsWrapW32(temp1), R_hi[0], R_low[0]);
  if (temp1 > 0) temp3 = TavixRtcSpl_SubWrapW32(0, temp3); /* -INT32_MIN wraps */
  TavixRtcSpl_SplitHiLow(temp3, &K_hi, &K_low);
  K[0] = K_hi;

  /* A[1] = K in Q27. */
  TavixRtcSpl_SplitHiLow(temp3 >> 4, &A_hi[1], &A_low[1]);

  /* Alpha = R[0] (1 - K^2), normalised. */
  TavixRtcSpl_SplitHiLow(OneMinusKSquared(K_hi, K_low), &tmp_hi, &tmp_low);
  temp1 = MulHiLow(R_hi[0], R_low[0], tmp_hi, tmp_low);
  int16_t alpha_exp = TavixRtcSpl_NormW32(temp1);
  TavixRtcSpl_SplitHiLow(TavixRtcSpl_LShiftW32(temp1, alpha_exp), &Alpha_hi, &Alpha_low);

  for (int i = 2; i <= order; i++) {
    /* temp1 = R[i] + sum_{j<i} R[j] A[i-j]. */
    temp1 = 0;
    for (int j = 1; j < i; j++) {
      temp1 = TavixRtcSpl_AddWrapW32(temp1, TavixRtcSpl_MulWrapW32(R_hi[j] * A_hi[i - j], 2));
      temp1 = TavixRtcSpl_AddWrapW32(
          temp1, TavixRtcSpl_MulWrapW32(
                     ((R_hi[j] * A_low[i - j]) >> 15) + ((R_low[j] * A_hi[i - j]) >> 15), 2));
    }
    temp1 = TavixRtcSpl_LShiftW32(temp1, 4);
    temp1 = TavixRtcSpl_AddWrapW32(temp1, TavixRtcSpl_JoinHiLow(R_hi[i], R_low[i]));

    /* K = -temp1 / Alpha. */
    temp3 = TavixRtcSpl_DivW32HiLow(TavixRtcSpl_AbsWrapW32(temp1), Alpha_hi, Alpha_low);
    if (temp1 > 0) temp3 = TavixRtcSpl_SubWrapW32(0, temp3); /* -INT32_MIN wraps */

    /* Undo Alpha's normalisation, saturating when K would not fit. */
    norm = TavixRtcSpl_NormW32(temp3);
    if (alpha_exp <= norm || temp3 == 0) {
      temp3 = TavixRtcSpl_LShiftW32(temp3, alpha_exp);
    } else {
      temp3 = temp3 > 0 ? TAVIX_SPL_WORD32_MAX : TAVIX_SPL_WORD32_MIN;
    }

    TavixRtcSpl_SplitHiLow(temp3, &K_hi, &K_low);
    K[i - 1] = K_hi;

    /* Unstable filter. */
    if ((K_hi < 0 ? -K_hi : K_hi) > limit) return i;

    /* A_upd[j] = A[j] + K A[i-j]. */
    for (int j = 1; j < i; j++) {
      int32_t a = TavixRtcSpl_JoinHiLow(A_hi[j], A_low[j]);
      int32_t p = TavixRtcSpl_AddWrapW32(K_hi * A_hi[i - j], (K_hi * A_low[i - j]) >> 15);
      p = TavixRtcSpl_AddWrapW32(p, (K_low * A_hi[i - j]) >> 15);
      a = TavixRtcSpl_AddWrapW32(a, TavixRtcSpl_MulWrapW32(p, 2));
      TavixRtcSpl_SplitHiLow(a, &A_upd_hi[j], &A_upd_low[j]);
    }
    TavixRtcSpl_SplitHiLow(temp3 >> 4, &A_upd_hi[i], &A_upd_low[i]);

    /* Alpha = Alpha (1 - K^2), renormalised. */
    TavixRtcSpl_SplitHiLow(OneMinusKSquared(K_hi, K_low), &tmp_hi, &tmp_low);
    temp1 = MulHiLow(Alpha_hi, Alpha_low, tmp_hi, tmp_low);
    norm = TavixRtcSpl_NormW32(temp1);
    TavixRtcSpl_SplitHiLow(TavixRtcSpl_LShiftW32(temp1, norm), &Alpha_hi, &Alpha_low);
    alpha_exp = (int16_t)(alpha_exp + norm);

    for (int j = 1; j <= i; j++) {
      A_hi[j] = A_upd_hi[j];
      A_low[j] = A_upd_low[j];
    }
  }

  /* Q27 to Q12 (or Q11), rounded. */
  A[0] = q11 ? 2048 : 4096;
  for (int i = 1; i <= order; i++) {
    int32_t a = TavixRtcSpl_JoinHiLow(A_hi[i], A_low[i]);
    if (!q11) a = TavixRtcSpl_LShiftW32(a, 1);
    A[i] = (int16_t)(TavixRtcSpl_AddWrapW32(a, 32768) >> 16);
  }
  return 1;
}

int16_t TavixRtcSpl_LevinsonDurbin(const int32_t* r, int16_t* a, int16_t* k, int16_t order) {
  return Levinson(r, a, k, order, 32750, 0) == 1 ? 1 : 0;
}

int16_t TavixRtcSpl_LevinsonW32_JSK(const int32_t* r, int16_t* a, int16_t* k, int16_t order) {
  const int result = Levinson(r, a, k, order, 32740, 1);
  return (int16_t)(result <= 1 ? result : -result);
}
