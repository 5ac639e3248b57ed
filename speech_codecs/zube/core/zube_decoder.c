/* The ZUBE core decoder's state handling and the reconstruction of a frame
 * from its control record: excitation, long-term and short-term synthesis,
 * gain scaling; and the all-pole synthesis filters comfort noise uses. */
#include "speech_codecs/zube/core/zube_decoder.h"

#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

/* Output high-pass per internal rate, Q13: numerator, then denominator
 * (1 + a0 z^-1 + a1 z^-2). */
static const int16_t kHP_B[3] = {8000, -16000, 8000};
/* The numerator sums to zero (8000 - 16000 + 8000), which blocks a constant offset at each rate.
   The poles alone depend on the rate: 1.0 is 8192 in Q13, so the denominator at z = 1 is 8192 -
   15885 + 7710 = 17 here but 2 at 24 kHz, as the poles move closer to the unit circle. */
static const int16_t kHP_A_8[2] = {-15885, 7710};
static const int16_t kHP_A_12[2] = {-16043, 7859};
static const int16_t kHP_A_16[2] = {-16127, 7940};
static const int16_t kHP_A_24[2] = {-16220, 8030};

int ZUBE_init_decoder(ZUBE_decoder_state *psDec) {
  memset(psDec, 0, sizeof(*psDec));
  /* The cleared fs_kHz of 0 differs from 24, so the early return in ZUBE_decoder_set_fs cannot
     skip the setup, even when a used state is initialised again. */
  ZUBE_decoder_set_fs(psDec, 24);
  psDec->first_frame_after_reset = 1;
  /* 1.0 in Q16. ZUBE_decode_core divides by this value, so it must not stay at the zero left by
     memset. */
  psDec->prev_inv_gain_Q16 = 65536;
  ZUBE_CNG_Reset(psDec);
  ZUBE_PLC_Reset(psDec);
  return 0;
}

void ZUBE_decoder_set_fs(ZUBE_decoder_state *psDec, int fs_kHz) {
  /* Returning here keeps the signal history, so a repeated call with the current rate does not
     disturb decoding. */
  if (psDec->fs_kHz == fs_kHz) return;
  const int16_t *hp_a;
  switch (fs_kHz) {
    case 8: hp_a = kHP_A_8; break;
    case 12: hp_a = kHP_A_12; break;
    case 16: hp_a = kHP_A_16; break;
    case 24: hp_a = kHP_A_24; break;
    default: return; /* the payload decoder only yields the four rates */
  }
  psDec->fs_kHz = fs_kHz;
  psDec->frame_length = ZUBE_MAX_FRAME_MS * fs_kHz;
  psDec->subfr_length = (ZUBE_MAX_FRAME_MS / ZUBE_NB_SUBFR) * fs_kHz;
  if (fs_kHz == 8) {
    psDec->LPC_order = 10;
    psDec->psNLSF_CB[0] = &ZUBE_NLSF_CB0_10;
    psDec->psNLSF_CB[1] = &ZUBE_NLSF_CB1_10;
  } else {
    psDec->LPC_order = ZUBE_MAX_ORDER;
    psDec->psNLSF_CB[0] = &ZUBE_NLSF_CB0_16;
    psDec->psNLSF_CB[1] = &ZUBE_NLSF_CB1_16;
  }
  /* The histories count samples at the old rate and, for the LPC state, belong to the old filter;
     they mean nothing at the new one. */
  memset(psDec->sLPC_Q14, 0, sizeof(psDec->sLPC_Q14));
  memset(psDec->outBuf, 0, sizeof(psDec->outBuf));
  memset(psDec->prevNLSF_Q15, 0, sizeof(psDec->prevNLSF_Q15));
  psDec->lagPrev = 100;
  psDec->LastGainIndex = 1;
  psDec->prev_sigtype = 0;
  psDec->first_frame_after_reset = 1;
  memcpy(psDec->HP_B, kHP_B, sizeof(kHP_B));
  memcpy(psDec->HP_A, hp_a, sizeof(psDec->HP_A));
}

