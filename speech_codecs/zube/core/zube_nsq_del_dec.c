/* The delayed-decision noise-shaping quantiser: up to four candidate
 * encodings run side by side; each sample is decided only a few samples
 * later, once the candidates have shown which choice pays off. */
#include <stddef.h>
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_nsq.h"
#include "speech_codecs/zube/core/zube_nsq_rule.h"

/* Wraps ring positions, which works only while the delay constant is a power of two. The rings are
   filled downwards, so a sample that is D older sits D slots higher. */
#define DD_MASK (ZUBE_NSQ_DECISION_DELAY - 1)
/* Added to a candidate's rate-distortion to rule it out. */
#define RD_PENALTY (INT32_MAX >> 4)

/* One candidate. The short-term state comes last, so that a candidate can
 * be copied without the part of it that is already history. */
typedef struct {
  /* The seed after each sample's pulse was added. It serves as a fingerprint of the path:
     candidates that differ here at the decided sample are taken to have different pasts. */
  int32_t RandState[ZUBE_NSQ_DECISION_DELAY];
  /* The level before the offset and the sign flip, a multiple of 1024, so that >> 10 gives the
     pulse exactly. */
  int32_t Q_Q10[ZUBE_NSQ_DECISION_DELAY];
  /* Normalised output, turned into samples with the gain in the same slot of delayedGain_Q16. That
     is why it is not rescaled on a gain change, unlike Pred_Q16 and Shape_Q10. */
  int32_t Xq_Q10[ZUBE_NSQ_DECISION_DELAY];
  int32_t Pred_Q16[ZUBE_NSQ_DECISION_DELAY];
  int32_t Shape_Q10[ZUBE_NSQ_DECISION_DELAY];
  int32_t sAR2_Q14[ZUBE_MAX_SHAPE_LPC_ORDER];
  int32_t LF_AR_Q12;
  int32_t Seed;
  /* The seed the candidate began the frame with; Seed itself changes with every sample. */
  int32_t SeedInit;
  int32_t RD_Q10;
  /* The first 32 entries are history, and sample i of the sub-frame is written at 32 + i. */
  int32_t sLPC_Q14[ZUBE_MAX_SUBFR_LENGTH + ZUBE_NSQ_LPC_BUF];
} del_dec_state;

/* One quantisation choice of a candidate for the current sample. */
typedef struct {
  int32_t Q_Q10;
  int32_t RD_Q10;
  int32_t xq_Q10;
  int32_t LF_AR_Q12;
  int32_t sLTP_shp_Q10;
  int32_t LPC_exc_Q16;
} sample_state;

/* The candidates share one ring position and one gain ring, since they advance together.
   smpl_buf_idx is the slot of the newest sample. */
typedef struct {
  del_dec_state dd[ZUBE_MAX_DEL_DEC_STATES];
  int32_t delayedGain_Q16[ZUBE_NSQ_DECISION_DELAY];
  int n;
  int smpl_buf_idx;
  int delay;
} del_dec_set;

/* Copies candidate src over dst from sample i of the sub-frame on; the
 * short-term values before i are never read again. */
static void copy_candidate(del_dec_state *dst, const del_dec_state *src, int i) {
  /* Copies everything in front of sLPC_Q14, so a member added after that array would be missed. */
  memcpy(dst, src, offsetof(del_dec_state, sLPC_Q14));
  memcpy(&dst->sLPC_Q14[i], &src->sLPC_Q14[i], (size_t)(ZUBE_MAX_SUBFR_LENGTH + ZUBE_NSQ_LPC_BUF - i) * sizeof(int32_t));
}

/* On a tie the lowest index wins. */
static int lowest_rd(const del_dec_set *s) {
  int w = 0;
  for (int d = 1; d < s->n; d++) {
    if (s->dd[d].RD_Q10 < s->dd[w].RD_Q10) w = d;
  }
  return w;
}

/* Writes out the last `delay` buffered samples of candidate w, ending just
 * before frame position pos. */
