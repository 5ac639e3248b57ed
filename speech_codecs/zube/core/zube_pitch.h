/* The ZUBE encoder's pitch analysis core. */
#ifndef SPEECH_CODECS_ZUBE_CORE_ZUBE_PITCH_H_
#define SPEECH_CODECS_ZUBE_CORE_ZUBE_PITCH_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const int16_t ZUBE_cbk_sizes_stage3[3];
extern const int16_t ZUBE_cbk_offsets_stage3[3];
extern const int16_t ZUBE_Lag_range_stage3[3][4][2];

/* Right shift keeping every sum of sum_length squared samples below 2^31. */
int SKP_FIX_P_Ana_find_scaling(const int16_t *signal, int length, int sum_length);
void SKP_FIX_P_Ana_calc_corr_st3(int32_t cross[4][34][5], const int16_t *signal, int start_lag, int sf_length,
                                 int complexity);
void SKP_FIX_P_Ana_calc_energy_st3(int32_t energies[4][34][5], const int16_t *signal, int start_lag, int sf_length,
                                   int complexity);

/* signal holds 40 * fs_kHz samples (the previous and the current frame).
 * Returns 0 for voiced (lags, indices and correlation written) and 1 for
 * unvoiced (all zero). LTPCorr_Q15 carries the previous correlation in. */
int ZUBE_pitch_analysis_core(const int16_t *signal, int *lags, int *lag_index, int *contour_index,
                             int32_t *LTPCorr_Q15, int prev_lag, int32_t search_thres1_Q16, int search_thres2_Q15,
                             int fs_kHz, int complexity, int for_lbrr);

#ifdef __cplusplus
}
#endif

#endif /* SPEECH_CODECS_ZUBE_CORE_ZUBE_PITCH_H_ */