/* The rebuild in ZUBE_decode_core starts at frame - lag - order - 2, which must not be negative.
   At 8 kHz that allows 160 - 10 - 2 = 148. */
int ZUBE_decoder_max_lag(const ZUBE_decoder_state *psDec) {
  return psDec->frame_length - psDec->LPC_order - ZUBE_LTP_ORDER / 2;
}

void ZUBE_decode_short_term_prediction(int32_t *vec_Q10, const int32_t *pres_Q10, int32_t *sLPC_Q14,
                                       const int16_t *A_Q12, int LPC_order, int subfr_length) {
  for (int i = 0; i < subfr_length; i++) {
    int32_t pred_Q10 = 0;
    /* Q14 history times a Q12 coefficient, less 16 bits, gives Q10. The newest sample sits just
       below index ZUBE_MAX_ORDER + i whatever the order, so order 10 uses only the last ten
       history slots. */
    for (int j = 0; j < LPC_order; j++) pred_Q10 = ZUBE_SMLAWB(pred_Q10, sLPC_Q14[ZUBE_MAX_ORDER + i - 1 - j], A_Q12[j]);
    vec_Q10[i] = ZUBE_ADD32(pres_Q10[i], pred_Q10);
    /* Written back in Q14 at once, because the next sample's prediction reads it. */
    sLPC_Q14[ZUBE_MAX_ORDER + i] = ZUBE_LSHIFT32(vec_Q10[i], 4);
  }
}

/* Five-tap long-term prediction (Q14) around lag_ptr[-2]: taps b[0..4] at
 * lag_ptr[0], lag_ptr[-1], .. lag_ptr[-4]. */
static int32_t ltp_pred_Q14(const int32_t *lag_ptr, const int16_t *B_Q14) {
  int32_t p = 0;
  for (int j = 0; j < ZUBE_LTP_ORDER; j++) p = ZUBE_SMLAWB(p, lag_ptr[-j], B_Q14[j]);
  return p;
}

/* Works on a signal divided by the sub-frame gain: excitation, LTP state and LPC state are all in
   that domain, and the gain returns only when output is written. On entry the first half of outBuf
   must hold the previous frame's output; the new frame goes into the second half. The control
   record may be changed, as taps and lags are overwritten after a loss. */
