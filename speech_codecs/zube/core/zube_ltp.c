/* Long-term prediction analysis and quantisation, prediction filters of a
 * frame and the final excitation gains. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_ltp.h"
#include "speech_codecs/zube/core/zube_nlsf_quant.h"
#include "speech_codecs/zube/core/zube_tables.h"
#include "speech_codecs/zube/core/zube_trained_tables.h"

/* Fits, smooths and quantises five long-term prediction taps per sub-frame, and turns gains and
   residual energies into the final excitation gains. ZUBE_find_pred_coefs_FIX drives the first
   part: it derives weights from the gains, runs the long-term steps for voiced frames or plain
   scaling for others, then hands the scaled signal to the short-term analysis.
   ZUBE_process_gains_FIX must follow, as it reads the residual energies and coding gain stored in
   the encoder control. The encoder state carries the previous NLSFs, gain index and coding gain
   history across frames. */
#define LTP_MAT 25                /* 5 x 5 */
#define LTP_CORRS_HEAD_ROOM 2     /* bits kept free in the correlations */
#define LTP_DAMPING_Q16 218       /* 0.01 / 3: the least-squares regularisation */
#define LTP_SMOOTHING_Q26 6710887 /* 0.1: pull of the taps toward a common sum */
/* With 363 the weight is (363 * 363 >> 16) >> 1 = 1; with 362 it would be 0. */
#define INV_GAIN_FLOOR_Q14 363    /* keeps every sub-frame's weight at least 1 */

/* Indexed by a loss estimate. Entries must not increase, as each is used with its successor as an
   upper and lower threshold. */
const int32_t ZUBE_LTPScaleThresholds_Q15[ZUBE_LTP_N_SCALE_THRESHOLDS] = {31129, 26214, 16384, 13107, 9830, 6554,
                                                                           4915,  3276,  2621,  2458,  0};

/* Rounds Q16 taps to Q14 and saturates, so a tap of 2.0 (131072) becomes 32767. */
void ZUBE_fit_LTP(const int32_t b_Q16[ZUBE_LTP_ORDER], int16_t b_Q14[ZUBE_LTP_ORDER]) {
  for (int i = 0; i < ZUBE_LTP_ORDER; i++) b_Q14[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(b_Q16[i], 2));
}

/* For each sub-frame, builds the correlations between the residual and its lagged copy, solves the
   regularised normal equations for the taps and measures the energy left. WLTP is then overwritten
   with the weighted matrices for the codebook search. Once all sub-frames are done, their tap sums
   are smoothed together. */
