/* Analysis on a warped frequency axis (a chain of first-order all-pass
 * sections with coefficient lambda) for the encoder's noise shaping. */
#include "speech_codecs/zube/core/zube_dsp.h"

/* Each sample runs through the all-pass chain, and each section's output is multiplied by the
   current input held in state[0], which gives one lag per section. Order must be even, since the
   loop handles two sections per pass. */
void ZUBE_warped_autocorrelation_FIX(int32_t *corr, int *scale, const int16_t *input, int16_t warping_Q16, int length,
                                     int order) {
  int32_t state[ZUBE_MAX_LPC_ORDER + 1] = {0};
  int64_t acc[ZUBE_MAX_LPC_ORDER + 1] = {0};
  for (int n = 0; n < length; n++) {
    int32_t t1 = ZUBE_LSHIFT32(input[n], 14), t2;
    for (int i = 0; i < order; i += 2) {
      /* The output is the section's previous input plus lambda times (previous output minus new
         input), so state[i] and state[i + 1] must be read before they are overwritten. */
      t2 = ZUBE_SMLAWB(state[i], ZUBE_SUB32(state[i + 1], t1), warping_Q16);
      state[i] = t1;
      acc[i] += ((int64_t)state[0] * t1) >> 18;
      t1 = ZUBE_SMLAWB(state[i + 1], ZUBE_SUB32(state[i + 2], t2), warping_Q16);
      state[i + 1] = t2;
      acc[i + 1] += ((int64_t)state[0] * t2) >> 18;
    }
    state[order] = t1;
    acc[order] += ((int64_t)state[0] * t1) >> 18;
  }
  /* Normalises lag 0 to 35 leading zeros in 64 bits, so it fits an int32_t. With acc[0] = 2^20
     there are 43, lsh is 8, corr[0] is 2^28 and scale is -18. */
  const int lsh = ZUBE_LIMIT32(ZUBE_CLZ64(acc[0]) - 35, -22, 20);
  *scale = -10 - lsh;
  for (int i = 0; i <= order; i++) {
    corr[i] = lsh >= 0 ? (int32_t)ZUBE_LSHIFT64(acc[i], lsh) : (int32_t)(acc[i] >> -lsh);
  }
}

/* Predicts from the warped history and advances it by one sample; order must be even and at least
   2. Q14 state times Q13 coefficients, shifted by 16, gives a Q11 result. */
int32_t ZUBE_warped_chain_FIX(int32_t in, int32_t *S, const int16_t *coef_Q13, int16_t lambda_Q16, int order) {
  int32_t t2 = ZUBE_SMLAWB(in, S[0], lambda_Q16);
  int32_t t1 = ZUBE_SMLAWB(S[0], ZUBE_SUB32(S[1], t2), lambda_Q16);
  S[0] = t2;
  int32_t acc = ZUBE_SMULWB(t2, coef_Q13[0]);
  for (int i = 2; i < order; i += 2) {
    t2 = ZUBE_SMLAWB(S[i - 1], ZUBE_SUB32(S[i], t1), lambda_Q16);
    S[i - 1] = t1;
    acc = ZUBE_SMLAWB(acc, t1, coef_Q13[i - 1]);
    t1 = ZUBE_SMLAWB(S[i], ZUBE_SUB32(S[i + 1], t2), lambda_Q16);
    S[i] = t2;
    acc = ZUBE_SMLAWB(acc, t2, coef_Q13[i]);
  }
  S[order - 1] = t1;
  return ZUBE_SMLAWB(acc, t1, coef_Q13[order - 1]);
}

void ZUBE_warped_LPC_analysis_filter_FIX(int32_t *state, int16_t *out, const int16_t *a_Q13, const int16_t *in,
                                         int16_t lambda_Q16, int length, int order) {
  for (int n = 0; n < length; n++) {
    /* state[0] is the previous input, the sections follow it. */
    const int32_t acc = ZUBE_warped_chain_FIX(state[0], &state[1], a_Q13, lambda_Q16, order);
    /* Stored after the prediction, so in[n] is predicted from earlier samples alone. */
    state[0] = ZUBE_LSHIFT32(in[n], 14);
    out[n] = ZUBE_SAT16(ZUBE_SUB32(in[n], ZUBE_RSHIFT_ROUND(acc, 11)));
  }
}
