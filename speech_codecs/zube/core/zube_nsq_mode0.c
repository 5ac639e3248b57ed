/* The quantiser of the lowest complexity: one decision per sample on the
 * unfiltered frame. Without a prefilter it shapes the coding error itself:
 * the error runs through the warped filter of the shaping coefficients, the
 * low-frequency pair and the harmonic taps, and feeds back into the
 * residual. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_nsq.h"
#include "speech_codecs/zube/core/zube_nsq_rule.h"

/* Codes a frame sample by sample, one subframe at a time. ZUBE_NSQ_Mode0 checks the state, sets up
   the frame, normalises each subframe's input by its gain and hands it to quantise_subframe, which
   predicts the sample, adds the shaping terms, picks a pulse and updates the histories the next
   sample reads. These histories live in NSQ and ltp and carry over between subframes, so setup,
   rescaling, quantising and the end-of-frame step must keep their order. */
static void quantise_subframe(ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, const ZUBE_NSQ_rule *rule, int sigtype,
                              const int32_t *x_Q14, int8_t *q, int16_t *xq, const int16_t *A_Q12,
                              const int16_t *B_Q14, const int16_t *AR_Q13, int lag, int32_t HSG12,
                              int32_t Tilt_Q14, int32_t LF_shp_Q14, int32_t Gain_Q16, int length, int order,
                              int shaping_order, int16_t lambda_Q16) {
  /* Points one past the sample a lag back, so that reads at 0, -1 and -2 are centred on the lag.
     The loop appends to the same buffer, so a lag shorter than the subframe reaches errors written
     earlier in this call. */
  const int32_t *shp_lag = &NSQ->sLTP_shp_Mode0_Q10[NSQ->sLTP_shp_buf_idx - lag + 1];
  const int32_t *pred_lag = &ltp->sLTP_Q16[NSQ->sLTP_buf_idx - lag + ZUBE_LTP_ORDER / 2];
  /* The newest past output: sample i predicts from sLPC[i] backwards and stores its own result in
     sLPC[i + 1]. */
  int32_t *sLPC = &NSQ->sLPC_Q14[ZUBE_NSQ_LPC_BUF - 1];
  const int32_t outer = HSG12, middle = ZUBE_LSHIFT32(HSG12, 1);
  for (int i = 0; i < length; i++) {
    NSQ->rand_seed = ZUBE_NSQ_next_seed(NSQ->rand_seed);
    /* The sign of the seed decides: -1 makes the quantiser negate the residual, 0 leaves it alone. */
    const int32_t dither = NSQ->rand_seed < 0 ? -1 : 0;

    const int32_t LPC_pred_Q10 = ZUBE_nsq_lpc_prediction(&sLPC[i], A_Q12, order);
    int32_t LTP_pred_Q14 = 0;
    if (sigtype == ZUBE_SIG_TYPE_VOICED) {
      LTP_pred_Q14 = ZUBE_nsq_ltp_prediction(pred_lag, B_Q14);
      pred_lag++;
    }

    /* The past errors (sWarp_Q14[0] the newest) through the warped chain. */
    const int32_t n_AR_Q10 =
        ZUBE_warped_chain_FIX(NSQ->sWarp_Q14[0], &NSQ->sWarp_Q14[1], AR_Q13, lambda_Q16, shaping_order) >> 1;
    /* Q12 times Q14 with the low 16 bits dropped gives Q10. The states still hold the previous
       sample's values here; they are overwritten further down. */
    const int32_t n_tilt_Q10 = ZUBE_SMULWB(NSQ->sLF_AR_Mode0_Q12, Tilt_Q14);
    /* LF_shp_Q14 packs two coefficients: the upper half weights the AR state, the lower half the
       MA state. */
    const int32_t n_LF_Q10 =
        ZUBE_ADD32(ZUBE_SMULWT(NSQ->sLF_AR_Mode0_Q12, LF_shp_Q14), ZUBE_SMULWB(NSQ->sLF_MA_Mode0_Q12, LF_shp_Q14));

    int32_t n_LTP_Q14 = 0;
    if (lag > 0) {
      /* A symmetric 1:2:1 filter around the lag. With HSG12 = 2048 the taps are 0.125, 0.25 and
         0.125 in Q14, which add up to a gain of 0.5. */
      n_LTP_Q14 = ZUBE_ADD32(ZUBE_SMULWB(shp_lag[0], outer), ZUBE_SMULWB(shp_lag[-2], outer));
      n_LTP_Q14 = ZUBE_LSHIFT32(ZUBE_ADD32(n_LTP_Q14, ZUBE_SMULWB(shp_lag[-1], middle)), 6);
      shp_lag++;
    }

    /* Predictions are subtracted from the input and shaping terms are added, all brought to Q10
       first. */
    int32_t r_Q10 = ZUBE_SUB32(n_tilt_Q10, ZUBE_ADD32(LPC_pred_Q10, LTP_pred_Q14 >> 4));
    r_Q10 = ZUBE_ADD32(ZUBE_ADD32(r_Q10, n_AR_Q10), n_LF_Q10);
    r_Q10 = ZUBE_ADD32(ZUBE_ADD32(r_Q10, n_LTP_Q14 >> 4), x_Q14[i] >> 4);

    int32_t exc_Q10;
    const int pulse = ZUBE_NSQ_quantise(rule, r_Q10, dither, &exc_Q10);
    q[i] = (int8_t)pulse;

    const int32_t LPC_exc_Q10 = ZUBE_ADD32(exc_Q10, ZUBE_RSHIFT_ROUND(LTP_pred_Q14, 4));
    const int32_t xq_Q10 = ZUBE_ADD32(LPC_exc_Q10, LPC_pred_Q10);
    /* Multiplying by the gain undoes the normalisation of the input; the result is rounded to Q0
       and saturated. */
    xq[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(xq_Q10, Gain_Q16), 10));

    const int32_t xq_Q14 = ZUBE_LSHIFT32(xq_Q10, 4);
    sLPC[i + 1] = xq_Q14;
    NSQ->sAR2_Q14[0] = xq_Q14;
    const int32_t err_Q14 = ZUBE_SUB32(xq_Q14, x_Q14[i]);
    NSQ->sWarp_Q14[0] = err_Q14;
    /* The error contains the shaping terms that were added to the residual. Taking them off again
       leaves, in m_Q10, the fresh quantisation error plus the harmonic term, apart from rounding. */
    const int32_t a_Q10 = ZUBE_SUB32(ZUBE_SUB32(err_Q14 >> 4, n_AR_Q10), n_tilt_Q10);
    NSQ->sLF_AR_Mode0_Q12 = ZUBE_LSHIFT32(a_Q10, 2);
    const int32_t m_Q10 = ZUBE_SUB32(a_Q10, n_LF_Q10);
    NSQ->sLF_MA_Mode0_Q12 = ZUBE_LSHIFT32(m_Q10, 2);
    NSQ->sLTP_shp_Mode0_Q10[NSQ->sLTP_shp_buf_idx] = m_Q10;
    ltp->sLTP_Q16[NSQ->sLTP_buf_idx] = ZUBE_LSHIFT32(LPC_exc_Q10, 6);
    NSQ->sLTP_shp_buf_idx++;
    NSQ->sLTP_buf_idx++;
    /* Folding the pulse into the seed makes later dither depend on the pulses chosen so far. */
    NSQ->rand_seed = ZUBE_ADD32(NSQ->rand_seed, pulse);
  }
  /* Moves the newest ZUBE_NSQ_LPC_BUF outputs to the front for the next subframe; the ranges may
     overlap, hence memmove. */
  memmove(NSQ->sLPC_Q14, &NSQ->sLPC_Q14[length], ZUBE_NSQ_LPC_BUF * sizeof(NSQ->sLPC_Q14[0]));
}

