/* The frame's pitch: whiten a 42 ms analysis buffer with a short LPC fit of
 * its last 24 ms, then search lags on the whitened signal. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_encoder_analysis.h"
#include "speech_codecs/zube/core/zube_pitch.h"

/* 24 ms at 24 kHz, the longest pitch LPC window. */
#define ZUBE_MAX_PITCH_LPC_WIN 576
/* The fit must stay a little short of perfect so the residual keeps the
 * harmonics the search looks for. */
#define ZUBE_FIND_PITCH_WHITE_NOISE_FRACTION_Q16 66
#define ZUBE_FIND_PITCH_BANDWIDTH_EXPANSION_Q16 64881

void ZUBE_find_pitch_lags_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int16_t *res,
                              const int16_t *x) {
  const int fs_kHz = psEnc->fs_kHz;
  const int la = 2 * fs_kHz;
  const int frame_length = 20 * fs_kHz;
  const int buf_len = la + 2 * frame_length;
  const int win_length = 24 * fs_kHz;
  int order = psEnc->pitchEstimationLPCOrder;
  if (psEnc->predictLPCOrder > 0 && order > psEnc->predictLPCOrder) order = psEnc->predictLPCOrder;

  /* The analysis buffer starts one frame before the current one. */
  const int16_t *x_buf = x - frame_length;

  /* Window its last 24 ms: half-sine edges around a flat middle. */
  int16_t Wsig[ZUBE_MAX_PITCH_LPC_WIN];
  const int16_t *x_ptr = x_buf + buf_len - win_length;
  ZUBE_apply_sine_window_new(Wsig, x_ptr, 1, la);
  memcpy(Wsig + la, x_ptr + la, (size_t)(win_length - 2 * la) * sizeof(int16_t));
  ZUBE_apply_sine_window_new(Wsig + win_length - la, x_ptr + win_length - la, 2, la);

  int32_t auto_corr[ZUBE_MAX_LPC_ORDER + 1];
  int scale;
  ZUBE_autocorr(auto_corr, &scale, Wsig, win_length, order + 1);
  auto_corr[0] = ZUBE_SMLAWB(auto_corr[0], auto_corr[0], ZUBE_FIND_PITCH_WHITE_NOISE_FRACTION_Q16);

  int16_t rc_Q15[ZUBE_MAX_LPC_ORDER];
  const int32_t res_nrg = ZUBE_schur(rc_Q15, auto_corr, order);
  psEncCtrl->predGain_Q16 = SKP_DIV32_varQ(auto_corr[0], ZUBE_MAX32(res_nrg, 1), 16);

  int32_t A_Q24[ZUBE_MAX_LPC_ORDER];
  int16_t A_Q12[ZUBE_MAX_LPC_ORDER];
  ZUBE_k2a(A_Q24, rc_Q15, order);
  for (int i = 0; i < order; i++) A_Q12[i] = ZUBE_SAT16(A_Q24[i] >> 12);
  ZUBE_bwexpander(A_Q12, order, ZUBE_FIND_PITCH_BANDWIDTH_EXPANSION_Q16);

  /* Whiten the whole buffer from rest; the first order outputs lack their
   * history and are cleared. */
  int32_t FiltState[ZUBE_MAX_LPC_ORDER];
  memset(FiltState, 0, sizeof(FiltState));
  ZUBE_MA_Prediction(x_buf, A_Q12, FiltState, res, buf_len, order);
  memset(res, 0, (size_t)order * sizeof(int16_t));

  /* Voicing threshold: lower with high order, high activity and a rising
   * spectrum; higher right after an unvoiced frame. */
  int32_t thrhld_Q15 = 14746;
  thrhld_Q15 -= 130 * order;
  thrhld_Q15 -= 12 * psEnc->speech_activity_Q8;
  thrhld_Q15 += 4915 * psEnc->prev_sigtype;
  thrhld_Q15 = ZUBE_SMLAWB(thrhld_Q15, -6553, psEncCtrl->input_tilt_Q15);
  thrhld_Q15 = ZUBE_SAT16(thrhld_Q15);

  psEncCtrl->ind.sigtype = ZUBE_pitch_analysis_core(
      res, psEncCtrl->pitchL, &psEncCtrl->ind.lagIndex, &psEncCtrl->ind.contourIndex, &psEnc->LTPCorr_Q15,
      psEnc->prevLag, psEnc->pitchEstimationThreshold_Q16, thrhld_Q15, fs_kHz, psEnc->pitchEstimationComplexity, 0);
}
