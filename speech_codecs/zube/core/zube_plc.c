/* Concealment of lost or damaged frames: the pitch and spectrum of the last
 * good frame continue with decaying harmonic and noise parts, and the first
 * good frame after a loss fades in from the concealed level. */
#include <string.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"

#define BWE_COEF_Q16 64880
#define V_PITCH_GAIN_START_MIN_Q14 11469
#define V_PITCH_GAIN_START_MAX_Q14 15565
#define MAX_PITCH_LAG_MS 18
#define PITCH_DRIFT_FAC_Q16 655
#define LOG2_INV_LPC_GAIN_HIGH_THRES 3
#define LOG2_INV_LPC_GAIN_LOW_THRES 8
#define NB_ATT 2

/* By lost frame: the first, then every later one. */
static const int16_t HARM_ATT_Q15[NB_ATT] = {32440, 31130};
static const int16_t PLC_RAND_ATTENUATE_V_Q15[NB_ATT] = {31130, 26214};
static const int16_t PLC_RAND_ATTENUATE_UV_Q15[NB_ATT] = {32440, 29491};

void ZUBE_PLC_Reset(ZUBE_decoder_state *psDec) {
  /* Half a frame as the lag: a loss before any good frame reads only kept
   * history. */
  psDec->sPLC.pitchL_Q8 = ZUBE_LSHIFT32(psDec->frame_length >> 1, 8);
}

void ZUBE_PLC(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length, int lost) {
  if (psDec->fs_kHz != psDec->sPLC.fs_kHz) {
    ZUBE_PLC_Reset(psDec);
    psDec->sPLC.fs_kHz = psDec->fs_kHz;
  }
  if (lost) {
    ZUBE_PLC_conceal(psDec, psDecCtrl, signal, length);
    psDec->lossCnt++;
  } else {
    ZUBE_PLC_update(psDec, psDecCtrl, signal, length);
  }
}

void ZUBE_PLC_update(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length) {
  (void)signal;
  (void)length;
  ZUBE_PLC_struct *psPLC = &psDec->sPLC;
  psDec->prev_sigtype = psDecCtrl->sigtype;
  if (psDecCtrl->sigtype == ZUBE_SIG_TYPE_VOICED) {
    /* The sub-frame with the strongest taps among those that hold the last
     * pitch pulse. */
    int32_t LTP_Gain_Q14 = 0;
    for (int j = 0; j * psDec->subfr_length < psDecCtrl->pitchL[ZUBE_NB_SUBFR - 1] && j < ZUBE_NB_SUBFR; j++) {
      const int sf = ZUBE_NB_SUBFR - 1 - j;
      int32_t sum = 0;
      for (int i = 0; i < ZUBE_LTP_ORDER; i++) sum += psDecCtrl->LTPCoef_Q14[sf * ZUBE_LTP_ORDER + i];
      if (sum > LTP_Gain_Q14) {
        LTP_Gain_Q14 = sum;
        psPLC->pitchL_Q8 = ZUBE_LSHIFT32(psDecCtrl->pitchL[sf], 8);
      }
    }
    /* One middle tap of that strength, brought into 0.7 .. 0.95. The
     * scaling is done in 64 bits: tap sums of a codebook may exceed 16 bits. */
    int32_t tap = LTP_Gain_Q14;
    if (LTP_Gain_Q14 < V_PITCH_GAIN_START_MIN_Q14) {
      const int64_t scale_Q10 = ((int64_t)V_PITCH_GAIN_START_MIN_Q14 << 10) / ZUBE_MAX32(LTP_Gain_Q14, 1);
      tap = (int32_t)(((int64_t)tap * scale_Q10) >> 10);
    } else if (LTP_Gain_Q14 > V_PITCH_GAIN_START_MAX_Q14) {
      const int64_t scale_Q14 = ((int64_t)V_PITCH_GAIN_START_MAX_Q14 << 14) / LTP_Gain_Q14;
      tap = (int32_t)(((int64_t)tap * scale_Q14) >> 14);
    }
    memset(psPLC->LTPCoef_Q14, 0, sizeof(psPLC->LTPCoef_Q14));
    psPLC->LTPCoef_Q14[ZUBE_LTP_ORDER / 2] = (int16_t)tap;
  } else {
    psPLC->pitchL_Q8 = ZUBE_LSHIFT32(MAX_PITCH_LAG_MS * psDec->fs_kHz, 8);
    memset(psPLC->LTPCoef_Q14, 0, sizeof(psPLC->LTPCoef_Q14));
  }
  memcpy(psPLC->prevLPC_Q12, psDecCtrl->PredCoef_Q12[1], sizeof(psPLC->prevLPC_Q12));
  psPLC->prevLTP_scale_Q14 = (int16_t)psDecCtrl->LTP_scale_Q14;
  memcpy(psPLC->prevGain_Q16, psDecCtrl->Gains_Q16, sizeof(psPLC->prevGain_Q16));
}