void ZUBE_find_LTP_FIX(int16_t b_Q14[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER],
                       int32_t WLTP[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER * ZUBE_LTP_ORDER], int32_t *LTPredCodGain_Q7,
                       const int16_t *r_first, const int16_t *r_last, const int lag[ZUBE_NB_SUBFR],
                       const int32_t Wght_Q15[ZUBE_NB_SUBFR], int subfr_length, int mem_offset,
                       int corr_rshifts[ZUBE_NB_SUBFR]) {
  int32_t rr[ZUBE_NB_SUBFR], nrg[ZUBE_NB_SUBFR], w[ZUBE_NB_SUBFR];
  int32_t Rr[ZUBE_LTP_ORDER], b_Q16[ZUBE_LTP_ORDER];

  const int16_t *r_ptr = r_first + mem_offset;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    /* The second half of the frame restarts from r_last, which the caller may have taken from
       another residual. */
    if (k == ZUBE_NB_SUBFR / 2) r_ptr = r_last + mem_offset;
    /* Reading starts lag + 2 samples before the sub-frame, so that much history must exist in the
       residual buffer. */
    const int16_t *lag_ptr = r_ptr - (lag[k] + ZUBE_LTP_ORDER / 2);
    int32_t *W = &WLTP[k * LTP_MAT];
    int16_t *b = &b_Q14[k * ZUBE_LTP_ORDER];

    int rr_shifts;
    ZUBE_sum_sqr_shift(&rr[k], &rr_shifts, r_ptr, subfr_length);
    const int lz = ZUBE_CLZ32(rr[k]);
    if (lz < LTP_CORRS_HEAD_ROOM) {
      rr[k] = ZUBE_RSHIFT_ROUND(rr[k], LTP_CORRS_HEAD_ROOM - lz);
      rr_shifts += LTP_CORRS_HEAD_ROOM - lz;
    }
    corr_rshifts[k] = rr_shifts;
    /* The energy's shift goes in as a starting value and the matrix's shift comes out. The vector
       is then built with that final shift, so both sides of the equations share one scale. */
    ZUBE_corrMatrix_FIX(lag_ptr, subfr_length, ZUBE_LTP_ORDER, LTP_CORRS_HEAD_ROOM, W, &corr_rshifts[k]);
    ZUBE_corrVector_FIX(lag_ptr, r_ptr, subfr_length, ZUBE_LTP_ORDER, Rr, corr_rshifts[k]);
    /* The matrix may have needed a larger shift than the energy. */
    if (corr_rshifts[k] > rr_shifts) rr[k] >>= ZUBE_MIN32(corr_rshifts[k] - rr_shifts, 31);

    /* Starting at 1 keeps the term nonzero for a silent sub-frame. With all three energies at
       300000 it becomes 1 + 3 * 997 = 2992. */
    int32_t regu = 1;
    regu = ZUBE_SMLAWB(regu, rr[k], LTP_DAMPING_Q16);
    regu = ZUBE_SMLAWB(regu, W[0], LTP_DAMPING_Q16);
    regu = ZUBE_SMLAWB(regu, W[LTP_MAT - 1], LTP_DAMPING_Q16);
    ZUBE_regularize_correlations_FIX(W, &rr[k], regu, ZUBE_LTP_ORDER);

    ZUBE_solve_LDL_FIX(W, ZUBE_LTP_ORDER, Rr, b_Q16);
    ZUBE_fit_LTP(b_Q16, b);
    /* Uses the rounded Q14 taps, and must run before W is weighted below, since it needs the
       correlations in their own scale. */
    nrg[k] = ZUBE_residual_energy16_covar_FIX(b, W, Rr, rr[k], ZUBE_LTP_ORDER, 14);

    /* Weight the matrix by the sub-frame's weight over its residual energy,
     * so the codebook search sees every sub-frame's error in one scale. */
    const int extra = ZUBE_MIN32(corr_rshifts[k], LTP_CORRS_HEAD_ROOM);
    int32_t den = ZUBE_LSHIFT_SAT32(ZUBE_SMULWB(nrg[k], Wght_Q15[k]), 1 + extra);
    /* Adds about 0.01 per sample. For 100 samples this truncates to 0, so a zero residual energy
       would still divide by zero without the floor of 1 that follows. */
    den = ZUBE_ADD32(den, ZUBE_SMULWB(subfr_length, 655) >> ZUBE_MIN32(corr_rshifts[k] - extra, 31));
    den = ZUBE_MAX32(den, 1);
    int32_t t = ZUBE_LSHIFT32(Wght_Q15[k], 16) / den;
    t >>= ZUBE_MIN32(5 + corr_rshifts[k] - extra, 31); /* Q26 */
    int32_t Wmax = W[0];
    for (int i = 1; i < LTP_MAT; i++) Wmax = ZUBE_MAX32(Wmax, W[i]);
    /* Three bits stay free for the codebook search's quadratic form. */
    const int lshift = ZUBE_CLZ32(Wmax) - 1 - 3;
    /* Caps the weight so that scaled entries stay within 28 bits: for Wmax = 2^20, lshift is 7, t
       is at most 2^15 and the scaled maximum is 2^27. The test avoids a shift into the sign bit;
       entries that small need no cap. */
    if (26 - 18 + lshift < 31) t = ZUBE_MIN32(t, ZUBE_LSHIFT32(1, 26 - 18 + lshift));
    ZUBE_scale_vector32_Q26_lshift_18(W, t, LTP_MAT);
    /* The middle diagonal element, the weight of the centre tap, stands for the whole sub-frame in
       the smoothing. */
    w[k] = W[LTP_MAT / 2];

    r_ptr += subfr_length;
  }

  /* Sub-frames may carry different shifts; sums across them use the largest. */
  int maxRshifts = 0;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) maxRshifts = ZUBE_MAX32(maxRshifts, corr_rshifts[k]);

  if (LTPredCodGain_Q7 != NULL) {
    int32_t lpc_res = 0, ltp_res = 0;
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
      /* A sub-frame with a smaller shift is moved down by the difference. The extra bit, with the
         1 added before it, halves the term with rounding. */
      const int s = ZUBE_MIN32(1 + maxRshifts - corr_rshifts[k], 31);
      lpc_res = ZUBE_ADD32(lpc_res, ZUBE_ADD32(ZUBE_SMULWB(rr[k], Wght_Q15[k]), 1) >> s);
      ltp_res = ZUBE_ADD32(ltp_res, ZUBE_ADD32(ZUBE_SMULWB(nrg[k], Wght_Q15[k]), 1) >> s);
    }
    ltp_res = ZUBE_MAX32(ltp_res, 1);
    /* Three times log2 of the energy ratio approximates decibels: a ratio of 4 gives 262144 in
       Q16, a log of 2304, and 3 * (2304 - 2048) = 768, which is 6 dB in Q7. */
    const int32_t div_Q16 = SKP_DIV32_varQ(lpc_res, ltp_res, 16);
    *LTPredCodGain_Q7 = 3 * (ZUBE_lin2log(div_Q16) - (16 << 7));
  }

  /* Smoothing: pull each sub-frame's tap sum toward the weighted mean. */
  int32_t d_Q14[ZUBE_NB_SUBFR];
  int32_t max_abs_d = 0, max_w_bits = 0;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    d_Q14[k] = 0;
    for (int i = 0; i < ZUBE_LTP_ORDER; i++) d_Q14[k] += b_Q14[k * ZUBE_LTP_ORDER + i];
    max_abs_d = ZUBE_MAX32(max_abs_d, ZUBE_ABS32(d_Q14[k]));
    max_w_bits = ZUBE_MAX32(max_w_bits, 32 - ZUBE_CLZ32(w[k]) + corr_rshifts[k] - maxRshifts);
  }
  /* Bits w * d needs in the worst case, less what the accumulator holds
   * (sign bit and two bits for the sum kept free). */
  const int extra = ZUBE_MAX32(max_w_bits + 32 - ZUBE_CLZ32(max_abs_d) - 14 - (32 - 1 - 2 + maxRshifts), 0);
  const int R = maxRshifts + extra;
  /* The added 1 keeps the total weight above zero even when every w[k] shifts down to nothing. */
  int32_t tw = (262 >> ZUBE_MIN32(R, 31)) + 1; /* 1e-3 in Q(18 - R) */
  int32_t wd = 0;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    const int32_t wk = w[k] >> ZUBE_MIN32(R - corr_rshifts[k], 31);
    tw = ZUBE_ADD32(tw, wk);
    /* The Q14 multiply drops 16 bits, so the shift by 2 restores the scale: wk = 1000 with a tap
       sum of 16384 adds 1000. */
    wd = ZUBE_ADD32(wd, ZUBE_LSHIFT32(ZUBE_SMULWW(wk, d_Q14[k]), 2));
  }
  const int32_t m_Q12 = SKP_DIV32_varQ(wd, tw, 12);

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    int16_t *b = &b_Q14[k * ZUBE_LTP_ORDER];
    int32_t w_Q16;
    /* w[k] is in Q(18 - shift); both branches bring it to Q16, the left shift with saturation. */
    if (corr_rshifts[k] >= 2) {
      w_Q16 = ZUBE_LSHIFT_SAT32(w[k], corr_rshifts[k] - 2);
    } else {
      w_Q16 = w[k] >> (2 - corr_rshifts[k]);
    }
    int32_t den = ZUBE_ADD32(LTP_SMOOTHING_Q26 >> 10, w_Q16);
    if (den == 0) den = 1; /* unreachable for the non-negative weights the matrices give */
    /* The pull weakens as the weight grows. With w_Q16 = 0 the factor is 6710887 / 6553 = 1024,
       the full distance to the mean; with w_Q16 = 65536 it is 93, or about 0.09. */
    const int32_t g_Q26 =
        ZUBE_MUL32(LTP_SMOOTHING_Q26 / den, ZUBE_LSHIFT_SAT32(ZUBE_SUB_SAT32(m_Q12, d_Q14[k] >> 2), 4));
    int32_t delta_b[ZUBE_LTP_ORDER];
    int32_t sum = 0;
    for (int i = 0; i < ZUBE_LTP_ORDER; i++) {
      /* The correction is shared in proportion to these values. The floor lets small and negative
         taps take part and keeps sum at 8190 or more, so the division below is defined. */
      delta_b[i] = ZUBE_MAX32(b[i], 1638); /* 0.1 in Q14 */
      sum += delta_b[i];
    }
    const int32_t step = g_Q26 / sum;
    for (int i = 0; i < ZUBE_LTP_ORDER; i++) {
      const int32_t v = ZUBE_ADD32(b[i], ZUBE_SMULWB(ZUBE_LSHIFT_SAT32(step, 4), delta_b[i]));
      /* Limits each tap to about -0.98 to 1.71 before the narrowing cast. */
      b[i] = (int16_t)ZUBE_LIMIT32(v, -16000, 28000);
    }
  }
}