void ZUBE_decode_core(ZUBE_decoder_state *psDec, ZUBE_decoder_control *psDecCtrl, int16_t xq[],
                      const int q[ZUBE_FRAME_BUF_LENGTH]) {
  const int L = psDec->frame_length;
  const int subfr = psDec->subfr_length;
  const int order = psDec->LPC_order;
  int16_t sLTP[ZUBE_FRAME_BUF_LENGTH];
  int32_t res_Q10[ZUBE_MAX_SUBFR_LENGTH];
  int32_t vec_Q10[ZUBE_MAX_SUBFR_LENGTH];
  int32_t FiltState[ZUBE_MAX_ORDER];

  const int st = psDecCtrl->sigtype & 1, ot = psDecCtrl->QuantOffsetType & 1;
  const int32_t offset_Q10 = ZUBE_Quantization_Offsets_Q10[st][ot];
  const int interp_flag = psDecCtrl->NLSFInterpCoef_Q2 < 4;

  /* Excitation: pulses plus the offset, signs scrambled by the seed. */
  uint32_t seed = (uint32_t)psDecCtrl->Seed;
  for (int i = 0; i < L; i++) {
    /* Unsigned arithmetic makes the wrap defined. The sign is taken before the pulse is added to
       the seed, so each pulse affects only later signs. ZUBE_get_exc_rms_FIX in the encoder runs
       the same sequence, and the two must stay in step. */
    seed = seed * 196314165u + 907633515u;
    int32_t e = ZUBE_ADD32(ZUBE_LSHIFT32(q[i], 10), offset_Q10);
    if ((int32_t)seed < 0) e = ZUBE_NEG32(e);
    psDec->exc_Q10[i] = e;
    seed += (uint32_t)q[i];
  }

  /* The rebuild reads output history from frame - lag - order - 2 on; the
   * frame decoder refuses longer lags, this only keeps direct callers in
   * bounds. */
  const int max_lag = ZUBE_decoder_max_lag(psDec);
  int16_t *pxq = &psDec->outBuf[L];
  int sLTP_buf_idx = L;
  const int32_t *pexc = psDec->exc_Q10;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    /* Two filters per frame: sub-frames 0 and 1 use the first, 2 and 3 the second. */
    const int16_t *A_Q12 = psDecCtrl->PredCoef_Q12[k >> 1];
    int16_t *B_Q14 = &psDecCtrl->LTPCoef_Q14[k * ZUBE_LTP_ORDER];
    const int32_t Gain_Q16 = psDecCtrl->Gains_Q16[k];
    int sigtype = psDecCtrl->sigtype;

    /* The floor of 1 avoids a division by zero. A gain of 4.0 (262144) gives 16384; gains of 2.0
       and below end at the 32767 cap, which lets the later shift by 16 fit in 32 bits. */
    int32_t inv_gain_Q16 = SKP_INVERSE32_varQ(ZUBE_MAX32(Gain_Q16, 1), 32);
    inv_gain_Q16 = ZUBE_MIN32(inv_gain_Q16, 32767);
    int32_t gain_adj_Q16 = 1 << 16;
    /* Ratio of new to old inverse gain, used to carry the states over: from 16384 to 8192 it is
       about 32768, halving them. Equal gains skip the approximate division and keep exactly 1.0. */
    if (inv_gain_Q16 != psDec->prev_inv_gain_Q16) gain_adj_Q16 = SKP_DIV32_varQ(inv_gain_Q16, psDec->prev_inv_gain_Q16, 16);

    /* An unvoiced frame right after concealing a voiced one starts with a
     * weak single-tap pitch continuation instead of cutting it off. */
    if (psDec->lossCnt && psDec->prev_sigtype == ZUBE_SIG_TYPE_VOICED && psDecCtrl->sigtype == ZUBE_SIG_TYPE_UNVOICED &&
        k < ZUBE_NB_SUBFR / 2) {
      memset(B_Q14, 0, ZUBE_LTP_ORDER * sizeof(B_Q14[0]));
      B_Q14[ZUBE_LTP_ORDER / 2] = 1 << 12;
      /* Only the local copy changes. The record must stay unvoiced, or the test above would fail
         for the second sub-frame. */
      sigtype = ZUBE_SIG_TYPE_VOICED;
      psDecCtrl->pitchL[k] = psDec->lagPrev;
    }

    int lag = 0;
    if (sigtype == ZUBE_SIG_TYPE_VOICED) {
      /* With interpolation the mask is 1, so sub-frames 0 and 2 rebuild, where the filter changes;
         without it the mask is 3 and only sub-frame 0 does. */
      const int rebuild = (k & (3 - (interp_flag << 1))) == 0;
      /* A sub-frame without a rebuild reads the LTP state back from its own
       * position, which holds longer lags. */
      lag = ZUBE_LIMIT32(psDecCtrl->pitchL[k], ZUBE_LTP_ORDER / 2,
                         rebuild ? max_lag : sLTP_buf_idx - ZUBE_LTP_ORDER / 2);
      if (rebuild) {
        /* New coefficients: whiten the latest output with them. */
        const int start_idx = L - lag - order - ZUBE_LTP_ORDER / 2;
        memset(FiltState, 0, sizeof(FiltState));
        /* Filters the lag + order + 2 output samples that end just before this sub-frame. The
           zeroed filter state spoils the first order results, so only the last lag + 2 are used
           below. At 8 kHz with lag 100, 112 samples are filtered and 102 kept. */
        ZUBE_MA_Prediction(&psDec->outBuf[start_idx + k * subfr], A_Q12, FiltState, sLTP + start_idx, L - start_idx,
                           order);
        int32_t inv_gain_Q32 = ZUBE_LSHIFT32(inv_gain_Q16, 16);
        /* The Q14 scale leaves Q30, and the shift by 2 restores Q32. It applies only at sub-frame
           0, where the history lies wholly before this frame. */
        if (k == 0) inv_gain_Q32 = ZUBE_LSHIFT32(ZUBE_SMULWB(inv_gain_Q32, psDecCtrl->LTP_scale_Q14), 2);
        for (int i = 0; i < lag + ZUBE_LTP_ORDER / 2; i++)
          psDec->sLTP_Q16[sLTP_buf_idx - i - 1] = ZUBE_SMULWB(inv_gain_Q32, sLTP[L - i - 1]);
      } else if (gain_adj_Q16 != 1 << 16) {
        for (int i = 0; i < lag + ZUBE_LTP_ORDER / 2; i++)
          psDec->sLTP_Q16[sLTP_buf_idx - i - 1] = ZUBE_SMULWW(gain_adj_Q16, psDec->sLTP_Q16[sLTP_buf_idx - i - 1]);
      }
    }

    /* Must precede the synthesis below, which mixes this history with excitation at the new gain. */
    for (int i = 0; i < ZUBE_MAX_ORDER; i++) psDec->sLPC_Q14[i] = ZUBE_SMULWW(gain_adj_Q16, psDec->sLPC_Q14[i]);
    psDec->prev_inv_gain_Q16 = inv_gain_Q16;

    if (sigtype == ZUBE_SIG_TYPE_VOICED) {
      const int32_t *lag_ptr = &psDec->sLTP_Q16[sLTP_buf_idx - lag + ZUBE_LTP_ORDER / 2];
      for (int i = 0; i < subfr; i++) {
        res_Q10[i] = ZUBE_ADD32(pexc[i], ZUBE_RSHIFT_ROUND(ltp_pred_Q14(lag_ptr + i, B_Q14), 4));
        /* Stored in Q16 as it is made, since a lag shorter than the sub-frame reads samples
           produced earlier in this same loop. */
        psDec->sLTP_Q16[sLTP_buf_idx++] = ZUBE_LSHIFT32(res_Q10[i], 6);
      }
    } else {
      memcpy(res_Q10, pexc, (size_t)subfr * sizeof(res_Q10[0]));
    }

    ZUBE_decode_short_term_prediction(vec_Q10, res_Q10, psDec->sLPC_Q14, A_Q12, order, subfr);
    /* The gain is applied here only; sLPC_Q14 keeps the unscaled, unclipped signal, so clipping
       the output does not alter the short-term state. */
    for (int i = 0; i < subfr; i++) pxq[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(vec_Q10[i], Gain_Q16), 10));
    memmove(psDec->sLPC_Q14, &psDec->sLPC_Q14[subfr], ZUBE_MAX_ORDER * sizeof(psDec->sLPC_Q14[0]));
    pexc += subfr;
    pxq += subfr;
  }
  memcpy(xq, &psDec->outBuf[L], (size_t)L * sizeof(xq[0]));
}

