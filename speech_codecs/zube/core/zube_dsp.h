/* Shared signal routines of the ZUBE core: quotients, reciprocals and roots,
 * LPC and NLSF conversions, stability, bandwidth expansion, logarithms,
 * sorting, vector products, correlation matrices with an LDL solver, and the
 * autocorrelation, Schur and Burg analyses. Encoder and decoder both run them,
 * so every result is bit-exact integer arithmetic. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_DSP_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_DSP_H_

#include <stdint.h>

#include "speech_codecs/zube/core/zube_fixed.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZUBE_MAX_LPC_ORDER 16
#define ZUBE_MAX_LDL_ORDER 16

/* 2 cos(pi k / 128) in Q12, k = 0..128. */
extern const int32_t ZUBE_LSFCosTab_FIX_Q12[129];

/* Close approximation of (a << Qres) / b; b != 0, Qres >= 0. */
int32_t SKP_DIV32_varQ(int32_t a, int32_t b, int Qres);
/* Close approximation of (1 << Qres) / b; b != 0. */
int32_t SKP_INVERSE32_varQ(int32_t b, int Qres);
/* Square root from a leading-zero count and a 7-bit mantissa; 0 for x <= 0. */
int32_t ZUBE_SQRT_APPROX(int32_t x);
/* Floor of the square root of x, exact. */
uint32_t ZUBE_isqrt_u32(uint32_t x);

void ZUBE_NLSF2A(int16_t *a_Q12, const int32_t *NLSF, int d);
void ZUBE_NLSF2A_stable(int16_t *a_Q12, const int32_t *NLSF, int d);
void ZUBE_NLSF_stabilize(int32_t *NLSF_Q15, const int32_t *NDeltaMin_Q15, int L);
/* 0 for a stable filter (with its inverse prediction gain in Q30), 1 otherwise. */
int ZUBE_LPC_inverse_pred_gain(int32_t *invGain_Q30, const int16_t *A_Q12, int order);
int ZUBE_LPC_inverse_pred_gain_Q24(int32_t *invGain_Q30, const int32_t *A_Q24, int order);
void ZUBE_bwexpander(int16_t *ar, int d, int32_t chirp_Q16);
void ZUBE_bwexpander_32(int32_t *ar, int d, int32_t chirp_Q16);
void ZUBE_k2a(int32_t *A_Q24, const int16_t *rc_Q15, int order);
void ZUBE_k2a_Q16(int32_t *A_Q24, const int32_t *rc_Q16, int order);
int32_t ZUBE_sigm_Q15(int32_t in_Q5);
int32_t ZUBE_lin2log(int32_t in);
int32_t ZUBE_log2lin(int32_t in_log_Q7);
void ZUBE_interpolate(int32_t *xi, const int32_t *x0, const int32_t *x1, int ifact_Q2, int d);
void ZUBE_sum_sqr_shift(int32_t *energy, int *shift, const int16_t *x, int len);
int32_t ZUBE_inner_prod_aligned(const int16_t *a, const int16_t *b, int len);
int64_t ZUBE_inner_prod16_aligned_64(const int16_t *a, const int16_t *b, int len);
void ZUBE_scale_vector32_Q26_lshift_18(int32_t *v, int32_t gain_Q26, int len);
void ZUBE_scale_copy_vector16(int16_t *out, const int16_t *in, int32_t gain_Q16, int len);
void ZUBE_scale_copy_vector_FIX(int16_t *out, const int16_t *in, int32_t gain, int len);
int16_t ZUBE_int16_array_maxabs(const int16_t *v, int len);
void ZUBE_insertion_sort_increasing(int32_t *a, int *index, int L, int K);
void ZUBE_insertion_sort_decreasing_int16(int16_t *a, int *index, int L, int K);
void ZUBE_insertion_sort_increasing_all_values(int32_t *a, int L);

/* XX (order x order, row-major) of the lagged x (L + order - 1 samples); the
 * shift used comes back through rshifts and is never below the one passed. */