/* Exhaustive search for the codeword with the lowest rate plus weighted squared error, all in Q14.
   On a tie the lower index wins. Only the diagonal and upper triangle of W_Q18 are read. */
void ZUBE_VQ_WMat_EC_FIX(int *ind, int32_t *rate_dist_Q14, const int16_t *in_Q14, const int32_t *W_Q18,
                         const int16_t *cb_Q14, const int16_t *cl_Q6, int mu_Q8, int L) {
  int16_t diff[ZUBE_LTP_ORDER];
  *rate_dist_Q14 = INT32_MAX;
  *ind = 0;
  for (int k = 0; k < L; k++) {
    const int16_t *cw = &cb_Q14[k * ZUBE_LTP_ORDER];
    for (int i = 0; i < ZUBE_LTP_ORDER; i++) diff[i] = (int16_t)(in_Q14[i] - cw[i]);
    /* Q8 times Q6 gives the rate in Q14. The error matches: a diagonal weight of 262144 (1.0) and
       a difference of 8192 (0.5) add 4096, which is 0.25. */
    int32_t sum1 = ZUBE_SMULBB(mu_Q8, cl_Q6[k]);
    /* The upper triangle, doubled, plus the diagonal: the full quadratic form
     * of the symmetric matrix with half the products. */
    for (int r = 0; r < ZUBE_LTP_ORDER; r++) {
      const int32_t *row = &W_Q18[r * ZUBE_LTP_ORDER];
      int32_t sum2 = 0;
      for (int c = r + 1; c < ZUBE_LTP_ORDER; c++) sum2 = ZUBE_SMLAWB(sum2, row[c], diff[c]);
      sum2 = ZUBE_LSHIFT32(sum2, 1);
      sum2 = ZUBE_SMLAWB(sum2, row[r], diff[r]);
      sum1 = ZUBE_SMLAWB(sum1, sum2, diff[r]);
    }
    if (sum1 < *rate_dist_Q14) {
      *rate_dist_Q14 = sum1;
      *ind = k;
    }
  }
}

