/* Reflection coefficients: Schur recursion from autocorrelation, step-down
 * from LPC coefficients and step-up back to them. */
#include "common_audio/signal_processing/include/signal_processing_library.h"

#define SCHUR_MAX_ORDER 14
#define STEP_DOWN_MAX_ORDER 50

void TavixRtcSpl_AutoCorrToReflCoef(const int32_t* R, int use_order, int16_t* K) {
  int16_t ACF[SCHUR_MAX_ORDER + 1], P[SCHUR_MAX_ORDER + 1], W[SCHUR_MAX_ORDER + 1];
  if (use_order < 1 || use_order > SCHUR_MAX_ORDER) return; /* beyond the work arrays */

  const int16_t norm = TavixRtcSpl_NormW32(R[0]);
  for (int i = 0; i <= use_order; i++)
    ACF[i] = (int16_t)(TavixRtcSpl_LShiftW32(R[i], norm) >> 16);
  for (int i = 0; i <= use_order; i++) P[i] = ACF[i];
  for (int i = 1; i <= use_order; i++) W[i] = ACF[i];

  for (int n = 1; n <= use_order; n++, K++) {
    const int16_t tmp = (int16_t)(P[1] < 0 ? -P[1] : P[1]);
    if (P[0] < (P[1] < 0 ? -(int32_t)P[1] : P[1])) {
      for (int i = n; i <= use_order; i++) *K++ = 0;
      return;
    }

    /* K = |P[1]| / P[0] in Q15 by restoring division. */
    int16_t k = 0;
    if (tmp != 0) {
      int32_t num = tmp;
      const int32_t den = P[0];
      for (int bit = 0; bit < 15; bit++) {
        k = (int16_t)(k << 1);
        num <<= 1;
        if (num >= den) {
          num -= den;
          k++;
        }
      }
      if (P[1] > 0) k = (int16_t)-k;
    }
    *K = k;

    if (n == use_order) return;

    /* Schur update; P[i + 1] is read before its own update. */
    P[0] = TavixRtcSpl_SatW32ToW16(P[0] + ((P[1] * k + 16384) >> 15));
    for (int i = 1; i <= use_order - n; i++) {
      const int16_t p_new = TavixRtcSpl_SatW32ToW16(P[i + 1] + ((W[i] * k + 16384) >> 15));
      W[i] = TavixRtcSpl_SatW32ToW16(W[i] + ((P[i + 1] * k + 16384) >> 15));
      P[i] = p_new;
    }
  }
}

/* Step-down shared by the Q12 and Q11 forms. first_shift brings a[order] to
 * Q15; the intermediate coefficients are clamped to +-clamp and multiplied by
 * scale to give the next reflection coefficient. */
static void StepDown(int16_t* a, int use_order, int16_t* k, int first_shift, int32_t clamp,
                     int scale) {
  int32_t tmp[STEP_DOWN_MAX_ORDER + 1];
  if (use_order < 1 || use_order > STEP_DOWN_MAX_ORDER) return; /* beyond the work array */
  k[use_order - 1] = TavixRtcSpl_LShiftW16(a[use_order], first_shift);
  for (int m = use_order - 1; m > 0; m--) {
    /* 1 - k^2 in Q15. */
    const int16_t inv_denom = (int16_t)(((int32_t)0x3FFFFFFF - k[m] * k[m]) >> 15);
    for (int j = 1; j <= m; j++) {
      const int32_t num = TavixRtcSpl_SubWrapW32(TavixRtcSpl_LShiftW32(a[j], 16),
                                                 TavixRtcSpl_MulWrapW32(k[m] * a[m - j + 1], 2));
      tmp[j] = TavixRtcSpl_DivW32W16(num, inv_denom);
    }
    for (int j = 1; j < m; j++) a[j] = (int16_t)(tmp[j] >> 1);
    int32_t next = tmp[m];
    if (next > clamp) next = clamp;
    if (next < -clamp) next = -clamp;
    k[m - 1] = (int16_t)(next * scale);
  }
}

void TavixRtcSpl_LpcToReflCoef(int16_t* a, int use_order, int16_t* k) {
  StepDown(a, use_order, k, 3, 8191, 4);
}

void TavixRtcSpl_AToK_JSK(int16_t* a, int16_t use_order, int16_t* k) {
  StepDown(a, use_order, k, 4, 4092, 8);
}

void TavixRtcSpl_ReflCoefToLpc(const int16_t* k, int use_order, int16_t* a) {
  int16_t any[SCHUR_MAX_ORDER + 1];
  if (use_order < 1 || use_order > SCHUR_MAX_ORDER) return; /* beyond the work array */
  a[0] = 4096;
  any[0] = 4096;
  a[1] = (int16_t)(k[0] >> 3);
  for (int m = 1; m < use_order; m++) {
    any[m + 1] = (int16_t)(k[m] >> 3);
    for (int i = 0; i < m; i++) any[i + 1] = (int16_t)(a[i + 1] + ((a[m - i] * k[m]) >> 15));
    for (int i = 0; i < m + 2; i++) a[i] = any[i];
  }
}