void ZUBE_corrMatrix_FIX(const int16_t *x, int L, int order, int head_room, int32_t *XX, int *rshifts);
void ZUBE_corrVector_FIX(const int16_t *x, const int16_t *t, int L, int order, int32_t *Xt, int rshifts);
void ZUBE_regularize_correlations_FIX(int32_t *XX, int32_t *xx, int32_t noise, int order);
/* Solves A x = b (M <= ZUBE_MAX_LDL_ORDER) with x in Q16; loads A's diagonal
 * until the factorisation passes. */
void ZUBE_solve_LDL_FIX(int32_t *A, int M, const int32_t *b, int32_t *x_Q16);

/* r[i] = correlation * 2^-scale for i < min(count, len). */
void ZUBE_autocorr(int32_t *r, int *scale, const int16_t *x, int len, int count);
int32_t ZUBE_schur(int16_t *rc_Q15, const int32_t *r, int order);
int32_t ZUBE_schur64(int32_t *rc_Q16, const int32_t *r, int order);
/* Burg analysis of S blocks of L samples; A_Q16 whitens with
 * 1 - sum A[k] z^-(k+1); the residual energy is res_nrg * 2^-res_nrg_Q.
 * The input's energy must stay below 2^38 (the encoder feeds it
 * gain-normalised signals); beyond, the 32-bit correlations wrap and the
 * result is meaningless, though always defined. */
void ZUBE_burg_modified(int32_t *res_nrg, int *res_nrg_Q, int32_t *A_Q16, const int16_t *x, int L, int S,
                        int32_t white_noise_frac_Q32, int D);

/* Line spectrum (Q15) of a Q16 prediction filter (order even); A_Q16 may be
 * bandwidth-expanded in place. */
void ZUBE_A2NLSF(int32_t *NLSF, int32_t *A_Q16, int d);
/* type 1 rises from 0 towards 1, type 2 falls from 1; length 16..120, a
 * multiple of 4. */
void ZUBE_apply_sine_window_new(int16_t *out, const int16_t *in, int type, int length);
void ZUBE_LPC_analysis_filter(const int16_t *in, const int16_t *B_Q12, int16_t *S, int16_t *out, int len, int order);
void ZUBE_MA_Prediction(const int16_t *in, const int16_t *B_Q12, int32_t *S, int16_t *out, int len, int order);
/* Energies (with Q formats) of the residuals of four sub-frames, each
 * scaled by its squared gain; x holds four blocks of sub-frame + order. */
void ZUBE_residual_energy_FIX(int32_t nrgs[4], int nrgsQ[4], const int16_t *x, const int16_t a_Q12[2][16],
                              const int32_t gains[4], int subfr_length, int order);
/* e - 2 w'c + c'Wc in Q0 for coefficients c in Q(cQ). */
int32_t ZUBE_residual_energy16_covar_FIX(const int16_t *c, const int32_t *wXX, const int32_t *wXx, int32_t wxx, int D,
                                         int cQ);
/* NLSFs of a frame of four blocks (sub-frame + order samples each), and the
 * interpolation index with the previous frame's quantised NLSFs (4: none). */
void ZUBE_find_LPC_FIX(int32_t *NLSF_Q15, int *interp_index, const int32_t *prev_NLSFq_Q15, int use_interp, int order,
                       const int16_t *x, int block_length);
/* Autocorrelation on the warped axis (order even): corr[i] is the warped
 * correlation times 2^-scale. */
void ZUBE_warped_autocorrelation_FIX(int32_t *corr, int *scale, const int16_t *input, int16_t warping_Q16, int length,
                                     int order);
/* One sample through the warped chain of order first-order all-pass
 * sections (order even): in is the chain's input, S[0..order-1] the sections'
 * outputs of the previous sample, moved on by one sample. Returns the sum of
 * the new section outputs weighted by the Q13 coefficients, in the Q of the
 * input minus 3. The analysis filter and the quantisers' noise feedback
 * both run it. */
int32_t ZUBE_warped_chain_FIX(int32_t in, int32_t *S, const int16_t *coef_Q13, int16_t lambda_Q16, int order);
/* Warped FIR analysis with Q13 coefficients; state holds order + 1 values. */
void ZUBE_warped_LPC_analysis_filter_FIX(int32_t *state, int16_t *out, const int16_t *a_Q13, const int16_t *in,
                                         int16_t lambda_Q16, int length, int order);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_DSP_H_ */
