/* Noise-shape analysis: how many bits a frame deserves and the filters that
 * hide the quantisation noise under its spectrum; and the prefilter that
 * applies the analysis side of that shaping to the input. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"

/* 5 ms plus twice a 5 ms look-ahead at 24 kHz. */
#define ZUBE_MAX_SHAPE_WIN 360
/* Largest shaping coefficient the quantisers accept, 3.999 in Q24. */
#define ZUBE_SHAPE_COEF_LIMIT_Q24 67092087
#define ZUBE_SHAPE_LIMIT_ITERATIONS 10
#define ZUBE_LTP_SHAPE_MASK 511

/* Gain of a 32-bit product, saturated where the wrapped result went
 * negative. */
static int32_t positive_or_max(int32_t v) { return v < 0 ? INT32_MAX : v; }

/* Turns both coefficient sets of a warped filter into the monic form the
 * quantisers run, normalised by the gains returned. */
static void to_monic(int32_t *c2, int32_t *c1, int32_t *g2, int32_t *g1, int32_t lambda_Q16, int order) {
  for (int i = order - 1; i > 0; i--) {
    c2[i - 1] = ZUBE_SMLAWB(c2[i - 1], c2[i], -lambda_Q16);
    c1[i - 1] = ZUBE_SMLAWB(c1[i - 1], c1[i], -lambda_Q16);
  }
  const int32_t nom_Q16 = ZUBE_SMLAWB(65536, -lambda_Q16, lambda_Q16);
  *g2 = SKP_DIV32_varQ(nom_Q16, ZUBE_SMLAWB(1 << 24, c2[0], lambda_Q16), 24);
  *g1 = SKP_DIV32_varQ(nom_Q16, ZUBE_SMLAWB(1 << 24, c1[0], lambda_Q16), 24);
  for (int i = 0; i < order; i++) {
    c2[i] = ZUBE_SMULWW(*g2, c2[i]);
    c1[i] = ZUBE_SMULWW(*g1, c1[i]);
  }
}

/* Undoes to_monic with the gains it returned. */
static void from_monic(int32_t *c2, int32_t *c1, int32_t g2, int32_t g1, int32_t lambda_Q16, int order) {
  for (int i = 1; i < order; i++) {
    c2[i - 1] = ZUBE_SMLAWB(c2[i - 1], c2[i], lambda_Q16);
    c1[i - 1] = ZUBE_SMLAWB(c1[i - 1], c1[i], lambda_Q16);
  }
  const int32_t inv2 = SKP_INVERSE32_varQ(g2, 32), inv1 = SKP_INVERSE32_varQ(g1, 32);
  for (int i = 0; i < order; i++) {
    c2[i] = ZUBE_SMULWW(inv2, c2[i]);
    c1[i] = ZUBE_SMULWW(inv1, c1[i]);
  }
}

/* Brings both sets into the monic warped form and expands their bandwidth
 * until no coefficient exceeds what the quantisers' 16-bit taps can hold. */
static void limit_warped_coefs(int32_t *c2, int32_t *c1, int32_t lambda_Q16, int order) {
  int32_t g2, g1;
  to_monic(c2, c1, &g2, &g1, lambda_Q16, order);
  for (int iter = 0; iter < ZUBE_SHAPE_LIMIT_ITERATIONS; iter++) {
    int32_t maxabs = -1;
    int ind = 0;
    for (int i = 0; i < order; i++) {
      const int32_t v = ZUBE_MAX32(ZUBE_ABS32(c2[i]), ZUBE_ABS32(c1[i]));
      if (v > maxabs) {
        maxabs = v;
        ind = i;
      }
    }
    if (maxabs <= ZUBE_SHAPE_COEF_LIMIT_Q24) return;
    from_monic(c2, c1, g2, g1, lambda_Q16, order);
    /* The divisor is kept in 32 bits by saturation: past 8.0 in Q24 the
     * product with the index would otherwise wrap. */
    const int32_t den = ZUBE_SAT32_64((int64_t)maxabs * (ind + 1));
    const int32_t chirp_Q16 =
        64881 - SKP_DIV32_varQ(ZUBE_SMULWB(maxabs - ZUBE_SHAPE_COEF_LIMIT_Q24, 819 + 102 * iter), den, 22);
    ZUBE_bwexpander_32(c2, order, chirp_Q16);
    ZUBE_bwexpander_32(c1, order, chirp_Q16);
    to_monic(c2, c1, &g2, &g1, lambda_Q16, order);
  }
}

