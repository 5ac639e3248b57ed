/* The single-decision noise-shaping quantiser and the steps that all three
 * quantisers share: re-whitening of the output history, the gain
 * normalisation and the rescaling of the states when the gain changes. */
#include "speech_codecs/zube/core/zube_nsq.h"

#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_nsq_rule.h"

/* ZUBE_NSQ and ZUBE_NSQ_del_dec call this before they write anything, because later indices and a
   division rest on these tests. The upper lag limit keeps the re-whitening start, frame length -
   lag - order - 2, at 0 or above: with 320 samples and order 16, a lag of 302 gives exactly 0. A
   previous lag of 0 passes and switches harmonic shaping off in an unvoiced frame. */
int ZUBE_nsq_check(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, const ZUBE_nsq_state *NSQ) {
  const int fl = psEnc->frame_length, sf = psEnc->subfr_length;
  const int order = psEnc->predictLPCOrder, shp = psEnc->shapingLPCOrder;
  if (sf < 1 || sf > ZUBE_MAX_SUBFR_LENGTH || fl != ZUBE_NB_SUBFR * sf) return -1;
  if (order < 2 || order > ZUBE_MAX_ORDER || (order & 1)) return -1;
  if (shp < 2 || shp > ZUBE_MAX_SHAPE_LPC_ORDER || (shp & 1)) return -1;
  /* The gain adjustment divides by it; a state that was never initialised
   * has 0 here. */
  if (NSQ->prev_inv_gain_Q16 <= 0) return -1;
  /* Lags must leave the five LTP taps and the decision delay on samples that
   * are already decided, and the re-whitening start inside the history. */
  const int max_lag = fl - order - 2;
  if (NSQ->lagPrev != 0 && (NSQ->lagPrev < 4 || NSQ->lagPrev > max_lag)) return -1;
  /* Unvoiced lags are not tested here, yet ZUBE_nsq_end_frame stores the last one as lagPrev,
     which the next call does test. */
  if (psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED) {
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
      if (psEncCtrl->pitchL[k] < 4 || psEncCtrl->pitchL[k] > max_lag) return -1;
    }
  }
  return 0;
}

/* Runs once per frame, before the first ZUBE_nsq_subframe_setup, which relies on the indices, the
   lag and the flag set here. */
int ZUBE_nsq_frame_setup(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                         ZUBE_nsq_ltp_buffers *ltp, ZUBE_NSQ_rule *rule, int32_t Lambda_Q10, int LSFInterpFactor_Q2,
                         int *lag) {
  ZUBE_NSQ_rule_init(rule, Lambda_Q10, psEncCtrl->ind.sigtype, psEncCtrl->ind.QuantOffsetType);
  /* Positions outside the re-whitened span are never predicted from; cleared
   * so that nothing undefined is ever read. */
  memset(ltp, 0, sizeof(*ltp));
  NSQ->rand_seed = psEncCtrl->ind.Seed;
  /* Values below the frame length are history, so the new frame is written from there upwards. */
  NSQ->sLTP_shp_buf_idx = psEnc->frame_length;
  NSQ->sLTP_buf_idx = psEnc->frame_length;
  /* Unvoiced frames keep the previous frame's lag for harmonic shaping. */
  *lag = NSQ->lagPrev;
  return LSFInterpFactor_Q2 == 4 ? 0 : 1;
}

/* Filters the output history with the sub-frame's coefficients into the
 * LTP history, so that the long-term prediction works on the residual. */
static void rewhiten(const ZUBE_encoder_state *psEnc, ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, int k, int lag,
                     const int16_t *A_Q12) {
  const int fl = psEnc->frame_length;
  const int order = psEnc->predictLPCOrder;
  /* The filter starts from a zero state, so its first `order` outputs are not valid. The margin
     puts them just below fl - lag - 2, the oldest value that the five taps read. */
  const int start = fl - lag - order - 2;
  int32_t S[ZUBE_MAX_ORDER];
  memset(S, 0, sizeof(S));
  /* The input moves on with k while the result always ends at fl. At k = 2 the input includes
     sub-frames 0 and 1, so their samples must already be in xq. */
  ZUBE_MA_Prediction(&NSQ->xq[start + k * psEnc->subfr_length], A_Q12, S, &ltp->sLTP[start], fl - start, order);
  NSQ->sLTP_buf_idx = fl;
  NSQ->rewhite_flag = 1;
}

/* Must run for k = 0 to 3 in order: the gain change is measured against the inverse gain left by
   the call before, and the buffer indices must have advanced past the earlier sub-frames. */