/* Here the gain is applied to the input, so S holds samples at output level: Q26 times Q0 less 16
   bits is Q10. Order must be at least 1 for the memmove size. Each input sample is read before its
   output is written. */
void ZUBE_LPC_synthesis_filter(const int16_t *in, const int16_t *A_Q12, int32_t Gain_Q26, int32_t *S, int16_t *out,
                               int32_t len, int Order) {
  for (int32_t n = 0; n < len; n++) {
    int32_t acc_Q10 = 0;
    for (int k = 0; k < Order; k++) acc_Q10 = ZUBE_SMLAWB(acc_Q10, S[Order - 1 - k], A_Q12[k]);
    acc_Q10 = ZUBE_ADD_SAT32(acc_Q10, ZUBE_SMULWB(Gain_Q26, in[n]));
    memmove(S, S + 1, (size_t)(Order - 1) * sizeof(S[0]));
    S[Order - 1] = ZUBE_LSHIFT_SAT32(acc_Q10, 4);
    out[n] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(acc_Q10, 10));
  }
}

void ZUBE_LPC_synthesis_order16(const int16_t *in, const int16_t *A_Q12, int32_t Gain_Q26, int32_t *S, int16_t *out,
                                int32_t len) {
  ZUBE_LPC_synthesis_filter(in, A_Q12, Gain_Q26, S, out, len, 16);
}
