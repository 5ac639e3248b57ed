/* Comfort noise: the spectrum, gain and excitation of frames without voice
 * activity are smoothed, and while frames are being concealed noise of that
 * kind is added, so a long loss fades into background noise, not silence. */
#include <string.h>

#include "speech_codecs/zube/core/zube_decoder.h"
#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"

/* Largest index into the kept excitation, of the form 2^k - 1 so that it works as a bit mask. */
#define CNG_BUF_MASK_MAX 255
#define CNG_GAIN_SMTH_Q16 4634
#define CNG_NLSF_SMTH_Q16 16348
#define CNG_SEED_START 3176576

void ZUBE_CNG_Reset(ZUBE_decoder_state *psDec) {
  ZUBE_CNG_struct *psCNG = &psDec->sCNG;
  const int order = psDec->LPC_order;
  /* Evenly spaced values stand for a flat spectrum: with order 10 they run from 2978 to 29788. */
  for (int i = 0; i < order; i++) psCNG->CNG_smth_NLSF_Q15[i] = (i + 1) * 32767 / (order + 1);
  /* With zero gain no noise is excited until a frame without voice activity has been received. */
  psCNG->CNG_smth_Gain_Q16 = 0;
  psCNG->rand_seed = CNG_SEED_START;
}

/* Noise excitation: random picks from the kept excitation, at the smoothed
 * gain. */
static void cng_exc(int16_t *residual, const int32_t *exc_buf_Q10, int32_t Gain_Q16, int length, int32_t *rand_seed) {
  /* Halving keeps indices within the frame length: 320 samples leave 255, 160 samples give 127. */
  int mask = CNG_BUF_MASK_MAX;
  while (mask > length) mask >>= 1;
  uint32_t seed = (uint32_t)*rand_seed;
  for (int i = 0; i < length; i++) {
    seed = seed * 196314165u + 907633515u;
    const int idx = (int)(((int32_t)seed >> 24) & mask);
    residual[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(exc_buf_Q10[idx], Gain_Q16), 10));
  }
  *rand_seed = (int32_t)seed;
}

void ZUBE_CNG(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t signal[], int length) {
  ZUBE_CNG_struct *psCNG = &psDec->sCNG;
  const int order = psDec->LPC_order;
  const int subfr = psDec->subfr_length;
  /* A new rate changes the order and sub-frame length, so the old averages no longer fit. */
  if (psDec->fs_kHz != psCNG->fs_kHz) {
    ZUBE_CNG_Reset(psDec);
    psCNG->fs_kHz = psDec->fs_kHz;
  }
  /* On a good frame the caller clears lossCnt first; otherwise the first frame after a loss would
     not be learned from. */
  if (psDec->lossCnt == 0 && psDec->vadFlag == 0) {
    for (int i = 0; i < order; i++)
      psCNG->CNG_smth_NLSF_Q15[i] = ZUBE_ADD32(
          psCNG->CNG_smth_NLSF_Q15[i],
          ZUBE_SMULWB(ZUBE_SUB32(psDec->prevNLSF_Q15[i], psCNG->CNG_smth_NLSF_Q15[i]), CNG_NLSF_SMTH_Q16));
    /* The loudest sub-frame supplies the excitation; on a tie the earliest wins. */
    int32_t max_Gain_Q16 = 0;
    int sf = 0;
    for (int i = 0; i < ZUBE_NB_SUBFR; i++) {
      if (psDecCtrl->Gains_Q16[i] > max_Gain_Q16) {
        max_Gain_Q16 = psDecCtrl->Gains_Q16[i];
        sf = i;
      }
    }
    /* Older excitation moves back one sub-frame to free the front for the newest. The ranges
       overlap, hence memmove. */
    memmove(&psCNG->CNG_exc_buf_Q10[subfr], psCNG->CNG_exc_buf_Q10,
            (size_t)(ZUBE_NB_SUBFR - 1) * (size_t)subfr * sizeof(psCNG->CNG_exc_buf_Q10[0]));
    memcpy(psCNG->CNG_exc_buf_Q10, &psDec->exc_Q10[sf * subfr], (size_t)subfr * sizeof(psCNG->CNG_exc_buf_Q10[0]));
    /* Four steps of about 7% move the gain roughly a quarter of the way per frame, much like the
       spectrum. */
    for (int i = 0; i < ZUBE_NB_SUBFR; i++)
      psCNG->CNG_smth_Gain_Q16 = ZUBE_ADD32(
          psCNG->CNG_smth_Gain_Q16,
          ZUBE_SMULWB(ZUBE_SUB32(psDecCtrl->Gains_Q16[i], psCNG->CNG_smth_Gain_Q16), CNG_GAIN_SMTH_Q16));
  }

  if (psDec->lossCnt) {
    int16_t cng_sig[ZUBE_FRAME_BUF_LENGTH];
    int16_t A_Q12[ZUBE_MAX_ORDER];
    cng_exc(cng_sig, psCNG->CNG_exc_buf_Q10, psCNG->CNG_smth_Gain_Q16, length, &psCNG->rand_seed);
    ZUBE_NLSF2A_stable(A_Q12, psCNG->CNG_smth_NLSF_Q15, order);
    /* Unity gain, because cng_exc has already applied the smoothed gain. */
    const int32_t Gain_Q26 = 1 << 26;
    if (order == 16) {
      ZUBE_LPC_synthesis_order16(cng_sig, A_Q12, Gain_Q26, psCNG->CNG_synth_state, cng_sig, length);
    } else {
      ZUBE_LPC_synthesis_filter(cng_sig, A_Q12, Gain_Q26, psCNG->CNG_synth_state, cng_sig, length, order);
    }
    for (int i = 0; i < length; i++) signal[i] = ZUBE_SAT16((int32_t)signal[i] + cng_sig[i]);
  } else {
    /* The filter memory carries on through consecutive lost frames and is cleared by a good one,
       so each new loss starts from zero. */
    memset(psCNG->CNG_synth_state, 0, sizeof(psCNG->CNG_synth_state));
  }
}