/* The sum of two rate-distortion values, INT32_MAX when it leaves 32 bits. */
static int32_t add_rd(int32_t a, int32_t b) {
  /* Leaving the range on either side makes the codebook as costly as possible, so a wrapped sum
     cannot win. */
  const int64_t s = (int64_t)a + b;
  return (s > INT32_MAX || s < INT32_MIN) ? INT32_MAX : (int32_t)s;
}

/* Picks one of three codebooks for the whole frame and a codeword in it for each sub-frame, then
   overwrites B_Q14 with the chosen codewords. */
void ZUBE_quant_LTP_gains_FIX(int16_t B_Q14[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER], int cbk_index[ZUBE_NB_SUBFR],
                              int *periodicity_index, const int32_t W_Q18[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER * ZUBE_LTP_ORDER],
                              int mu_Q8, int lowComplexity) {
  int32_t min_rate_dist = INT32_MAX;
  int temp_idx[ZUBE_NB_SUBFR];
  *periodicity_index = 0;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) cbk_index[k] = 0;
  for (int c = 0; c < 3; c++) {
    const int16_t *cbk = ZUBE_LTP_vq_ptrs_Q14[c];
    const int16_t *cl = ZUBE_LTP_gain_BITS_Q6_ptrs[c];
    const int size = ZUBE_LTP_vq_sizes[c];
    int32_t rate_dist = 0;
    for (int j = 0; j < ZUBE_NB_SUBFR; j++) {
      int32_t rd_subfr;
      ZUBE_VQ_WMat_EC_FIX(&temp_idx[j], &rd_subfr, &B_Q14[j * ZUBE_LTP_ORDER], &W_Q18[j * LTP_MAT], cbk, cl, mu_Q8,
                          size);
      rate_dist = add_rd(rate_dist, rd_subfr);
    }
    /* Staying one below the starting minimum makes the first codebook win at least once, so
       cbk_index always comes from a real search. */
    rate_dist = ZUBE_MIN32(INT32_MAX - 1, rate_dist);
    if (rate_dist < min_rate_dist) {
      min_rate_dist = rate_dist;
      memcpy(cbk_index, temp_idx, sizeof(temp_idx));
      *periodicity_index = c;
    }
    /* In low complexity mode the first codebook under the limit ends the search, so the order of
       the codebooks matters. */
    if (lowComplexity && rate_dist < ZUBE_LTP_GAIN_MIDDLE_AVG_RD_Q14) break;
  }
  /* Reloads the winning codebook, as the loop may have ended on another one. */
  const int16_t *cbk = ZUBE_LTP_vq_ptrs_Q14[*periodicity_index];
  for (int j = 0; j < ZUBE_NB_SUBFR; j++) {
    memcpy(&B_Q14[j * ZUBE_LTP_ORDER], &cbk[cbk_index[j] * ZUBE_LTP_ORDER], ZUBE_LTP_ORDER * sizeof(int16_t));
  }
}

