/* Fixed-point noise suppressor for one channel of 10 ms blocks (80 samples
 * at 8 kHz, 160 otherwise). Calls return 0 or -1. */
#ifndef MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_
#define MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int TavixRtcNsx_Create(void** inst);
int TavixRtcNsx_Free(void* inst);
/* 8000, 16000, 32000 or 48000; 32 and 48 kHz suppress a 16 kHz band. */
int TavixRtcNsx_Init(void* inst, int rate);
/* 0 (mild) .. 3 (most aggressive). */
int TavixRtcNsx_set_policy(void* inst, int level);
/* One block. At 32 kHz the upper band is required: it comes out delayed by
 * 96 samples and scaled by the block's mean gain. At 48 kHz an upper band is
 * optional and treated the same way when given. A level flag of 0 switches
 * to the moderate setting until the next set_policy. */
int TavixRtcNsx_Process(void* inst, const int16_t* speech, const int16_t* upper_speech,
                        int16_t* out, int16_t* upper_out, int band_flag, int dump,
                        int level_flag);
/* The previous block's noise magnitudes (num_freq values; value / 2^q) or
 * NULL with q = 11 before Init. */
const uint32_t* TavixRtcNsx_noise_estimate(void* inst, int* q);
int TavixRtcNsx_num_freq(void);
/* The Q14 gain the last block applied to its upper band (16384 for a silent
 * block or none handed), so that a caller can treat a further band alike;
 * -1 before Init. */
int TavixRtcNsx_upper_band_gain(void* inst);
float TavixRtcNsx_signal2noise_ratio(void* inst);
float TavixRtcNsx_background_noise(void* inst);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_NS_NOISE_SUPPRESSION_X_H_ */
