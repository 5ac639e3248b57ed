/*
 * Delay estimator on magnitude spectra: each block's spectrum (fixed point in
 * Q`q` or float) becomes one 32-bit word, one bit per band of bins 12-43, set
 * when the band is above its running mean; the binary estimator
 * (delay_estimator.h) compares the words.
 *
 * Per block add the far spectrum first, then process the near spectrum.
 * Create the far end first and free it last.
 */
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Null when spectrum_size < 44, history_size < 2 or memory runs out. */
void* TavixRtc_CreateDelayEstimatorFarend(int spectrum_size, int history_size);
void TavixRtc_FreeDelayEstimatorFarend(void* handle);
/* Clears histories, counts and means; -1 for null. */
int TavixRtc_InitDelayEstimatorFarend(void* handle);
/* Shifts the far history by |shift| blocks (positive: towards older). */
void TavixRtc_SoftResetDelayEstimatorFarend(void* handle, int shift);
/* -1 for null arguments, q outside 0-15 or a size other than spectrum_size. */
int TavixRtc_AddFarSpectrumFix(void* handle, const uint16_t* spectrum, int spectrum_size,
                               int far_q);
int TavixRtc_AddFarSpectrumFloat(void* handle, const float* spectrum, int spectrum_size);

/* Null for a null far end, a negative lookahead or when memory runs out. */
void* TavixRtc_CreateDelayEstimator(void* farend_handle, int lookahead);
void TavixRtc_FreeDelayEstimator(void* handle);
int TavixRtc_InitDelayEstimator(void* handle);
int TavixRtc_SoftResetDelayEstimator(void* handle, int shift);

/* Resizes the estimator's and its far end's histories; -1 for null or
 * size < 2, 0 when memory runs out, else the new size. */
int TavixRtc_set_history_size(void* handle, int history_size);
/* -1 when the far end and the estimator disagree. */
int TavixRtc_history_size(const void* handle);
int TavixRtc_set_lookahead(void* handle, int lookahead);
int TavixRtc_lookahead(void* handle);
int TavixRtc_set_allowed_offset(void* handle, int allowed_offset);
int TavixRtc_get_allowed_offset(const void* handle);
int TavixRtc_enable_robust_validation(void* handle, int enable);
int TavixRtc_is_robust_validation_enabled(const void* handle);

/* The delay in blocks, -2 while none is known, -1 for bad arguments. */
int TavixRtc_DelayEstimatorProcessFix(void* handle, const uint16_t* near_spectrum,
                                      int spectrum_size, int near_q);
int TavixRtc_DelayEstimatorProcessFloat(void* handle, const float* near_spectrum,
                                        int spectrum_size);
int TavixRtc_last_delay(void* handle);
/* Quality of the last delay in Q14 (0-16384); -1 for null. */
int TavixRtc_last_delay_quality(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_WRAPPER_H_ */