static void flush_candidate(ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, const del_dec_set *s, int w, int8_t *q,
                            int16_t *xq, int pos, int write_ltp) {
  const del_dec_state *dd = &s->dd[w];
  /* Walks from the oldest pending sample to the newest: with position 30 and a delay of 4 the
     slots are 1, 0, 31 and 30. */
  int last = s->smpl_buf_idx + s->delay;
  for (int i = 0; i < s->delay; i++) {
    last = (last - 1) & DD_MASK;
    const int n = pos - s->delay + i;
    q[n] = (int8_t)(dd->Q_Q10[last] >> 10);
    xq[n] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(dd->Xq_Q10[last], s->delayedGain_Q16[last]), 10));
    NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx - s->delay + i] = dd->Shape_Q10[last];
    /* Skipped before a re-whitening, which rebuilds this history from xq. */
    if (write_ltp) ltp->sLTP_Q16[NSQ->sLTP_buf_idx - s->delay + i] = dd->Pred_Q16[last];
  }
}

/* The two quantisation levels nearest the residual and their
 * rate-distortion (Q10); the better one goes first. */
static void two_choices(sample_state ss[2], int32_t r_Q10, int32_t offset_Q10, int32_t Lambda_Q10, int32_t RD_Q10) {
  int32_t q1, q2, rd1, rd2;
  /* Cost is lambda times the level's magnitude with offset, plus the squared error. The second
     level lies one step nearer zero, and its cost follows from the first. For r = -2000, offset
     100 and lambda 1024, q1 is -2048 with cost 1950, and q2 is -1024 with cost 1950 + 1024 - (1024
     + 96) = 1854. */
  if (r_Q10 < -1536) {
    q1 = ZUBE_LSHIFT32(ZUBE_RSHIFT_ROUND(r_Q10, 10), 10);
    const int32_t rr = ZUBE_SUB32(r_Q10, q1);
    rd1 = ZUBE_SMLABB(ZUBE_MUL32(ZUBE_NEG32(ZUBE_ADD32(q1, offset_Q10)), Lambda_Q10), rr, rr) >> 10;
    rd2 = ZUBE_SUB32(ZUBE_ADD32(rd1, 1024), ZUBE_ADD32(Lambda_Q10, ZUBE_LSHIFT32(rr, 1)));
    q2 = ZUBE_ADD32(q1, 1024);
  } else if (r_Q10 > 512) {
    q1 = ZUBE_LSHIFT32(ZUBE_RSHIFT_ROUND(r_Q10, 10), 10);
    const int32_t rr = ZUBE_SUB32(r_Q10, q1);
    rd1 = ZUBE_SMLABB(ZUBE_MUL32(ZUBE_ADD32(q1, offset_Q10), Lambda_Q10), rr, rr) >> 10;
    rd2 = ZUBE_SUB32(ZUBE_ADD32(rd1, 1024), ZUBE_SUB32(Lambda_Q10, ZUBE_LSHIFT32(rr, 1)));
    q2 = ZUBE_SUB32(q1, 1024);
  } else {
    /* From -1536 to 512 the choices are always -1024 and 0. With offset 100 and lambda 1024, r =
       -600 costs 451 for 0 and 1099 for -1024, while r = -1200 costs 1506 and 954, so the order
       turns over. */
    const int32_t rr_Q20 = ZUBE_MUL32(offset_Q10, Lambda_Q10);
    rd2 = ZUBE_SMLABB(rr_Q20, r_Q10, r_Q10) >> 10;
    rd1 = ZUBE_ADD32(ZUBE_ADD32(rd2, 1024),
                     ZUBE_SUB32(ZUBE_ADD32(Lambda_Q10, ZUBE_LSHIFT32(r_Q10, 1)), rr_Q20 >> 9));
    q1 = -1024;
    q2 = 0;
  }
  /* A tie puts q2 first, the level nearer zero. The first choice is thus never dearer than the
     second, which the replacement step in quantise_subframe relies on. */
  if (rd1 < rd2) {
    ss[0].RD_Q10 = ZUBE_ADD32(RD_Q10, rd1);
    ss[1].RD_Q10 = ZUBE_ADD32(RD_Q10, rd2);
    ss[0].Q_Q10 = q1;
    ss[1].Q_Q10 = q2;
  } else {
    ss[0].RD_Q10 = ZUBE_ADD32(RD_Q10, rd2);
    ss[1].RD_Q10 = ZUBE_ADD32(RD_Q10, rd1);
    ss[0].Q_Q10 = q2;
    ss[1].Q_Q10 = q1;
  }
}

/* One sub-frame of the delayed decision; subfr counts the sub-frames since
 * the last flush of the candidates, pos is the sub-frame's frame position. */
