/* Music detector: per 10 ms of captured audio at 16, 32 or 48 kHz, the
 * probability that it is music rather than speech. Functions answer 0, or
 * -1 on a null or uninitialised instance or a bad argument. */
#ifndef MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MUSIC_DETECTION_H_
#define MODULES_AUDIO_PROCESSING_MUSIC_DETECTION_MUSIC_DETECTION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t TavixRtcMd_Create(void** inst);
int32_t TavixRtcMd_Free(void* inst);
/* 16000, 32000 or 48000; at the rate already set, nothing is reset. */
int32_t TavixRtcMd_Init(void* inst, int32_t rate);
int32_t TavixRtcMd_set_config(void* inst, const void* config);
int32_t TavixRtcMd_get_config(void* inst, void* config);
/* len a whole number of 10 ms frames (0 allowed): each is analysed and *prob
 * is the probability after the last. On -1 *prob is left alone. */
int32_t TavixRtcMd_Process(void* inst, const int16_t* pcm, int16_t len, float* prob);

#ifdef __cplusplus
}
#endif

#endif