/* Chooses how strongly the decoder scales down its long-term state: higher coding gain and higher
   expected loss both raise the index. The history is updated on every call, even where the index
   stays 0. */
void ZUBE_LTP_scale_ctrl_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl) {
  ZUBE_LTP_scale_state *st = &psEnc->sLTPscale;
  /* A high-passed coding gain: sudden rises of the gain count most, as the
   * decoder's LTP state then depends most on the previous frames. */
  st->HPLTPredCodGain_Q7 = ZUBE_ADD32(ZUBE_MAX32(ZUBE_SUB32(psEncCtrl->LTPredCodGain_Q7, st->prevLTPredCodGain_Q7), 0),
                                      ZUBE_RSHIFT_ROUND(st->HPLTPredCodGain_Q7, 1));
  /* Must follow the difference above, which needs the previous frame's value. */
  st->prevLTPredCodGain_Q7 = psEncCtrl->LTPredCodGain_Q7;

  const int32_t g_Q5 =
      ZUBE_RSHIFT_ROUND(ZUBE_ADD32(psEncCtrl->LTPredCodGain_Q7 >> 1, st->HPLTPredCodGain_Q7 >> 1), 3);
  /* Example with empty history: a gain of 640 (5 dB) gives g_Q5 = 80 and a limit of 12592. If the
     gain holds, the next call has a halved history of 320, g_Q5 = 60 and a limit of 8200. */
  const int32_t limit_Q15 = ZUBE_sigm_Q15(g_Q5 - (3 << 5));

  int idx = 0;
  /* Only the first frame of a packet: a lost packet takes all its frames,
   * and later frames lean on the earlier ones of the same packet. */
  if (psEnc->nFramesInPayloadBuf == 0) {
    const int frames_per_packet = psEnc->PacketSize_ms / 20;
    /* 3 percent loss and two frames per packet give index 4, with thresholds 9830 and 6554. A
       limit of 12592 then selects 2, and 8200 selects 1. */
    int round_loss = psEnc->PacketLoss_perc + frames_per_packet - 1;
    round_loss = ZUBE_LIMIT32(round_loss, 0, ZUBE_LTP_N_SCALE_THRESHOLDS - 1);
    const int32_t thr1 = ZUBE_LTPScaleThresholds_Q15[round_loss];
    const int32_t thr2 = ZUBE_LTPScaleThresholds_Q15[ZUBE_MIN32(round_loss + 1, ZUBE_LTP_N_SCALE_THRESHOLDS - 1)];
    if (limit_Q15 > thr1) {
      idx = 2;
    } else if (limit_Q15 > thr2) {
      idx = 1;
    }
  }
  psEncCtrl->ind.LTP_scaleIndex = idx;
  psEncCtrl->LTP_scale_Q14 = ZUBE_LTPScales_table_Q14[idx];
}

