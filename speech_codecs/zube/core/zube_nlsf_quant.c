/* NLSF quantisation: weights, the multistage tree search with survivors and
 * fluctuation reduction, and the frame's two prediction filters. */
#include <string.h>

#include "speech_codecs/zube/core/zube_dsp.h"
#include "speech_codecs/zube/core/zube_fixed.h"
#include "speech_codecs/zube/core/zube_nlsf_quant.h"

#define NLSF_W_MIN_DELTA_Q15 3 /* spacings below this count as this */
#define NLSF_W_MAX_Q6 32767
#define NLSF_SURV_MAX_REL_RD_Q16 6554 /* 0.1: how far a survivor may trail the best */

static int32_t inv_spacing(int32_t d) { return (1 << 21) / ZUBE_MAX32(d, NLSF_W_MIN_DELTA_Q15); }

void ZUBE_NLSF_VQ_weights_laroia(int32_t *pNLSFW_Q6, const int32_t *pNLSF_Q15, int D) {
  /* Each weight is the sum of the inverse distances to both neighbours, the
   * band edges 0 and 32768 standing in at the ends. */
  int32_t t1 = inv_spacing(pNLSF_Q15[0]);
  int32_t t2 = inv_spacing(pNLSF_Q15[1] - pNLSF_Q15[0]);
  pNLSFW_Q6[0] = ZUBE_MIN32(t1 + t2, NLSF_W_MAX_Q6);
  for (int k = 1; k < D - 1; k += 2) {
    t1 = inv_spacing(pNLSF_Q15[k + 1] - pNLSF_Q15[k]);
    pNLSFW_Q6[k] = ZUBE_MIN32(t1 + t2, NLSF_W_MAX_Q6);
    t2 = inv_spacing(pNLSF_Q15[k + 2] - pNLSF_Q15[k + 1]);
    pNLSFW_Q6[k + 1] = ZUBE_MIN32(t1 + t2, NLSF_W_MAX_Q6);
  }
  t1 = inv_spacing((1 << 15) - pNLSF_Q15[D - 1]);
  pNLSFW_Q6[D - 1] = ZUBE_MIN32(t1 + t2, NLSF_W_MAX_Q6);
}

void ZUBE_NLSF_VQ_sum_error_FIX(int32_t *err_Q20, const int32_t *in_Q15, const int32_t *w_Q6, const int16_t *pCB_Q15,
                                int N, int K, int LPC_order) {
  /* Two weights per word: the loop below reads them as its low and high
   * half. */
  int32_t Wcpy_Q6[ZUBE_MAX_ORDER / 2];
  for (int m = 0; m < LPC_order / 2; m++) {
    Wcpy_Q6[m] = (int32_t)(((uint32_t)w_Q6[2 * m] & 0xFFFFu) | ((uint32_t)w_Q6[2 * m + 1] << 16));
  }
  for (int n = 0; n < N; n++) {
    const int16_t *cb = pCB_Q15;
    for (int i = 0; i < K; i++) {
      int32_t err = 0;
      for (int m = 0; m < LPC_order; m += 2) {
        const int32_t d0 = (int16_t)(in_Q15[m] - cb[m]);
        const int32_t d1 = (int16_t)(in_Q15[m + 1] - cb[m + 1]);
        err = ZUBE_SMLAWB(err, ZUBE_SMULBB(d0, d0), Wcpy_Q6[m >> 1]);
        err = ZUBE_SMLAWT(err, ZUBE_SMULBB(d1, d1), Wcpy_Q6[m >> 1]);
      }
      err_Q20[i] = err;
      cb += LPC_order;
    }
    err_Q20 += K;
    in_Q15 += LPC_order;
  }
}

void ZUBE_NLSF_VQ_rate_distortion_FIX(int32_t *pRD_Q20, const ZUBE_NLSF_CBS *psNLSF_CBS, const int32_t *in_Q15,
                                      const int32_t *w_Q6, const int32_t *rate_acc_Q5, int mu_Q15, int N,
                                      int LPC_order) {
  const int K = psNLSF_CBS->nVectors;
  ZUBE_NLSF_VQ_sum_error_FIX(pRD_Q20, in_Q15, w_Q6, psNLSF_CBS->CB_NLSF_Q15, N, K, LPC_order);
  int32_t *rd = pRD_Q20;
  for (int n = 0; n < N; n++) {
    for (int i = 0; i < K; i++) {
      rd[i] = ZUBE_SMLABB(rd[i], (int16_t)(rate_acc_Q5[n] + psNLSF_CBS->Rates_Q5[i]), (int16_t)mu_Q15);
    }
    rd += K;
  }
}

