/* Long-term (pitch) prediction of the ZUBE core encoder: the frame's
 * prediction filters (5-tap LTP per sub-frame, short-term filter on the LTP
 * residual), the LTP tap quantiser with its weighted codebook search, the
 * loss-robustness scale, and the final excitation gains with the quantiser
 * offset type and rate weight.
 *
 * ZUBE_find_LTP_FIX and ZUBE_VQ_WMat_EC_FIX need no encoder state, so the
 * table training can call them on its own. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_LTP_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_LTP_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_structs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Below this total the low-complexity search takes the first codebook. */
#define ZUBE_LTP_GAIN_MIDDLE_AVG_RD_Q14 11010
#define ZUBE_LTP_N_SCALE_THRESHOLDS 11

/* Loss-dependent limits of the LTP scale choice, most robust last. */
extern const int32_t ZUBE_LTPScaleThresholds_Q15[ZUBE_LTP_N_SCALE_THRESHOLDS];

/* Prediction filters of a frame from the pitch residual res_pitch, which
 * starts with the previous frame (as the pitch analysis leaves it): LTP taps,
 * indices and scale for voiced frames, the short-term filter and its NLSF
 * indices, and the sub-frames' residual energies. */
void ZUBE_find_pred_coefs_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl, const int16_t *res_pitch);

/* Weighted least-squares 5-tap predictors of four sub-frames. Sub-frames 0, 1
 * read r_first + mem_offset + k * subfr_length, sub-frames 2, 3 read
 * r_last + mem_offset + (k - 2) * subfr_length, each with lag[k] + 2 samples of
 * history before it. b_Q14 gets 4 x 5 taps, WLTP 4 x 25 weighting matrices in
 * Q(18 - corr_rshifts[k]), and *LTPredCodGain_Q7 (when not NULL) the coding
 * gain. Wght_Q15 weights the sub-frames (at least 1). */
void ZUBE_find_LTP_FIX(int16_t b_Q14[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER],
                       int32_t WLTP[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER * ZUBE_LTP_ORDER], int32_t *LTPredCodGain_Q7,
                       const int16_t *r_first, const int16_t *r_last, const int lag[ZUBE_NB_SUBFR],
                       const int32_t Wght_Q15[ZUBE_NB_SUBFR], int subfr_length, int mem_offset,
                       int corr_rshifts[ZUBE_NB_SUBFR]);

/* Q16 taps to Q14 with rounding and saturation. */
void ZUBE_fit_LTP(const int32_t b_Q16[ZUBE_LTP_ORDER], int16_t b_Q14[ZUBE_LTP_ORDER]);

/* Chooses the periodicity (codebook) and the four codeword indices with the
 * smallest total of rate and weighted error, then replaces B_Q14 by the
 * codewords. */
void ZUBE_quant_LTP_gains_FIX(int16_t B_Q14[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER], int cbk_index[ZUBE_NB_SUBFR],
                              int *periodicity_index, const int32_t W_Q18[ZUBE_NB_SUBFR * ZUBE_LTP_ORDER * ZUBE_LTP_ORDER],
                              int mu_Q8, int lowComplexity);

/* Nearest of L codewords (5 Q14 taps each) to in_Q14 under the weighting
 * matrix W_Q18 plus mu_Q8 times the codeword's Q6 bit cost. */
void ZUBE_VQ_WMat_EC_FIX(int *ind, int32_t *rate_dist_Q14, const int16_t *in_Q14, const int32_t *W_Q18,
                         const int16_t *cb_Q14, const int16_t *cl_Q6, int mu_Q8, int L);

/* LTP scale index and value from the coding gain and the expected loss. */
void ZUBE_LTP_scale_ctrl_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl);

/* LTP residual of four sub-frames, each of subfr_length + pre_length samples
 * from x + k * subfr_length, scaled by the sub-frame's inverse gain; the
 * output blocks follow one another. x needs lag + 2 samples of history. */
void ZUBE_LTP_analysis_filter_FIX(int16_t *LTP_res, const int16_t *x,
                                  const int16_t LTPCoef_Q14[ZUBE_LTP_ORDER * ZUBE_NB_SUBFR],
                                  const int pitchL[ZUBE_NB_SUBFR], const int32_t invGains_Q16[ZUBE_NB_SUBFR],
                                  int subfr_length, int pre_length);

/* Final excitation gains and their indices, the quantiser offset type of
 * voiced frames and the quantisers' rate weight. */
void ZUBE_process_gains_FIX(ZUBE_encoder_state *psEnc, ZUBE_encoder_control *psEncCtrl);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_LTP_H_ */