void ZUBE_PLC_conceal(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length) {
  (void)length;
  ZUBE_PLC_struct *psPLC = &psDec->sPLC;
  const int L = psDec->frame_length;
  const int subfr = psDec->subfr_length;
  const int order = psDec->LPC_order;
  int16_t exc_buf[ZUBE_FRAME_BUF_LENGTH / 2];
  int32_t sig_Q10[ZUBE_FRAME_BUF_LENGTH];

  memmove(psDec->sLTP_Q16, &psDec->sLTP_Q16[L], (size_t)L * sizeof(psDec->sLTP_Q16[0]));
  ZUBE_bwexpander(psPLC->prevLPC_Q12, order, BWE_COEF_Q16);

  /* Noise from the quieter of the last two sub-frames' excitation. */
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < subfr; i++)
      exc_buf[k * subfr + i] =
          (int16_t)(ZUBE_SMULWW(psDec->exc_Q10[i + (k + 2) * subfr], psPLC->prevGain_Q16[k + 2]) >> 10);
  int32_t energy1, energy2;
  int shift1, shift2;
  ZUBE_sum_sqr_shift(&energy1, &shift1, exc_buf, subfr);
  ZUBE_sum_sqr_shift(&energy2, &shift2, &exc_buf[subfr], subfr);
  const int32_t *rand_ptr;
  if ((energy1 >> shift2) < (energy2 >> shift1)) {
    rand_ptr = &psDec->exc_Q10[ZUBE_MAX32(0, 3 * subfr - ZUBE_PLC_RAND_BUF_SIZE)];
  } else {
    rand_ptr = &psDec->exc_Q10[ZUBE_MAX32(0, L - ZUBE_PLC_RAND_BUF_SIZE)];
  }

  int16_t *B_Q14 = psPLC->LTPCoef_Q14;
  int16_t rand_scale_Q14 = psPLC->randScale_Q14;
  const int att = ZUBE_MIN32(NB_ATT - 1, psDec->lossCnt);
  const int32_t harm_Gain_Q15 = HARM_ATT_Q15[att];
  int32_t rand_Gain_Q15 = psDec->prev_sigtype == ZUBE_SIG_TYPE_VOICED ? PLC_RAND_ATTENUATE_V_Q15[att]
                                                                      : PLC_RAND_ATTENUATE_UV_Q15[att];
  if (psDec->lossCnt == 0) {
    rand_scale_Q14 = 1 << 14;
    if (psDec->prev_sigtype == ZUBE_SIG_TYPE_VOICED) {
      /* Less noise where the pitch part carries the frame. */
      int32_t s = 1 << 14;
      for (int i = 0; i < ZUBE_LTP_ORDER; i++) s -= B_Q14[i];
      s = ZUBE_MAX32(3277, s);
      rand_scale_Q14 = (int16_t)(ZUBE_SMULBB(s, psPLC->prevLTP_scale_Q14) >> 14);
    } else {
      /* Less noise behind a strongly resonant spectrum. */
      int32_t invGain_Q30 = 0;
      ZUBE_LPC_inverse_pred_gain(&invGain_Q30, psPLC->prevLPC_Q12, order);
      int32_t down_scale_Q30 = ZUBE_MIN32((1 << 30) >> LOG2_INV_LPC_GAIN_HIGH_THRES, invGain_Q30);
      down_scale_Q30 = ZUBE_MAX32((1 << 30) >> LOG2_INV_LPC_GAIN_LOW_THRES, down_scale_Q30);
      down_scale_Q30 = ZUBE_LSHIFT32(down_scale_Q30, LOG2_INV_LPC_GAIN_HIGH_THRES);
      rand_Gain_Q15 = ZUBE_SMULWB(down_scale_Q30, rand_Gain_Q15) >> 14;
    }
  }

  uint32_t rand_seed = (uint32_t)psPLC->rand_seed;
  const int32_t max_lag_Q8 = ZUBE_LSHIFT32(MAX_PITCH_LAG_MS * psDec->fs_kHz, 8);
  /* The first sub-frame continues the kept lag as it is (a decoded lag may
   * pass 18 ms by its contour); only a record handed in directly could reach
   * beyond the LTP state, and is held inside it. */
  psPLC->pitchL_Q8 = ZUBE_LIMIT32(psPLC->pitchL_Q8, 0, ZUBE_LSHIFT32(L - ZUBE_LTP_ORDER / 2, 8));
  int lag = ZUBE_RSHIFT_ROUND(psPLC->pitchL_Q8, 8);
  int sLTP_buf_idx = L;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    const int32_t *lag_ptr = &psDec->sLTP_Q16[sLTP_buf_idx - lag + ZUBE_LTP_ORDER / 2];
    for (int i = 0; i < subfr; i++) {
      rand_seed = rand_seed * 196314165u + 907633515u;
      const int idx = (int)(((int32_t)rand_seed >> 25) & (ZUBE_PLC_RAND_BUF_SIZE - 1));
      int32_t pred_Q14 = 0;
      for (int j = 0; j < ZUBE_LTP_ORDER; j++) pred_Q14 = ZUBE_SMLAWB(pred_Q14, lag_ptr[i - j], B_Q14[j]);
      int32_t exc_Q10 = ZUBE_LSHIFT32(ZUBE_SMULWB(rand_ptr[idx], rand_scale_Q14), 2);
      exc_Q10 = ZUBE_ADD32(exc_Q10, ZUBE_RSHIFT_ROUND(pred_Q14, 4));
      psDec->sLTP_Q16[sLTP_buf_idx++] = ZUBE_LSHIFT32(exc_Q10, 6);
      sig_Q10[k * subfr + i] = exc_Q10;
    }
    for (int j = 0; j < ZUBE_LTP_ORDER; j++) B_Q14[j] = (int16_t)(ZUBE_SMULBB(harm_Gain_Q15, B_Q14[j]) >> 15);
    rand_scale_Q14 = (int16_t)(ZUBE_SMULBB(rand_scale_Q14, rand_Gain_Q15) >> 15);
    psPLC->pitchL_Q8 = ZUBE_ADD32(psPLC->pitchL_Q8, ZUBE_SMULWB(psPLC->pitchL_Q8, PITCH_DRIFT_FAC_Q16));
    psPLC->pitchL_Q8 = ZUBE_MIN32(psPLC->pitchL_Q8, max_lag_Q8);
    lag = ZUBE_RSHIFT_ROUND(psPLC->pitchL_Q8, 8);
  }

  /* Short-term synthesis with the kept, widened spectrum. */
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    ZUBE_decode_short_term_prediction(&sig_Q10[k * subfr], &sig_Q10[k * subfr], psDec->sLPC_Q14, psPLC->prevLPC_Q12,
                                      order, subfr);
    memmove(psDec->sLPC_Q14, &psDec->sLPC_Q14[subfr], ZUBE_MAX_ORDER * sizeof(psDec->sLPC_Q14[0]));
  }
  const int32_t gain_Q16 = psPLC->prevGain_Q16[ZUBE_NB_SUBFR - 1];
  for (int i = 0; i < L; i++) signal[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(sig_Q10[i], gain_Q16), 10));

  psPLC->rand_seed = (int32_t)rand_seed;
  psPLC->randScale_Q14 = rand_scale_Q14;
  for (int i = 0; i < ZUBE_NB_SUBFR; i++) psDecCtrl->pitchL[i] = lag;
}