/* Subtracts the long-term prediction and scales the rest by the inverse gain. The output is one
   block of pre_length + subfr_length samples per sub-frame. Blocks overlap in the input, so each
   has its filter history in its own scale. */
void ZUBE_LTP_analysis_filter_FIX(int16_t *LTP_res, const int16_t *x,
                                  const int16_t LTPCoef_Q14[ZUBE_LTP_ORDER * ZUBE_NB_SUBFR],
                                  const int pitchL[ZUBE_NB_SUBFR], const int32_t invGains_Q16[ZUBE_NB_SUBFR],
                                  int subfr_length, int pre_length) {
  const int16_t *x_ptr = x;
  int16_t *out = LTP_res;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    const int16_t *b = &LTPCoef_Q14[k * ZUBE_LTP_ORDER];
    const int16_t *x_lag = x_ptr - pitchL[k];
    for (int i = 0; i < subfr_length + pre_length; i++) {
      int32_t est = 0;
      for (int j = 0; j < ZUBE_LTP_ORDER; j++) {
        /* The taps span lag - 2 to lag + 2 samples back, so x needs history of at least the lag
           plus 2. */
        est = ZUBE_ADD32(est, ZUBE_SMULBB(x_lag[i + ZUBE_LTP_ORDER / 2 - j], b[j]));
      }
      const int16_t res = ZUBE_SAT16(x_ptr[i] - ZUBE_RSHIFT_ROUND(est, 14));
      out[i] = (int16_t)ZUBE_SMULWB(invGains_Q16[k], res);
    }
    out += subfr_length + pre_length;
    x_ptr += subfr_length;
  }
}

/* Fills the prediction part of the encoder control for one frame. Taps are quantised before the
   signal is filtered, so the short-term analysis sees the residual the coded taps really leave. */