int ZUBE_NSQ_Mode0(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                   const int16_t *x, int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                   const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
                   const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
                   int32_t LTP_scale_Q14, const int32_t *HarmBoost_Q14) {
  if (ZUBE_nsq_check(psEnc, psEncCtrl, NSQ) != 0) return -1;
  const int fl = psEnc->frame_length, sf = psEnc->subfr_length;
  /* The encoder's warping factor; the analysis's quality-dependent one is
   * not used here. */
  const int16_t lambda_Q16 = (int16_t)psEnc->warping_Q16;
  ZUBE_nsq_ltp_buffers ltp;
  ZUBE_NSQ_rule rule;
  int lag;
  const int interp_flag = ZUBE_nsq_frame_setup(psEnc, psEncCtrl, NSQ, &ltp, &rule, Lambda_Q10, LSFInterpFactor_Q2, &lag);
  int16_t *pxq = &NSQ->xq[fl];
  int32_t x_sc_Q14[ZUBE_MAX_SUBFR_LENGTH];

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    ZUBE_nsq_subframe sub;
    ZUBE_nsq_subframe_setup(psEnc, psEncCtrl, NSQ, &ltp, NSQ->sLTP_shp_Mode0_Q10, k, interp_flag, &lag, PredCoef_Q12,
                            LTPCoef_Q14, AR2_Q13, Gains_Q16, LTP_scale_Q14, &sub);
    /* The stored errors are relative to the old gain, so they must be rescaled before the new
       subframe mixes them with input normalised by the new one. */
    if (sub.gain_changed) {
      ZUBE_nsq_scale(&NSQ->sLF_AR_Mode0_Q12, 1, sub.gain_adj_Q16);
      ZUBE_nsq_scale(&NSQ->sLF_MA_Mode0_Q12, 1, sub.gain_adj_Q16);
      ZUBE_nsq_scale(NSQ->sWarp_Q14, ZUBE_MAX_SHAPE_LPC_ORDER + 1, sub.gain_adj_Q16);
    }
    for (int i = 0; i < sf; i++) {
      /* The result is Q14: x = 1000 with an inverse gain of 6554 (about 0.1) gives 1638500, about
         100. */
      x_sc_Q14[i] = ZUBE_SMULWB(ZUBE_LSHIFT32(x[k * sf + i], 14), sub.inv_gain_Q16);
    }
    /* Q14 times Q14 shifted by 16 gives Q12: a gain of 8192 without boost becomes 2048. A larger
       boost lowers the harmonic shaping. */
    const int32_t HSG12 = (int16_t)ZUBE_SMULWB(HarmShapeGain_Q14[k], 16384 - HarmBoost_Q14[k]);
    quantise_subframe(NSQ, &ltp, &rule, psEncCtrl->ind.sigtype, x_sc_Q14, &q[k * sf], &pxq[k * sf], sub.A_Q12,
                      sub.B_Q14, sub.AR_Q13, lag, HSG12, Tilt_Q14[k], LF_shp_Q14[k], Gains_Q16[k], sf,
                      psEnc->predictLPCOrder, psEnc->shapingLPCOrder, lambda_Q16);
  }
  ZUBE_nsq_end_frame(psEnc, psEncCtrl, NSQ, NSQ->sLTP_shp_Mode0_Q10);
  return 0;
}