void ZUBE_nsq_subframe_setup(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl,
                             ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, int32_t *shaping_history, int k,
                             int interp_flag, int *lag, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                             const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *Gains_Q16,
                             int32_t LTP_scale_Q14, ZUBE_nsq_subframe *sub) {
  const int fl = psEnc->frame_length;
  const int voiced = psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED;
  /* With interpolation, sub-frames 0 and 1 take set 0 and sub-frames 2 and 3 take set 1; without
     it the index is 1 for all four. */
  sub->A_Q12 = PredCoef_Q12[(k >> 1) | (1 - interp_flag)];
  sub->B_Q14 = &LTPCoef_Q14[k * ZUBE_LTP_ORDER];
  sub->AR_Q13 = &AR2_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER];

  NSQ->rewhite_flag = 0;
  if (voiced) {
    *lag = psEncCtrl->pitchL[k];
    /* A new coefficient set starts at sub-frames 0 and 2 with interpolation,
     * only at sub-frame 0 without. */
    if ((k & (3 - 2 * interp_flag)) == 0) rewhiten(psEnc, NSQ, ltp, k, *lag, sub->A_Q12);
  }

  /* The inverse is about 2^32 / gain: a gain of 4.0 (262144) gives 16384. The lower bound of 1
     avoids a division by zero, and the cap lets the value fit the 16-bit factor used to scale the
     input, so gains below about 2.0 all give 32767. */
  const int32_t inv_gain_Q16 = ZUBE_MIN32(SKP_INVERSE32_varQ(ZUBE_MAX32(Gains_Q16[k], 1), 32), INT16_MAX);
  sub->inv_gain_Q16 = inv_gain_Q16;
  if (NSQ->rewhite_flag) {
    /* The shift by 16 cancels the one inside ZUBE_SMULWB, so the loop below yields inverse gain
       times sample in Q16. */
    int32_t g = ZUBE_LSHIFT32(inv_gain_Q16, 16);
    /* The first sub-frame's history is damped for robustness against loss. */
    if (k == 0) g = ZUBE_LSHIFT32(ZUBE_SMULWB(g, LTP_scale_Q14), 2);
    /* Starts at the oldest tap of the sub-frame's first sample, two positions beyond the lag. */
    for (int i = NSQ->sLTP_buf_idx - *lag - ZUBE_LTP_ORDER / 2; i < NSQ->sLTP_buf_idx; i++) {
      ltp->sLTP_Q16[i] = ZUBE_SMULWB(g, ltp->sLTP[i]);
    }
  }

  sub->gain_changed = inv_gain_Q16 != NSQ->prev_inv_gain_Q16;
  sub->gain_adj_Q16 = 65536;
  if (!sub->gain_changed) return;
  /* Ratio of new to old inverse gain: going from 16384 to 8192 gives 32768, which halves the
     states. They hold gain-normalised values, so without this they would not match input scaled by
     the new gain. */
  const int32_t adj = SKP_DIV32_varQ(inv_gain_Q16, NSQ->prev_inv_gain_Q16, 16);
  sub->gain_adj_Q16 = adj;
  ZUBE_nsq_scale(&shaping_history[NSQ->sLTP_shp_buf_idx - fl], fl, adj);
  /* A freshly re-whitened history was normalised with the new gain already;
   * unvoiced frames never predict from it. */
  if (!NSQ->rewhite_flag && voiced) {
    ZUBE_nsq_scale(&ltp->sLTP_Q16[NSQ->sLTP_buf_idx - *lag - ZUBE_LTP_ORDER / 2], *lag + ZUBE_LTP_ORDER / 2, adj);
  }
  ZUBE_nsq_scale(NSQ->sLPC_Q14, ZUBE_NSQ_LPC_BUF, adj);
  NSQ->prev_inv_gain_Q16 = inv_gain_Q16;
}

/* The product is shifted down by 16, so 65536 leaves the values unchanged and 32768 halves them. */
void ZUBE_nsq_scale(int32_t *v, int n, int32_t gain_adj_Q16) {
  for (int i = 0; i < n; i++) v[i] = ZUBE_SMULWW(gain_adj_Q16, v[i]);
}

/* Q14 values times Q12 coefficients, shifted down by 16, give a Q10 sum. It reads `order` values
   backwards from s, so that many must lie at and below it. */
int32_t ZUBE_nsq_lpc_prediction(const int32_t *s, const int16_t *A_Q12, int order) {
  int32_t acc = 0;
  for (int j = 0; j < order; j++) acc = ZUBE_SMLAWB(acc, s[-j], A_Q12[j]);
  return acc;
}

/* The caller moves p on by one per sample; the taps run back from p to p - 4. */
int32_t ZUBE_nsq_ltp_prediction(const int32_t *p, const int16_t *B_Q14) {
  int32_t acc = 0;
  for (int j = 0; j < ZUBE_LTP_ORDER; j++) acc = ZUBE_SMLAWB(acc, p[-j], B_Q14[j]);
  return acc;
}

/* Call this last, once the whole frame is in the upper halves, since the next frame reads its
   history from the lower ones. */