void ZUBE_noise_shape_analysis_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl,
                                   const int16_t *pitch_res, const int16_t *x) {
  ZUBE_shape_state *psShapeSt = &psEnc->sShape;
  const int fs_kHz = psEnc->fs_kHz;
  const int order = psEnc->shapingLPCOrder;
  const int la = psEnc->la_shape;
  const int win_length = psEnc->shapeWinLength;
  const int subfr_length = psEnc->subfr_length;
  const int sa_Q8 = psEnc->speech_activity_Q8;
  const int voiced = psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED;

  /* Bit budget: less while the channel holds data, less when the FEC copy
   * needs room during speech. */
  int32_t SNR_Q7 = psEnc->SNR_dB_Q7 - ZUBE_SMULWB(ZUBE_LSHIFT32(psEnc->BufferedInChannel_ms, 7), 3277);
  if (sa_Q8 > 128) SNR_Q7 -= psEnc->inBandFEC_SNR_comp_Q8 >> 1;
  psEncCtrl->current_SNR_dB_Q7 = SNR_Q7;

  psEncCtrl->input_quality_Q14 =
      (psEncCtrl->input_quality_bands_Q15[0] + psEncCtrl->input_quality_bands_Q15[1]) >> 2;
  psEncCtrl->coding_quality_Q14 = ZUBE_sigm_Q15(ZUBE_RSHIFT_ROUND(SNR_Q7 - 2304, 4)) >> 1;
  const int32_t iq_Q14 = psEncCtrl->input_quality_Q14, cq_Q14 = psEncCtrl->coding_quality_Q14;

  /* Up to 4 dB less during low activity, the more so for good input. */
  int32_t b_Q8 = 256 - sa_Q8;
  b_Q8 = ZUBE_SMULBB(b_Q8, b_Q8) >> 8;
  int32_t SNR_adj_Q7 = SNR_Q7 + ZUBE_SMULWB(-16 * b_Q8, ZUBE_SMULWB(16384 + iq_Q14, cq_Q14));

  if (voiced) {
    /* Periodic frames earn up to 2 dB more. */
    SNR_adj_Q7 += psEnc->LTPCorr_Q15 >> 7;
    psEncCtrl->ind.QuantOffsetType = 0;
    psEncCtrl->sparseness_Q8 = 0;
  } else {
    SNR_adj_Q7 += ZUBE_SMULWB(ZUBE_SMLAWB(3072, -104858, SNR_Q7), 16384 - iq_Q14);
    /* Sparseness: how much the energy of 2 ms blocks jumps around. */
    const int nSamples = 2 * fs_kHz;
    int32_t variation_Q7 = 0, log_prev = 0;
    const int16_t *p = pitch_res;
    for (int k = 0; k < 10; k++) {
      int32_t nrg;
      int shift;
      ZUBE_sum_sqr_shift(&nrg, &shift, p, nSamples);
      nrg += nSamples >> shift;
      const int32_t log_nrg = ZUBE_lin2log(nrg);
      if (k > 0) variation_Q7 += ZUBE_ABS32(log_nrg - log_prev);
      log_prev = log_nrg;
      p += nSamples;
    }
    psEncCtrl->sparseness_Q8 = ZUBE_sigm_Q15(ZUBE_SMULWB(variation_Q7 - 640, 6554)) >> 7;
    psEncCtrl->ind.QuantOffsetType = psEncCtrl->sparseness_Q8 > 192 ? 0 : 1;
    SNR_adj_Q7 += psEncCtrl->sparseness_Q8 - 128;
  }

  /* Bandwidth expansion: stronger for well predictable frames; the
   * analysis filter is expanded a little more than the synthesis one. */
  const int32_t strength_Q16 = ZUBE_SMULWB(psEncCtrl->predGain_Q16, 66);
  const int32_t BWExp_Q16 = SKP_DIV32_varQ(62259, ZUBE_SMLAWW(65536, strength_Q16, strength_Q16), 16);
  const int32_t delta_Q16 = psEnc->Complexity > 0 ? ZUBE_SMULWB(65536 - 3 * cq_Q14, 655) : 0;
  int32_t BWExp1_Q16 = BWExp_Q16 - delta_Q16;
  const int32_t BWExp2_Q16 = BWExp_Q16 + delta_Q16;
  /* Applied on top of BWExp2. */
  BWExp1_Q16 = ZUBE_LSHIFT32(BWExp1_Q16, 14) / (BWExp2_Q16 >> 2);

  const int32_t lambda_Q16 = psEnc->warping_Q16;
  const int32_t lambda_a_Q16 = lambda_Q16 > 0 ? ZUBE_SMLAWB(lambda_Q16, cq_Q14, 2621) : 0;

  const int16_t *x_ptr = x - la;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    int16_t xw[ZUBE_MAX_SHAPE_WIN];
    const int flat = win_length - 2 * la;
    ZUBE_apply_sine_window_new(xw, x_ptr, 1, la);
    memcpy(xw + la, x_ptr + la, (size_t)flat * sizeof(int16_t));
    ZUBE_apply_sine_window_new(xw + la + flat, x_ptr + la + flat, 2, la);
    x_ptr += subfr_length;

    int32_t auto_corr[ZUBE_MAX_SHAPE_LPC_ORDER + 1];
    int scale;
    if (lambda_Q16 > 0) {
      ZUBE_warped_autocorrelation_FIX(auto_corr, &scale, xw, (int16_t)lambda_a_Q16, win_length, order);
    } else {
      ZUBE_autocorr(auto_corr, &scale, xw, win_length, order + 1);
    }
    auto_corr[0] = ZUBE_ADD32(auto_corr[0], ZUBE_MAX32(ZUBE_SMULWB(auto_corr[0] >> 4, 10), 1));

    int32_t refl_Q16[ZUBE_MAX_SHAPE_LPC_ORDER], AR2_Q24[ZUBE_MAX_SHAPE_LPC_ORDER], AR1_Q24[ZUBE_MAX_SHAPE_LPC_ORDER];
    int32_t nrg = ZUBE_schur64(refl_Q16, auto_corr, order);
    ZUBE_k2a_Q16(AR2_Q24, refl_Q16, order);

    /* Gain: the square root of the residual energy, back in Q16. */
    int Qnrg = -scale;
    if (Qnrg & 1) {
      Qnrg -= 1;
      nrg >>= 1;
    }
    const int gain_shift = 16 - (Qnrg >> 1);
    const int32_t root = ZUBE_SQRT_APPROX(nrg);
    int32_t gain_Q16 = gain_shift >= 0 ? ZUBE_LSHIFT_SAT32(root, gain_shift) : root >> ZUBE_MIN32(-gain_shift, 31);

    if (lambda_Q16 > 0) {
      /* A warped filter's gain differs from its monic form's. */
      int32_t g_Q24 = AR2_Q24[order - 1];
      for (int i = order - 2; i >= 0; i--) g_Q24 = ZUBE_SMLAWB(AR2_Q24[i], g_Q24, -lambda_a_Q16);
      g_Q24 = ZUBE_SMLAWB(1 << 24, g_Q24, lambda_a_Q16);
      /* Zero only for a filter no analysis yields; keep the quotient defined. */
      if (g_Q24 == 0) g_Q24 = 1;
      gain_Q16 = positive_or_max(ZUBE_SMULWW(gain_Q16, SKP_INVERSE32_varQ(g_Q24, 40)));
    }
    psEncCtrl->Gains_Q16[k] = gain_Q16;

    ZUBE_bwexpander_32(AR2_Q24, order, BWExp2_Q16);
    memcpy(AR1_Q24, AR2_Q24, (size_t)order * sizeof(int32_t));
    ZUBE_bwexpander_32(AR1_Q24, order, BWExp1_Q16);

    /* Pre-emphasis: 0.3 + 0.7 x the ratio of the two inverse prediction
     * gains. */
    int32_t P2_Q30, P1_Q30;
    ZUBE_LPC_inverse_pred_gain_Q24(&P2_Q30, AR2_Q24, order);
    ZUBE_LPC_inverse_pred_gain_Q24(&P1_Q30, AR1_Q24, order);
    P2_Q30 = ZUBE_LSHIFT32(ZUBE_SMULWB(P2_Q30, 22938), 1);
    /* A vanishing inverse gain would leave the quotient undefined. */
    P1_Q30 = ZUBE_MAX32(P1_Q30, 1);
    psEncCtrl->GainsPre_Q14[k] = SKP_DIV32_varQ(P2_Q30, P1_Q30, 14) + 4915;

    limit_warped_coefs(AR2_Q24, AR1_Q24, lambda_a_Q16, order);

    for (int i = 0; i < order; i++) {
      psEncCtrl->AR1_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER + i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(AR1_Q24[i], 11));
      psEncCtrl->AR2_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER + i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(AR2_Q24[i], 11));
    }
    for (int i = order; i < ZUBE_MAX_SHAPE_LPC_ORDER; i++) {
      psEncCtrl->AR1_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER + i] = 0;
      psEncCtrl->AR2_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER + i] = 0;
    }
  }

  /* Gains: lower the noise by the adjusted SNR, add a floor that follows
   * the long-term average gain. */
  const int32_t gain_mult_Q16 = ZUBE_log2lin(2048 - ZUBE_SMULWB(SNR_adj_Q7, 10486));
  const int32_t gain_add_Q16 = ZUBE_ADD_SAT32(101376, ZUBE_SMULWW(psEnc->avgGain_Q16, 256));
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    psEncCtrl->Gains_Q16[k] = positive_or_max(ZUBE_SMULWW(psEncCtrl->Gains_Q16[k], gain_mult_Q16));
  }
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    psEncCtrl->Gains_Q16[k] = positive_or_max(ZUBE_ADD32(psEncCtrl->Gains_Q16[k], gain_add_Q16));
    psEnc->avgGain_Q16 =
        ZUBE_ADD_SAT32(psEnc->avgGain_Q16, ZUBE_SMULWB(ZUBE_SUB32(psEncCtrl->Gains_Q16[k], psEnc->avgGain_Q16),
                                                       ZUBE_RSHIFT_ROUND(sa_Q8, 2)));
  }

  /* De-essing: less pre-emphasis for falling-spectrum unvoiced frames of
   * the wide bands. */
  int32_t mult_Q16 = 65536 + ZUBE_RSHIFT_ROUND(3355443 + 410 * cq_Q14, 10);
  if (psEncCtrl->input_tilt_Q15 <= 0 && !voiced && (fs_kHz == 16 || fs_kHz == 24)) {
    const int32_t strength = ZUBE_SMULWW(-psEncCtrl->input_tilt_Q15, sa_Q8 * (256 - psEncCtrl->sparseness_Q8));
    const int c = fs_kHz == 16 ? 40 : 81;
    mult_Q16 = ZUBE_SMULWW(mult_Q16, ZUBE_log2lin(2048 - ZUBE_SMULWB(strength, c)));
  }
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    psEncCtrl->GainsPre_Q14[k] = ZUBE_SMULWB(mult_Q16, psEncCtrl->GainsPre_Q14[k]);
  }

  /* Low-frequency shaping and tilt. */
  const int32_t strength_lf_Q16 = 3 * (65536 + psEncCtrl->input_quality_bands_Q15[0] - 32768);
  int32_t Tilt_Q16;
  if (voiced) {
    const int32_t f_Q16 = 3277 / fs_kHz;
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
      /* A voiced frame always has lags; a zero one is kept from dividing. */
      const int lag = psEncCtrl->pitchL[k] > 0 ? psEncCtrl->pitchL[k] : 1;
      const int32_t b_Q14 = 49152 / lag + f_Q16;
      const int32_t hi = 16384 - b_Q14 - ZUBE_SMULWB(strength_lf_Q16, b_Q14);
      const int32_t lo = b_Q14 - 16384;
      psEncCtrl->LF_shp_Q14[k] = (int32_t)(((uint32_t)hi << 16) | (uint16_t)lo);
    }
    Tilt_Q16 = -19661 - ZUBE_SMULWB(45875, ZUBE_SMULWB(5872026, sa_Q8));
  } else {
    const int32_t b_Q14 = 21299 / fs_kHz;
    const int32_t hi = 16384 - b_Q14 - ZUBE_SMULWB(strength_lf_Q16, ZUBE_SMULWB(39322, b_Q14));
    const int32_t lo = b_Q14 - 16384;
    for (int k = 0; k < ZUBE_NB_SUBFR; k++) psEncCtrl->LF_shp_Q14[k] = (int32_t)(((uint32_t)hi << 16) | (uint16_t)lo);
    Tilt_Q16 = -19661;
  }

  /* Harmonic shaping. */
  const int32_t LTPCorr_Q15 = psEnc->LTPCorr_Q15;
  const int32_t HarmBoost_Q16 =
      ZUBE_SMULWB(ZUBE_SMULWB(131072 - ZUBE_LSHIFT32(cq_Q14, 3), LTPCorr_Q15), 6554) +
      ZUBE_SMULWB(65536 - ZUBE_LSHIFT32(iq_Q14, 2), 6554);
  int32_t HarmShapeGain_Q16 = 0;
  if (voiced) {
    const int32_t h = ZUBE_LSHIFT32(
        19661 + ZUBE_SMULWB(65536 - ZUBE_SMULWB(262144 - ZUBE_LSHIFT32(cq_Q14, 4), iq_Q14), 13107), 1);
    HarmShapeGain_Q16 = ZUBE_SMULWB(h, ZUBE_SQRT_APPROX(ZUBE_LSHIFT32(LTPCorr_Q15, 15)));
  }

  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    psShapeSt->HarmBoost_smth_Q16 =
        ZUBE_SMLAWB(psShapeSt->HarmBoost_smth_Q16, HarmBoost_Q16 - psShapeSt->HarmBoost_smth_Q16, 26214);
    psShapeSt->HarmShapeGain_smth_Q16 =
        ZUBE_SMLAWB(psShapeSt->HarmShapeGain_smth_Q16, HarmShapeGain_Q16 - psShapeSt->HarmShapeGain_smth_Q16, 26214);
    psShapeSt->Tilt_smth_Q16 = ZUBE_SMLAWB(psShapeSt->Tilt_smth_Q16, Tilt_Q16 - psShapeSt->Tilt_smth_Q16, 26214);
    psEncCtrl->HarmBoost_Q14[k] = ZUBE_RSHIFT_ROUND(psShapeSt->HarmBoost_smth_Q16, 2);
    psEncCtrl->HarmShapeGain_Q14[k] = ZUBE_RSHIFT_ROUND(psShapeSt->HarmShapeGain_smth_Q16, 2);
    psEncCtrl->Tilt_Q14[k] = ZUBE_RSHIFT_ROUND(psShapeSt->Tilt_smth_Q16, 2);
  }
}