void ZUBE_find_pred_coefs_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, const int16_t *res_pitch) {
  const int order = psEnc->predictLPCOrder;
  const int subfr = psEnc->subfr_length;
  int32_t invGains_Q16[ZUBE_NB_SUBFR], local_gains[ZUBE_NB_SUBFR], Wght_Q15[ZUBE_NB_SUBFR];
  int16_t LPC_in_pre[ZUBE_NB_SUBFR * (ZUBE_MAX_SUBFR_LENGTH + ZUBE_MAX_ORDER)];
  int32_t NLSF_Q15[ZUBE_MAX_ORDER];

  /* Weights of the least squares from the gains, normalised to the
   * smallest, with two bits of headroom in the 16-bit inverse. */
  int32_t min_gain_Q16 = INT32_MAX >> 6;
  for (int i = 0; i < ZUBE_NB_SUBFR; i++) min_gain_Q16 = ZUBE_MIN32(min_gain_Q16, psEncCtrl->Gains_Q16[i]);
  for (int i = 0; i < ZUBE_NB_SUBFR; i++) {
    /* The noise-shape analysis never gives a gain below 1; a zero one must
     * still not divide by zero. */
    const int32_t gain = ZUBE_MAX32(psEncCtrl->Gains_Q16[i], 1);
    /* The sub-frame with the smallest gain gets about 16384. That value fits the signed 16-bit
       operand of the squaring below, where 65536 would not, and yields a weight of 4096 >> 1 =
       2048. */
    invGains_Q16[i] = ZUBE_MAX32(SKP_DIV32_varQ(min_gain_Q16, gain, 16 - 2), INV_GAIN_FLOOR_Q14);
    Wght_Q15[i] = ZUBE_SMULWB(invGains_Q16[i], invGains_Q16[i]) >> 1;
    /* Undoes the signal scaling when energies are measured: 4 for an inverse gain of 16384, at
       most 180 at the floor. */
    local_gains[i] = (1 << 16) / invGains_Q16[i];
  }

  if (psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED) {
    int32_t WLTP[ZUBE_NB_SUBFR * LTP_MAT];
    int corr_rshifts[ZUBE_NB_SUBFR];
    ZUBE_find_LTP_FIX(psEncCtrl->LTPCoef_Q14, WLTP, &psEncCtrl->LTPredCodGain_Q7, res_pitch,
                      res_pitch + (psEnc->frame_length >> 1), psEncCtrl->pitchL, Wght_Q15, subfr, psEnc->frame_length,
                      corr_rshifts);
    ZUBE_quant_LTP_gains_FIX(psEncCtrl->LTPCoef_Q14, psEncCtrl->ind.LTPIndex, &psEncCtrl->ind.PERIndex, WLTP,
                             psEnc->mu_LTP_Q8, psEnc->LTPQuantLowComplexity);
    ZUBE_LTP_scale_ctrl_FIX(psEnc, psEncCtrl);
    ZUBE_LTP_analysis_filter_FIX(LPC_in_pre, psEnc->x_buf + psEnc->frame_length - order, psEncCtrl->LTPCoef_Q14,
                                 psEncCtrl->pitchL, invGains_Q16, subfr, order);
  } else {
    /* Starts order samples before the frame and builds the same block layout as the voiced branch,
       so the analysis below treats both alike. */
    const int16_t *x_ptr = psEnc->x_buf + psEnc->frame_length - order;
    int16_t *out = LPC_in_pre;
    for (int i = 0; i < ZUBE_NB_SUBFR; i++) {
      ZUBE_scale_copy_vector16(out, x_ptr, invGains_Q16[i], subfr + order);
      out += subfr + order;
      x_ptr += subfr;
    }
    /* Clears the taps and gain, so values from an earlier voiced frame do not linger in the
       control. */
    memset(psEncCtrl->LTPCoef_Q14, 0, sizeof(psEncCtrl->LTPCoef_Q14));
    psEncCtrl->LTPredCodGain_Q7 = 0;
  }

  /* Interpolation is off in the first frame after a reset, when no previous frame's NLSFs exist to
     interpolate from. */
  ZUBE_find_LPC_FIX(NLSF_Q15, &psEncCtrl->ind.NLSFInterpCoef_Q2, psEnc->prev_NLSFq_Q15,
                    psEnc->useInterpolatedNLSFs && !psEnc->first_frame_after_reset, order, LPC_in_pre, subfr + order);
  ZUBE_process_NLSFs_FIX(psEnc, psEncCtrl, NLSF_Q15);

  ZUBE_residual_energy_FIX(psEncCtrl->ResNrg, psEncCtrl->ResNrgQ, LPC_in_pre,
                           (const int16_t(*)[ZUBE_MAX_ORDER])psEncCtrl->PredCoef_Q12, local_gains, subfr, order);
  /* Must come last: the analysis above still reads the previous frame's NLSFs. */
  memcpy(psEnc->prev_NLSFq_Q15, NLSF_Q15, sizeof(psEnc->prev_NLSFq_Q15));
}

/* Combines each gain with the residual energy as a root of summed squares, quantises the gains,
   and derives the quantisation offset type and the rate-distortion weight. */