void ZUBE_NLSF_MSVQ_encode_FIX(int *NLSFIndices, int32_t *pNLSF_Q15, const ZUBE_NLSF_CB_struct *psNLSF_CB,
                               const int32_t *pNLSF_q_Q15_prev, const int32_t *pW_Q6, int NLSF_mu_Q15,
                               int NLSF_mu_fluc_red_Q16, int NLSF_MSVQ_Survivors, int LPC_order,
                               int deactivate_fluc_red) {
  enum { S_MAX = ZUBE_NLSF_MSVQ_MAX_SURVIVORS };
  int32_t rd_Q20[S_MAX * ZUBE_NLSF_MSVQ_MAX_CB_SIZE];
  int32_t res_Q15[2][S_MAX * ZUBE_MAX_ORDER];
  int32_t rate_Q5[2][S_MAX];
  int path[2][S_MAX * ZUBE_MAX_NLSF_STAGES];
  int sorted[S_MAX];
  int cur = 0; /* which of the two buffers holds the paths entering a stage */

  const int S = ZUBE_LIMIT32(NLSF_MSVQ_Survivors, 1, S_MAX);
  /* At least one path must live on: with a single survivor asked for and a
   * best value that wrapped below zero, the pruning would otherwise keep none. */
  const int min_survivors = ZUBE_MAX32(S / 2, 1);
  const int n_stages = ZUBE_MIN32(psNLSF_CB->nStages, ZUBE_MAX_NLSF_STAGES);

  /* One path to start: the input itself, no rate spent. */
  memcpy(res_Q15[cur], pNLSF_Q15, LPC_order * sizeof(int32_t));
  rate_Q5[cur][0] = 0;
  int prev_survivors = 1;
  int cur_survivors = 1;

  for (int s = 0; s < n_stages; s++) {
    const ZUBE_NLSF_CBS *stage = &psNLSF_CB->CBStages[s];
    const int N = ZUBE_MIN32(stage->nVectors, ZUBE_NLSF_MSVQ_MAX_CB_SIZE);
    const int nxt = cur ^ 1;
    cur_survivors = ZUBE_MIN32(S, prev_survivors * N);

    ZUBE_NLSF_VQ_rate_distortion_FIX(rd_Q20, stage, res_Q15[cur], pW_Q6, rate_Q5[cur], NLSF_mu_Q15, prev_survivors,
                                     LPC_order);
    ZUBE_insertion_sort_increasing(rd_Q20, sorted, prev_survivors * N, cur_survivors);

    /* Drop survivors too far behind the best, keeping at least half. */
    if (rd_Q20[0] < 0x7FFFFFF) {
      const int32_t thr = ZUBE_SMLAWB(rd_Q20[0], ZUBE_MUL32(S, rd_Q20[0]), NLSF_SURV_MAX_REL_RD_Q16);
      while (cur_survivors > min_survivors && rd_Q20[cur_survivors - 1] > thr) cur_survivors--;
    }

    for (int k = 0; k < cur_survivors; k++) {
      int input, cw;
      if (s == 0) {
        input = 0;
        cw = sorted[k];
      } else if (N == 8) {
        input = sorted[k] >> 3;
        cw = sorted[k] & 7;
      } else {
        input = sorted[k] / N;
        cw = sorted[k] - input * N;
      }
      const int16_t *cb = &stage->CB_NLSF_Q15[cw * LPC_order];
      const int32_t *r_in = &res_Q15[cur][input * LPC_order];
      int32_t *r_out = &res_Q15[nxt][k * LPC_order];
      for (int i = 0; i < LPC_order; i++) r_out[i] = r_in[i] - cb[i];
      rate_Q5[nxt][k] = rate_Q5[cur][input] + stage->Rates_Q5[cw];
      memcpy(&path[nxt][k * ZUBE_MAX_NLSF_STAGES], &path[cur][input * ZUBE_MAX_NLSF_STAGES], s * sizeof(int));
      path[nxt][k * ZUBE_MAX_NLSF_STAGES + s] = cw;
    }
    cur = nxt;
    prev_survivors = cur_survivors;
  }

  /* rd_Q20[0..cur_survivors) are the final survivors' values, in order. */
  int best = 0;
  if (!deactivate_fluc_red) {
    int32_t best_rd = INT32_MAX;
    int32_t nlsf[ZUBE_MAX_ORDER];
    for (int k = 0; k < cur_survivors; k++) {
      ZUBE_NLSF_MSVQ_decode(nlsf, psNLSF_CB, &path[cur][k * ZUBE_MAX_NLSF_STAGES], LPC_order);
      int32_t wsse = 0;
      for (int i = 0; i < LPC_order; i += 2) {
        const int32_t e0 = (int16_t)(nlsf[i] - pNLSF_q_Q15_prev[i]);
        wsse = ZUBE_SMLAWB(wsse, ZUBE_SMULBB(e0, e0), pW_Q6[i]);
        const int32_t e1 = (int16_t)(nlsf[i + 1] - pNLSF_q_Q15_prev[i + 1]);
        wsse = ZUBE_SMLAWB(wsse, ZUBE_SMULBB(e1, e1), pW_Q6[i + 1]);
      }
      int32_t total = ZUBE_ADD32(rd_Q20[k], ZUBE_SMULWB(wsse, NLSF_mu_fluc_red_Q16));
      if (total < 0) total = INT32_MAX;
      if (total < best_rd) {
        best_rd = total;
        best = k;
      }
    }
  }

  memcpy(NLSFIndices, &path[cur][best * ZUBE_MAX_NLSF_STAGES], n_stages * sizeof(int));
  ZUBE_NLSF_MSVQ_decode(pNLSF_Q15, psNLSF_CB, NLSFIndices, LPC_order);
}