static void quantise_subframe(ZUBE_nsq_state *NSQ, ZUBE_nsq_ltp_buffers *ltp, del_dec_set *s, int sigtype,
                              const int32_t *x_Q10, int8_t *q, int16_t *xq, const int16_t *A_Q12,
                              const int16_t *B_Q14, const int16_t *AR_Q13, int lag, int32_t HarmShapeGain_Q14,
                              int32_t Tilt_Q14, int32_t LF_shp_Q14, int32_t Gain_Q16, int32_t Lambda_Q10,
                              int32_t offset_Q10, int length, int subfr, int pos, int order, int shaping_order,
                              int16_t warping_Q16) {
  sample_state ss[ZUBE_MAX_DEL_DEC_STATES][2];
  const int32_t *shp_lag = &NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx - lag + 1];
  const int32_t *pred_lag = &ltp->sLTP_Q16[NSQ->sLTP_buf_idx - lag + ZUBE_LTP_ORDER / 2];
  const int D = s->delay;

  for (int i = 0; i < length; i++) {
    /* Long-term prediction and harmonic shaping read decided samples only,
     * so all candidates share them. */
    int32_t LTP_pred_Q14 = 0;
    if (sigtype == ZUBE_SIG_TYPE_VOICED) {
      LTP_pred_Q14 = ZUBE_nsq_ltp_prediction(pred_lag, B_Q14);
      pred_lag++;
    }
    int32_t n_LTP_Q14 = 0;
    if (lag > 0) {
      n_LTP_Q14 = ZUBE_SMULWB(ZUBE_ADD32(shp_lag[0], shp_lag[-2]), HarmShapeGain_Q14 >> 2);
      n_LTP_Q14 = ZUBE_LSHIFT32(ZUBE_ADD32(n_LTP_Q14, ZUBE_SMULWB(shp_lag[-1], HarmShapeGain_Q14 >> 1)), 6);
      shp_lag++;
    }

    for (int d = 0; d < s->n; d++) {
      del_dec_state *dd = &s->dd[d];
      dd->Seed = ZUBE_NSQ_next_seed(dd->Seed);
      const int32_t dither = dd->Seed < 0 ? -1 : 0;
      const int32_t *psLPC = &dd->sLPC_Q14[ZUBE_NSQ_LPC_BUF - 1 + i];
      const int32_t LPC_pred_Q10 = ZUBE_nsq_lpc_prediction(psLPC, A_Q12, order);

      /* Noise feedback through the warped all-pass chain of past outputs. */
      int32_t n_AR_Q10 = ZUBE_warped_chain_FIX(psLPC[0], dd->sAR2_Q14, AR_Q13, warping_Q16, shaping_order);
      n_AR_Q10 = ZUBE_SMLAWB(n_AR_Q10 >> 1, dd->LF_AR_Q12, Tilt_Q14);

      /* The ring position has not moved yet, so this slot still holds the previous sample's shaped
         value. */
      int32_t n_LF_Q10 = ZUBE_LSHIFT32(ZUBE_SMULWB(dd->Shape_Q10[s->smpl_buf_idx], LF_shp_Q14), 2);
      n_LF_Q10 = ZUBE_SMLAWT(n_LF_Q10, dd->LF_AR_Q12, LF_shp_Q14);

      int32_t tmp = ZUBE_ADD32(ZUBE_SUB32(LTP_pred_Q14, n_LTP_Q14) >> 4, LPC_pred_Q10);
      tmp = ZUBE_SUB32(ZUBE_SUB32(tmp, n_AR_Q10), n_LF_Q10);
      int32_t r_Q10 = ZUBE_SUB32(x_Q10[i], tmp);
      /* A dither of -1 negates the residual and 0 leaves it alone: (300 ^ -1) + 1 is -300. The
         same step after quantisation undoes it. */
      r_Q10 = ZUBE_SUB32(r_Q10 ^ dither, dither);
      r_Q10 = ZUBE_SUB32(r_Q10, offset_Q10);
      /* Limits the residual to 64 steps either way, which keeps the pulses within int8_t. */
      r_Q10 = ZUBE_LIMIT32(r_Q10, -65536, 65536);

      two_choices(ss[d], r_Q10, offset_Q10, Lambda_Q10, dd->RD_Q10);
      /* States are worked out for both choices but held in ss, as it is not yet known which of
         them survives. */
      for (int c = 0; c < 2; c++) {
        sample_state *st = &ss[d][c];
        int32_t exc_Q10 = ZUBE_ADD32(offset_Q10, st->Q_Q10);
        exc_Q10 = ZUBE_SUB32(exc_Q10 ^ dither, dither);
        const int32_t LPC_exc_Q10 = ZUBE_ADD32(exc_Q10, ZUBE_RSHIFT_ROUND(LTP_pred_Q14, 4));
        const int32_t xq_Q10 = ZUBE_ADD32(LPC_exc_Q10, LPC_pred_Q10);
        const int32_t sLF_AR_shp_Q10 = ZUBE_SUB32(xq_Q10, n_AR_Q10);
        st->sLTP_shp_Q10 = ZUBE_SUB32(sLF_AR_shp_Q10, n_LF_Q10);
        st->LF_AR_Q12 = ZUBE_LSHIFT32(sLF_AR_shp_Q10, 2);
        st->xq_Q10 = xq_Q10;
        st->LPC_exc_Q16 = ZUBE_LSHIFT32(LPC_exc_Q10, 6);
      }
    }

    s->smpl_buf_idx = (s->smpl_buf_idx - 1) & DD_MASK;
    /* With a delay of 32 this is the very slot that the new sample will take, so the old value
       must be read before the states are stored below. */
    const int last = (s->smpl_buf_idx + D) & DD_MASK;

    int winner = 0;
    for (int d = 1; d < s->n; d++) {
      if (ss[d][0].RD_Q10 < ss[winner][0].RD_Q10) winner = d;
    }
    /* Candidates that no longer share the winner's decided past expire. */
    const int32_t winner_rand = s->dd[winner].RandState[last];
    /* The penalty goes on both choices, keeping their order, and stays in the running cost, so an
       expired candidate is soon replaced or at least does not win against one that kept the shared
       past. */
    for (int d = 0; d < s->n; d++) {
      if (s->dd[d].RandState[last] != winner_rand) {
        ss[d][0].RD_Q10 = ZUBE_ADD32(ss[d][0].RD_Q10, RD_PENALTY);
        ss[d][1].RD_Q10 = ZUBE_ADD32(ss[d][1].RD_Q10, RD_PENALTY);
      }
    }
    int worst = 0, best_second = 0;
    for (int d = 1; d < s->n; d++) {
      if (ss[d][0].RD_Q10 > ss[worst][0].RD_Q10) worst = d;
      if (ss[d][1].RD_Q10 < ss[best_second][1].RD_Q10) best_second = d;
    }
    /* The best second choice takes the place of the worst first choice. The winner cannot be
       overwritten: its first choice is the cheapest of all, so no second choice is below it. For
       the same reason source and target differ, and a single candidate never gets here. */
    if (ss[best_second][1].RD_Q10 < ss[worst][0].RD_Q10) {
      copy_candidate(&s->dd[worst], &s->dd[best_second], i);
      ss[worst][0] = ss[best_second][1];
    }

    const del_dec_state *w = &s->dd[winner];
    /* The first D samples after a start or a flush have nothing pending behind them. Later
       sub-frames always do, since the delay is at most one sub-frame. */
    if (subfr > 0 || i >= D) {
      q[pos + i - D] = (int8_t)(w->Q_Q10[last] >> 10);
      xq[pos + i - D] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SMULWW(w->Xq_Q10[last], s->delayedGain_Q16[last]), 10));
      NSQ->sLTP_shp_Q10[NSQ->sLTP_shp_buf_idx - D] = w->Shape_Q10[last];
      ltp->sLTP_Q16[NSQ->sLTP_buf_idx - D] = w->Pred_Q16[last];
    }
    NSQ->sLTP_shp_buf_idx++;
    NSQ->sLTP_buf_idx++;

    const int b = s->smpl_buf_idx;
    for (int d = 0; d < s->n; d++) {
      del_dec_state *dd = &s->dd[d];
      const sample_state *st = &ss[d][0];
      dd->LF_AR_Q12 = st->LF_AR_Q12;
      dd->sLPC_Q14[ZUBE_NSQ_LPC_BUF + i] = ZUBE_LSHIFT32(st->xq_Q10, 4);
      /* Kept in Q10 as computed, so that the output is the decoder's even
       * where the Q14 state wraps. */
      dd->Xq_Q10[b] = st->xq_Q10;
      dd->Q_Q10[b] = st->Q_Q10;
      dd->Pred_Q16[b] = st->LPC_exc_Q16;
      dd->Shape_Q10[b] = st->sLTP_shp_Q10;
      /* The pulse is added before the seed is recorded, so two choices made from the same seed
         leave different fingerprints. */
      dd->Seed = ZUBE_ADD32(dd->Seed, st->Q_Q10 >> 10);
      dd->RandState[b] = dd->Seed;
      dd->RD_Q10 = st->RD_Q10;
    }
    /* Kept per sample because a pending sample may be written out after the next sub-frame's gain
       has taken over. */
    s->delayedGain_Q16[b] = Gain_Q16;
  }
  /* The last 32 outputs become history for the next sub-frame. The ranges overlap when the
     sub-frame is shorter than 32, hence memmove. */
  for (int d = 0; d < s->n; d++) {
    memmove(s->dd[d].sLPC_Q14, &s->dd[d].sLPC_Q14[length], ZUBE_NSQ_LPC_BUF * sizeof(int32_t));
  }
}