void ZUBE_PLC_glue_frames(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length) {
  (void)psDecCtrl;
  ZUBE_PLC_struct *psPLC = &psDec->sPLC;
  if (psDec->lossCnt) {
    ZUBE_sum_sqr_shift(&psPLC->conc_energy, &psPLC->conc_energy_shift, signal, length);
    psPLC->last_frame_lost = 1;
    return;
  }
  if (psPLC->last_frame_lost) {
    int32_t energy;
    int energy_shift;
    ZUBE_sum_sqr_shift(&energy, &energy_shift, signal, length);
    if (energy_shift > psPLC->conc_energy_shift) {
      psPLC->conc_energy >>= energy_shift - psPLC->conc_energy_shift;
    } else if (energy_shift < psPLC->conc_energy_shift) {
      energy >>= psPLC->conc_energy_shift - energy_shift;
    }
    if (energy > psPLC->conc_energy) {
      /* Fade in from the concealed level to full gain over the frame. */
      const int LZ = ZUBE_CLZ32(psPLC->conc_energy) - 1;
      psPLC->conc_energy = ZUBE_LSHIFT32(psPLC->conc_energy, LZ);
      energy >>= ZUBE_MAX32(24 - LZ, 0);
      const int32_t frac_Q24 = psPLC->conc_energy / ZUBE_MAX32(energy, 1);
      int32_t gain_Q12 = ZUBE_SQRT_APPROX(frac_Q24);
      const int32_t slope_Q12 = ((1 << 12) - gain_Q12) / length;
      for (int i = 0; i < length; i++) {
        signal[i] = (int16_t)((gain_Q12 * signal[i]) >> 12);
        gain_Q12 = ZUBE_MIN32(gain_Q12 + slope_Q12, 1 << 12);
      }
    }
  }
  psPLC->last_frame_lost = 0;
}