void ZUBE_prefilter_FIX(ZUBE_encoder_state *psEnc, const ZUBE_encoder_control *psEncCtrl, int16_t *xw,
                        const int16_t *x) {
  ZUBE_prefilter_state *P = &psEnc->sPrefilt;
  const int subfr_length = psEnc->subfr_length;
  const int order = psEnc->shapingLPCOrder;
  int lag = P->lagPrev;
  for (int k = 0; k < ZUBE_NB_SUBFR; k++) {
    if (psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED) lag = psEncCtrl->pitchL[k];

    /* Harmonic noise shaping: a 3-tap comb around the lag. */
    const int32_t HSG_Q12 = ZUBE_SMULWB(psEncCtrl->HarmShapeGain_Q14[k], 16384 - psEncCtrl->HarmBoost_Q14[k]);
    const int32_t tap_side = HSG_Q12 >> 2, tap_mid = HSG_Q12 >> 1;

    int16_t st_res[ZUBE_MAX_SUBFR_LENGTH];
    ZUBE_warped_LPC_analysis_filter_FIX(P->sAR_shp, st_res, &psEncCtrl->AR1_Q13[k * ZUBE_MAX_SHAPE_LPC_ORDER], x,
                                        (int16_t)psEnc->warping_Q16, subfr_length, order);

    /* Pre-emphasis of the short-term residual. */
    const int32_t gp = psEncCtrl->GainsPre_Q14[k];
    const int32_t B0_Q12 = ZUBE_RSHIFT_ROUND(gp, 2);
    const int32_t B1_Q12 = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(
        ZUBE_SMULWB(ZUBE_ADD32(ZUBE_ADD32(3355443, ZUBE_MUL32(psEncCtrl->HarmBoost_Q14[k], HSG_Q12)),
                               ZUBE_MUL32(psEncCtrl->coding_quality_Q14, 410)),
                    -gp),
        12));

    int32_t u_Q12[ZUBE_MAX_SUBFR_LENGTH];
    u_Q12[0] = ZUBE_ADD32(ZUBE_MUL32(st_res[0], B0_Q12), ZUBE_MUL32(P->sHarmHP, B1_Q12));
    for (int j = 1; j < subfr_length; j++) {
      u_Q12[j] = ZUBE_ADD32(ZUBE_MUL32(st_res[j], B0_Q12), ZUBE_MUL32(st_res[j - 1], B1_Q12));
    }
    P->sHarmHP = st_res[subfr_length - 1];

    const int32_t tilt_Q14 = psEncCtrl->Tilt_Q14[k], LF_shp_Q14 = psEncCtrl->LF_shp_Q14[k];
    for (int i = 0; i < subfr_length; i++) {
      int32_t n_LTP_Q12 = 0;
      if (lag > 0) {
        const int idx = lag + P->sLTP_shp_buf_idx;
        n_LTP_Q12 = ZUBE_MUL32(P->sLTP_shp[(idx - 2) & ZUBE_LTP_SHAPE_MASK] + P->sLTP_shp[idx & ZUBE_LTP_SHAPE_MASK],
                               tap_side);
        n_LTP_Q12 = ZUBE_ADD32(n_LTP_Q12, ZUBE_MUL32(P->sLTP_shp[(idx - 1) & ZUBE_LTP_SHAPE_MASK], tap_mid));
      }
      const int32_t n_Tilt_Q10 = ZUBE_SMULWB(P->sLF_AR_shp_Q12, tilt_Q14);
      const int32_t n_LF_Q10 =
          ZUBE_SMLAWB(ZUBE_SMULWT(P->sLF_AR_shp_Q12, LF_shp_Q14), P->sLF_MA_shp_Q12, LF_shp_Q14);
      P->sLF_AR_shp_Q12 = ZUBE_SUB32(u_Q12[i], ZUBE_LSHIFT32(n_Tilt_Q10, 2));
      P->sLF_MA_shp_Q12 = ZUBE_SUB32(P->sLF_AR_shp_Q12, ZUBE_LSHIFT32(n_LF_Q10, 2));
      P->sLTP_shp_buf_idx = (P->sLTP_shp_buf_idx - 1) & ZUBE_LTP_SHAPE_MASK;
      P->sLTP_shp[P->sLTP_shp_buf_idx] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(P->sLF_MA_shp_Q12, 12));
      xw[i] = ZUBE_SAT16(ZUBE_RSHIFT_ROUND(ZUBE_SUB32(P->sLF_MA_shp_Q12, n_LTP_Q12), 12));
    }
    x += subfr_length;
    xw += subfr_length;
  }
  P->lagPrev = psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED ? psEncCtrl->pitchL[ZUBE_NB_SUBFR - 1] : 0;
}