void ZUBE_process_NLSFs_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, int32_t *pNLSF_Q15) {
  const int order = psEnc->predictLPCOrder;
  const int32_t act_Q8 = (int16_t)psEnc->speech_activity_Q8;
  const int voiced = psEncCtrl->ind.sigtype == ZUBE_SIG_TYPE_VOICED;
  int32_t mu_Q15, fluc_red_Q16;
  int32_t W_Q6[ZUBE_MAX_ORDER], W0_Q6[ZUBE_MAX_ORDER], NLSF0_Q15[ZUBE_MAX_ORDER];

  /* Active speech spends more rate on the spectrum and tolerates more
   * change between frames. */
  if (voiced) {
    mu_Q15 = ZUBE_SMLAWB(66, -8388, act_Q8);
    fluc_red_Q16 = ZUBE_SMLAWB(6554, -838848, act_Q8);
  } else {
    mu_Q15 = ZUBE_SMLAWB(164, -33554, act_Q8);
    fluc_red_Q16 = ZUBE_SMLAWB(13107, -1677696, act_Q8 + psEncCtrl->sparseness_Q8);
  }
  mu_Q15 = ZUBE_MAX32(mu_Q15, 1);

  ZUBE_NLSF_VQ_weights_laroia(W_Q6, pNLSF_Q15, order);

  const int k = psEncCtrl->ind.NLSFInterpCoef_Q2;
  const int interp = psEnc->useInterpolatedNLSFs == 1 && k < 4;
  if (interp) {
    /* The first half's spectrum is coded through the second's as well: its
     * weights join in by the square of the interpolation factor. */
    ZUBE_interpolate(NLSF0_Q15, psEnc->prev_NLSFq_Q15, pNLSF_Q15, k, order);
    ZUBE_NLSF_VQ_weights_laroia(W0_Q6, NLSF0_Q15, order);
    const int32_t i_sqr_Q15 = ZUBE_LSHIFT32(k * k, 11);
    for (int i = 0; i < order; i++) W_Q6[i] = ZUBE_SMLAWB(W_Q6[i] >> 1, W0_Q6[i], i_sqr_Q15);
  }

  ZUBE_NLSF_MSVQ_encode_FIX(psEncCtrl->ind.NLSFIndices, pNLSF_Q15, psEnc->psNLSF_CB[psEncCtrl->ind.sigtype & 1],
                            psEnc->prev_NLSFq_Q15, W_Q6, mu_Q15, fluc_red_Q16, psEnc->NLSF_MSVQ_Survivors, order,
                            psEnc->first_frame_after_reset);

  ZUBE_NLSF2A_stable(psEncCtrl->PredCoef_Q12[1], pNLSF_Q15, order);
  if (interp) {
    ZUBE_interpolate(NLSF0_Q15, psEnc->prev_NLSFq_Q15, pNLSF_Q15, k, order);
    ZUBE_NLSF2A_stable(psEncCtrl->PredCoef_Q12[0], NLSF0_Q15, order);
  } else {
    memcpy(psEncCtrl->PredCoef_Q12[0], psEncCtrl->PredCoef_Q12[1], order * sizeof(int16_t));
  }
}
