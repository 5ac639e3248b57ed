/* Floating-point single-channel noise suppressor with the structure of the
 * fixed-point one (noise_suppression_x.h). Nothing in the module runs it. */
#ifndef MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_H_
#define MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int TavixRtcNs_Create(void** inst);
int TavixRtcNs_Free(void* inst);
/* 8000, 16000, 32000 or 48000. */
int TavixRtcNs_Init(void* inst, int rate);
int TavixRtcNs_set_policy(void* inst, int level);
/* As the fixed-point suppressor: 32 kHz needs an upper band, 48 kHz takes
 * one when handed. */
int TavixRtcNs_Process(void* inst, const int16_t* speech, const int16_t* upper_speech,
                       int16_t* out, int16_t* upper_out, int band_flag, int dump,
                       int level_flag);
float TavixRtcNs_prior_speech_probability(void* inst);
/* The smoothed noise magnitudes (num_freq values) or NULL. */
const float* TavixRtcNs_noise_estimate(void* inst);
int TavixRtcNs_num_freq(void);
void TavixRtcNs_SmoothArray(const float* in, int width, int length, float* out);
void TavixRtcNs_SmoothSubArray(const float* in, int width, int length, float* out, int start,
                               int end);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_H_ */
