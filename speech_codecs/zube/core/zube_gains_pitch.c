/* Gain quantisation, pitch lag decoding and NLSF reconstruction of the
 * payload format. */
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_tables.h"

#define ZUBE_GAIN_OFFSET_Q7 2176
#define ZUBE_GAIN_SCALE_Q16 2420
#define ZUBE_GAIN_INV_SCALE_FRAC_Q16 5201
#define ZUBE_GAIN_INV_SCALE_INT 27
#define ZUBE_GAIN_LOG_MAX 3967
/* A bound on the carried index far beyond what any encoder reaches (it
 * stays within a few steps of 0..63); crafted deltas, which each add up to
 * 40, would otherwise overflow it in a long call. */
#define ZUBE_GAIN_PREV_LIMIT (1 << 20)

static int32_t gain_of_index(int32_t prev) {
  const int32_t log_Q7 = ZUBE_SMULWB(prev, ZUBE_GAIN_INV_SCALE_FRAC_Q16) + ZUBE_GAIN_INV_SCALE_INT * prev +
                         ZUBE_GAIN_OFFSET_Q7;
  return ZUBE_log2lin(ZUBE_MIN32(log_Q7, ZUBE_GAIN_LOG_MAX));
}

void ZUBE_gains_quant(int ind[4], int32_t gain_Q16[4], int *prev_ind, int conditional) {
  for (int k = 0; k < 4; k++) {
    int32_t i = ((ZUBE_lin2log(gain_Q16[k]) - ZUBE_GAIN_OFFSET_Q7) * ZUBE_GAIN_SCALE_Q16) >> 16;
    /* Rounding towards the previous index keeps steps small. */
    if (i < *prev_ind) i++;
    if (k == 0 && !conditional) {
      i = ZUBE_LIMIT32(i, 0, 63);
      i = ZUBE_MAX32(i, *prev_ind - 4);
      ind[k] = i;
      *prev_ind = i;
    } else {
      const int32_t delta = ZUBE_LIMIT32(i - *prev_ind, -4, 40);
      *prev_ind += delta;
      ind[k] = delta + 4;
    }
    gain_Q16[k] = gain_of_index(*prev_ind);
  }
}

void ZUBE_gains_dequant(int32_t gain_Q16[4], const int ind[4], int *prev_ind, int conditional) {
  for (int k = 0; k < 4; k++) {
    if (k == 0 && !conditional) {
      *prev_ind = ind[k];
    } else {
      *prev_ind += ind[k] - 4;
    }
    *prev_ind = ZUBE_LIMIT32(*prev_ind, -ZUBE_GAIN_PREV_LIMIT, ZUBE_GAIN_PREV_LIMIT);
    gain_Q16[k] = gain_of_index(*prev_ind);
  }
}

void ZUBE_decode_pitch(int lag_index, int contour_index, int lags[4], int fs_kHz) {
  const int lag = lag_index + 2 * fs_kHz;
  for (int k = 0; k < 4; k++) {
    lags[k] = lag + (fs_kHz == 8 ? ZUBE_CB_lags_stage2[k][contour_index] : ZUBE_CB_lags_stage3[k][contour_index]);
  }
}

void ZUBE_NLSF_MSVQ_decode(int32_t *NLSF_Q15, const ZUBE_NLSF_CB_struct *cb, const int *indices, int order) {
  const int16_t *v = &cb->CBStages[0].CB_NLSF_Q15[indices[0] * order];
  for (int i = 0; i < order; i++) NLSF_Q15[i] = v[i];
  for (int s = 1; s < cb->nStages; s++) {
    v = &cb->CBStages[s].CB_NLSF_Q15[indices[s] * order];
    for (int i = 0; i < order; i++) NLSF_Q15[i] += v[i];
  }
  ZUBE_NLSF_stabilize(NLSF_Q15, cb->NDeltaMin_Q15, order);
}
