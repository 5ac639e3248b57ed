/* Sound-card clock skew for the echo canceller: the skew estimate from the
 * reported drift, and a linear resampler that stretches the far end by it. */
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kResamplingDelay = 1 };
enum { kResamplerBufferSize = 80 * 4 };
enum { kEstimateLengthFrames = 400 };
/* The skew is clamped to [-0.5, 1.0], so n <= 160 samples give at most 2n. */
enum { kResamplerMaxOutput = 400 };

typedef struct {
  int16_t buffer[kResamplerBufferSize];
  float position;
  int device_sample_rate_hz;
  int skew_data[kEstimateLengthFrames];
  int skew_data_index;
  float skew_estimate;
} AecResampler;

int TavixRtcAec_CreateResampler(void** resampler);
int TavixRtcAec_InitResampler(void* resampler, int device_sample_rate_hz);
int TavixRtcAec_FreeResampler(void* resampler);
/* Resamples n (<= 160) samples by 1 + skew into out (room for
 * kResamplerMaxOutput); the count written goes to *out_n. */
void TavixRtcAec_ResampleLinear(void* resampler, const int16_t* in, int n, float skew,
                                int16_t* out, int* out_n);
/* Collects 400 raw drift values, then estimates the skew once (-1 when no
 * value is usable, the estimate then being 0); later calls give the stored
 * estimate. */
int TavixRtcAec_GetSkew(void* resampler, int raw_skew, float* skew_estimate);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_ */