int ZUBE_nsq_decision_delay(const ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl,
                            const ZUBE_nsq_state *NSQ) {
  /* The decision may only lag so far that the long-term prediction and the
   * harmonic shaping still read decided samples. */
  int D = ZUBE_MIN32(ZUBE_NSQ_DECISION_DELAY, psEnc->subfr_length);
  /* A shortest lag of 20 gives at most 17: the newest tap is 18 samples back, and that sample was
     decided one step earlier. The smallest lag accepted by ZUBE_nsq_check, 4, still leaves a delay
     of 1. */
  if (psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED) {
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) D = ZUBE_MIN32(D, psEncCtrl->pitchL[k] - ZUBE_LTP_ORDER / 2 - 1);
  } else if (NSQ->lagPrev > 0) {
    D = ZUBE_MIN32(D, NSQ->lagPrev - ZUBE_LTP_ORDER / 2 - 1);
  }
  return D;
}

int ZUBE_NSQ_del_dec(const ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, ZUBE_nsq_state *NSQ,
                     const int16_t *x, int8_t *q, int LSFInterpFactor_Q2, const int16_t PredCoef_Q12[2][ZUBE_MAX_ORDER],
                     const int16_t *LTPCoef_Q14, const int16_t *AR2_Q13, const int32_t *HarmShapeGain_Q14,
                     const int32_t *Tilt_Q14, const int32_t *LF_shp_Q14, const int32_t *Gains_Q16, int32_t Lambda_Q10,
                     int32_t LTP_scale_Q14) {
  if (ZUBE_nsq_check(psEnc, psEncCtrl, NSQ) != 0) return -1;
  const int nStates = psEnc->nStatesDelayedDecision;
  /* Tested before the frame setup, so a bad count also returns with nothing written. */
  if (nStates < 1 || nStates > ZUBE_MAX_DEL_DEC_STATES) return -1;
  const int fl = psEnc->frame_length, sf = psEnc->subfr_length;
  const int sigtype = psEncCtrl->ind.sigtype;
  ZUBE_nsq_ltp_buffers ltp;
  ZUBE_NSQ_rule rule;
  int lag;
  const int interp_flag = ZUBE_nsq_frame_setup(psEnc, psEncCtrl, NSQ, &ltp, &rule, Lambda_Q10, LSFInterpFactor_Q2, &lag);
  const int32_t offset_Q10 = rule.offset_Q10;
  const int16_t warping_Q16 = (int16_t)psEnc->warping_Q16;

  del_dec_set s;
  /* Zeroed seed rings make all candidates look alike during the first D samples, so none expires
     before a real decision exists. */
  memset(&s, 0, sizeof(s));
  s.n = nStates;
  for (int d = 0; d < nStates; d++) {
    del_dec_state *dd = &s.dd[d];
    /* Candidates start with equal states and costs and differ only in seed: a control seed of 2
       with four candidates gives 2, 3, 0 and 1. */
    dd->Seed = (d + psEncCtrl->ind.Seed) & 3;
    dd->SeedInit = dd->Seed;
    dd->RD_Q10 = 0;
    dd->LF_AR_Q12 = NSQ->sLF_AR_shp_Q12;
    /* Slot 0 is the starting ring position, where the first sample looks for the previous shaped
       value. */
    dd->Shape_Q10[0] = NSQ->sLTP_shp_Q10[fl - 1];
    memcpy(dd->sLPC_Q14, NSQ->sLPC_Q14, ZUBE_NSQ_LPC_BUF * sizeof(int32_t));
    memcpy(dd->sAR2_Q14, NSQ->sAR2_Q14, sizeof(dd->sAR2_Q14));
  }

  s.delay = ZUBE_nsq_decision_delay(psEnc, psEncCtrl, NSQ);

  int16_t *pxq = &NSQ->xq[fl];
  int32_t x_sc_Q10[ZUBE_MAX_SUBFR_LENGTH];
  int subfr = 0;

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    if (sigtype == ZUBE_SIG_TYPE_VOICED && k == 2 && interp_flag) {
      /* The re-whitening of this sub-frame reads the output up to here, so
       * the best candidate decides the pending samples now. */
      const int w = lowest_rd(&s);
      /* The output now follows the best candidate, so the others are penalised to let its branches
         replace them. */
      for (int d = 0; d < nStates; d++) {
        if (d != w) s.dd[d].RD_Q10 = ZUBE_ADD32(s.dd[d].RD_Q10, RD_PENALTY);
      }
      flush_candidate(NSQ, &ltp, &s, w, q, pxq, k * sf, 0);
      /* Restarting the count stops the next D samples from writing flushed positions again, or
         writing over the history that is about to be re-whitened. */
      subfr = 0;
    }
    ZUBE_nsq_subframe sub;
    ZUBE_nsq_subframe_setup(psEnc, psEncCtrl, NSQ, &ltp, NSQ->sLTP_shp_Q10, k, interp_flag, &lag, PredCoef_Q12,
                            LTPCoef_Q14, AR2_Q13, Gains_Q16, LTP_scale_Q14, &sub);
    if (sub.gain_changed) {
      const int32_t adj = sub.gain_adj_Q16;
      ZUBE_nsq_scale(&NSQ->sLF_AR_shp_Q12, 1, adj);
      ZUBE_nsq_scale(NSQ->sAR2_Q14, ZUBE_MAX_SHAPE_LPC_ORDER, adj);
      /* Pending predictions and shaping values are rescaled too, because they enter the shared
         histories only after the gain has changed. */
      for (int d = 0; d < nStates; d++) {
        del_dec_state *dd = &s.dd[d];
        ZUBE_nsq_scale(&dd->LF_AR_Q12, 1, adj);
        ZUBE_nsq_scale(dd->sLPC_Q14, ZUBE_NSQ_LPC_BUF, adj);
        ZUBE_nsq_scale(dd->sAR2_Q14, ZUBE_MAX_SHAPE_LPC_ORDER, adj);
        ZUBE_nsq_scale(dd->Pred_Q16, ZUBE_NSQ_DECISION_DELAY, adj);
        ZUBE_nsq_scale(dd->Shape_Q10, ZUBE_NSQ_DECISION_DELAY, adj);
      }
    }
    for (int i = 0; i < sf; i++) x_sc_Q10[i] = ZUBE_SMULBB(x[k * sf + i], sub.inv_gain_Q16) >> 6;

    quantise_subframe(NSQ, &ltp, &s, sigtype, x_sc_Q10, q, pxq, sub.A_Q12, sub.B_Q14, sub.AR_Q13, lag, HarmShapeGain_Q14[k],
                      Tilt_Q14[k], LF_shp_Q14[k], Gains_Q16[k], Lambda_Q10, offset_Q10, sf, subfr, k * sf,
                      psEnc->predictLPCOrder, psEnc->shapingLPCOrder, warping_Q16);
    subfr++;
  }

  /* The best candidate decides the rest of the frame and becomes the state. */
  const int w = lowest_rd(&s);
  const del_dec_state *dd = &s.dd[w];
  /* Hands back the winner's starting seed, not its running one, because the pulses belong to the
     dither sequence that begins there. */
  psEncCtrl->ind.Seed = dd->SeedInit;
  flush_candidate(NSQ, &ltp, &s, w, q, pxq, fl, 1);
  memcpy(NSQ->sLPC_Q14, dd->sLPC_Q14, ZUBE_NSQ_LPC_BUF * sizeof(int32_t));
  memcpy(NSQ->sAR2_Q14, dd->sAR2_Q14, sizeof(NSQ->sAR2_Q14));
  NSQ->sLF_AR_shp_Q12 = dd->LF_AR_Q12;
  /* Must follow the flush, which still writes the frame's last samples into the upper halves that
     are copied down here. */
  ZUBE_nsq_end_frame(psEnc, psEncCtrl, NSQ, NSQ->sLTP_shp_Q10);
  return 0;
}