void ZUBE_nsq_end_frame(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                        int32_t *shaping_history) {
  const int fl = psEnc->frame_length;
  /* Stored for unvoiced frames too, so the value must be 0 or a lag in range, or the next
     ZUBE_nsq_check returns -1. */
  NSQ->lagPrev = psEncCtrl->pitchL[ZUBE_NB_SUBFR - 1];
  memmove(NSQ->xq, &NSQ->xq[fl], (size_t)fl * sizeof(NSQ->xq[0]));
  memmove(shaping_history, &shaping_history[fl], (size_t)fl * sizeof(shaping_history[0]));
}

/* Harmonic shaping from three taps around the lag: h points at the newest. */
static int32_t harmonic_shaping_Q14(const int32_t *h, int32_t HarmShapeGain_Q14) {
  /* The taps weigh 1/4, 1/2 and 1/4 of the gain. With all three at 1024 (1.0 in Q10) and a gain of
     8192 (0.5 in Q14), each product is 64, and 128 << 6 is 8192, or 0.5 in Q14. */
  int32_t n = ZUBE_SMULWB(ZUBE_ADD32(h[0], h[-2]), HarmShapeGain_Q14 >> 2);
  n = ZUBE_ADD32(n, ZUBE_SMULWB(h[-1], HarmShapeGain_Q14 >> 1));
  return ZUBE_LSHIFT32(n, 6);
}

/* One sub-frame of the single-decision quantiser. */
static void quantise_subframe(ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, const ZUBE_NSQ_rule *rule, int sigtype,
                              const int32_t *x_Q10, int8_t *q, int16_t *xq, const int16_t *A_Q12,
                              const int16_t *B_Q14, const int16_t *AR_Q13, int lag, int32_t HarmShapeGain_Q14,
                              int32_t Tilt_Q14, int32_t LF_shp_Q14, int32_t Gain_Q16, int length, int order,
                              int shaping_order) {
  /* One past the lag, so that the middle of the three taps falls on the lag itself. With a lag of
     0 this pointer is not read. */
  const int32_t *shp_lag = &NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx - lag + 1];
  const int32_t *pred_lag = &ltp->sLTP_Q16[NSQ->sLTP_buf_idx - lag + ZUBE_LTP_ORDER / 2];
  /* sLPC[0] is the last output of the previous sub-frame; each sample writes sLPC[i + 1], so
     sLPC[i] is always the newest value known. */
  int32_t *sLPC = &NSQ->sLPC_Q14[ZUBE_NSQ_LPC_BUF - 1];
  for (int i = 0; i < length; i++) {
    NSQ->rand_seed = ZUBE_NSQ_next_seed(NSQ->rand_seed);
    const int32_t dither = NSQ->rand_seed < 0 ? -1 : 0;

    const int32_t LPC_pred_Q10 = ZUBE_nsq_lpc_prediction(&sLPC[i], A_Q12, order);
    int32_t LTP_pred_Q14 = 0;
    if (sigtype == ZUBE_SIG_TYPE_VOICED) {
      LTP_pred_Q14 = ZUBE_nsq_ltp_prediction(pred_lag, B_Q14);
      pred_lag++;
    }

    /* The shaping delay line holds the past outputs, newest first. */
    memmove(&NSQ->sAR2_Q14[1], &NSQ->sAR2_Q14[0], (size_t)(shaping_order - 1) * sizeof(NSQ->sAR2_Q14[0]));
    NSQ->sAR2_Q14[0] = sLPC[i];
    int32_t n_AR_Q10 = 0;
    for (int j = 0; j < shaping_order; j++) n_AR_Q10 = ZUBE_SMLAWB(n_AR_Q10, NSQ->sAR2_Q14[j], AR_Q13[j]);
    /* The sum above is Q11 (Q14 times Q13, less 16), so it is halved to Q10 before the Q10 tilt
       term is added. */
    n_AR_Q10 = ZUBE_SMLAWB(n_AR_Q10 >> 1, NSQ->sLF_AR_shp_Q12, Tilt_Q14);

    /* LF_shp_Q14 packs two 16-bit coefficients: the low half weighs the last shaped value here,
       the high half weighs sLF_AR_shp_Q12 in the next step. */
    int32_t n_LF_Q10 = ZUBE_LSHIFT32(ZUBE_SMULWB(NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx - 1], LF_shp_Q14), 2);
    n_LF_Q10 = ZUBE_SMLAWT(n_LF_Q10, NSQ->sLF_AR_shp_Q12, LF_shp_Q14);

    int32_t n_LTP_Q14 = 0;
    if (lag > 0) {
      n_LTP_Q14 = harmonic_shaping_Q14(shp_lag, HarmShapeGain_Q14);
      shp_lag++;
    }

    /* The Q14 long-term terms drop to Q10 here. Predictions are subtracted from the input and
       noise feedback is added, leaving the residual to quantise. */
    int32_t r_Q10 = ZUBE_SUB32(x_Q10[i], ZUBE_SUB32(LTP_pred_Q14, n_LTP_Q14) >> 4);
    r_Q10 = ZUBE_ADD32(ZUBE_ADD32(ZUBE_SUB32(r_Q10, LPC_pred_Q10), n_AR_Q10), n_LF_Q10);

    int32_t exc_Q10;
    const int pulse = ZUBE_NSQ_quantise(rule, r_Q10, dither, &exc_Q10);
    q[i] = (int8_t)pulse;

    const int32_t LPC_exc_Q10 = ZUBE_ADD32(exc_Q10, ZUBE_RSHIFT_ROUND(LTP_pred_Q14, 4));
    const int32_t xq_Q10 = ZUBE_ADD32(LPC_exc_Q10, LPC_pred_Q10);
    /* Only the 16-bit output is saturated; the states below keep the unsaturated, gain-normalised
       value. */
    xq[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(xq_Q10, Gain_Q16), 10));

    sLPC[i + 1] = ZUBE_LSHIFT32(xq_Q10, 4);
    NSQ->sLF_AR_shp_Q12 = ZUBE_LSHIFT32(ZUBE_SUB32(xq_Q10, n_AR_Q10), 2);
    NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx] = ZUBE_SUB32(ZUBE_SUB32(xq_Q10, n_AR_Q10), n_LF_Q10);
    /* Stores the excitation before short-term prediction, the same kind of signal that
       re-whitening yields, so later lags can read across both. */
    ltp->sLTP_Q16[NSQ->sLTP_buf_idx] = ZUBE_LSHIFT32(LPC_exc_Q10, 6);
    NSQ->sLTP_shp_buf_idx++;
    NSQ->sLTP_buf_idx++;
    /* The pulse feeds the seed, so the dither of later samples depends on all earlier pulses of
       the frame. */
    NSQ->rand_seed = ZUBE_ADD32(NSQ->rand_seed, pulse);
  }
  /* The newest values become the next sub-frame's history. */
  memmove(NSQ->sLPC_Q14, &NSQ->sLPC_Q14[length], ZUBE_NSQ_LPC_BUF * sizeof(NSQ->sLPC_Q14[0]));
}

