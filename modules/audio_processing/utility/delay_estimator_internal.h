/* Records behind the delay estimator wrapper's handles, visible to tests. */
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_INTERNAL_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_INTERNAL_H_

#include "modules/audio_processing/utility/delay_estimator.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Per-band running means: Q15 integers on the fixed-point path, floats on
 * the float path. */
typedef union {
  int32_t int32_;
  float float_;
} SpectrumType;

typedef struct {
  SpectrumType* mean_far_spectrum;
  int spectrum_size;
  int far_spectrum_initialized;
  BinaryDelayEstimatorFarend* binary_farend;
} DelayEstimatorFarend;

typedef struct {
  SpectrumType* mean_near_spectrum;
  int spectrum_size;
  int near_spectrum_initialized;
  BinaryDelayEstimator* binary_handle;
} DelayEstimator;

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_INTERNAL_H_ */