void ZUBE_process_gains_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl) {
  const int voiced = psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED;

  /* A strong long-term prediction needs less excitation: lower the gains by
   * up to a half as the coding gain rises past 12 dB. */
  if (voiced) {
    /* The Q15 sigmoid is reread as Q16, which halves it. At 12 dB it is 16384, so gains drop by a
       quarter; at 24 dB it is 31213 and they drop by about 48 percent. */
    const int32_t s_Q16 = (int16_t)-ZUBE_sigm_Q15(ZUBE_RSHIFT_ROUND(psEncCtrl->LTPredCodGain_Q7 - (12 << 7), 4));
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
      psEncCtrl->Gains_Q16[k] = ZUBE_SMLAWB(psEncCtrl->Gains_Q16[k], psEncCtrl->Gains_Q16[k], s_Q16);
    }
  }

  /* Largest squared quantisation step per sample: 2^(0.33 (70 dB - SNR)). */
  const int32_t log_Q7 = ZUBE_MIN32(ZUBE_SMULWB(ZUBE_SUB32(70 << 7, psEncCtrl->current_SNR_dB_Q7), 21627), 3967);
  /* At 20 dB SNR log_Q7 is 2112 and its power of two 92672, about 1.41 in Q16, which is then
     spread over the samples. */
  const int32_t InvMaxSqrVal_Q16 = ZUBE_log2lin(log_Q7) / psEnc->subfr_length;

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    /* The residual's share, in the gain's squared scale. */
    int32_t part = ZUBE_SMULWW(psEncCtrl->ResNrg[k], InvMaxSqrVal_Q16);
    /* ResNrg carries its own Q per sub-frame. A positive one is shifted out with rounding; a
       negative one means shifting up, so q = -3 turns 1000 into 8000. */
    const int q = psEncCtrl->ResNrgQ[k];
    if (q > 0) {
      part = q < 32 ? ZUBE_RSHIFT_ROUND(part, q) : 0;
    } else if (q < 0) {
      const int s = -q;
      if (s >= 31) {
        part = part > 0 ? INT32_MAX : (part == 0 ? 0 : part);
      } else if (part > (INT32_MAX >> s)) {
        part = INT32_MAX;
      } else {
        part = ZUBE_LSHIFT32(part, s);
      }
    }
    const int32_t gain = psEncCtrl->Gains_Q16[k];
    int32_t g2 = ZUBE_ADD32(part, ZUBE_SMMUL(gain, gain));
    if (g2 < 0) g2 = INT32_MAX; /* both terms are non-negative: a sign means overflow */
    if (g2 < 32767) {
      /* Small gain: redo the sum with 16 more bits before the root. */
      g2 = ZUBE_SMLAWW(ZUBE_LSHIFT32(part, 16), gain, gain);
      psEncCtrl->Gains_Q16[k] = ZUBE_LSHIFT32(ZUBE_SQRT_APPROX(g2), 8);
    } else {
      /* The root has no fraction bits in this branch, and the saturation catches roots of 32768
         and above. */
      psEncCtrl->Gains_Q16[k] = ZUBE_LSHIFT_SAT32(ZUBE_SQRT_APPROX(g2), 16);
    }
  }

  ZUBE_gains_quant(psEncCtrl->ind.GainsIndices, psEncCtrl->Gains_Q16, &psEnc->LastGainIndex,
                   psEnc->nFramesInPayloadBuf);

  if (voiced) {
    /* Type 0 needs coding gain plus tilt above 1 dB in Q7: a gain of 100 and a tilt of 8192 give
       132, over 128. Other signal types keep the value already set. This must precede the offset
       lookup below. */
    psEncCtrl->ind.QuantOffsetType =
        (psEncCtrl->LTPredCodGain_Q7 + (psEncCtrl->input_tilt_Q15 >> 8) > (1 << 7)) ? 0 : 1;
  }

  const int32_t offset_Q10 =
      ZUBE_Quantization_Offsets_Q10[psEncCtrl->ind.sigtype & 1][psEncCtrl->ind.QuantOffsetType & 1];
  /* Starts at about 1.2 in Q10. More delayed-decision states, speech activity and quality lower
     it; a larger quantisation offset raises it. Full activity (256) takes off about 0.3. */
  int32_t lambda = 1229 - 50 * psEnc->nStatesDelayedDecision;
  lambda = ZUBE_SMLAWB(lambda, -78642, psEnc->speech_activity_Q8);
  lambda = ZUBE_SMLAWB(lambda, -818, psEncCtrl->input_quality_Q14);
  lambda = ZUBE_SMLAWB(lambda, -409, psEncCtrl->coding_quality_Q14);
  /* 98304 is 1.5 in Q16 and exceeds 16 bits, so it must be the 32-bit operand, with the offset as
     the 16-bit one. */
  lambda = ZUBE_SMLAWB(lambda, 98304, offset_Q10);
  psEncCtrl->Lambda_Q10 = lambda;
}