int ZUBE_NSQ(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ, const int16_t *x,
             int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
             const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
             const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
             int32_t LTP_scale_Q14) {
  if (ZUBE_nsq_check(psEnc, psEncCtrl, NSQ) != 0) return -1;
  const int fl = psEnc->frame_length, sf = psEnc->subfr_length;
  ZUBE_nsq_ltp_buffers ltp;
  ZUBE_NSQ_rule rule;
  int lag;
  const int interp_flag = ZUBE_nsq_frame_setup(psEnc, psEncCtrl, NSQ, &ltp, &rule, Lambda_Q10, LSFInterpFactor_Q2, &lag);
  int16_t *pxq = &NSQ->xq[fl];
  int32_t x_sc_Q10[ZUBE_MAX_SUBFR_LENGTH];

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    ZUBE_nsq_subframe sub;
    ZUBE_nsq_subframe_setup(psEnc, psEncCtrl, NSQ, &ltp, NSQ->sLTP_shp_Q10, k, interp_flag, &lag, PredCoef_Q12,
                            LTPCoef_Q14, AR2_Q13, Gains_Q16, LTP_scale_Q14, &sub);
    /* The shared setup leaves these two states to its caller, because the delayed-decision
       quantiser keeps a copy per candidate. */
    if (sub.gain_changed) {
      ZUBE_nsq_scale(&NSQ->sLF_AR_shp_Q12, 1, sub.gain_adj_Q16);
      ZUBE_nsq_scale(NSQ->sAR2_Q14, ZUBE_MAX_SHAPE_LPC_ORDER, sub.gain_adj_Q16);
    }
    /* Sample times Q16 inverse gain, shifted to Q10: 1000 with 16384 gives 256000, which is 250.0. */
    for (int i = 0; i < sf; i++) x_sc_Q10[i] = ZUBE_SMULBB(x[k * sf + i], sub.inv_gain_Q16) >> 6;

    quantise_subframe(NSQ, &ltp, &rule, psEncCtrl->ind.sigtype, x_sc_Q10, &q[k * sf], &pxq[k * sf], sub.A_Q12,
                      sub.B_Q14, sub.AR_Q13, lag, HarmShapeGain_Q14[k], Tilt_Q14[k], LF_shp_Q14[k], Gains_Q16[k], sf,
                      psEnc->predictLPCOrder, psEnc->shapingLPCOrder);
  }
  ZUBE_nsq_end_frame(psEnc, psEncCtrl, NSQ, NSQ->sLTP_shp_Q10);
  return 0;
}
