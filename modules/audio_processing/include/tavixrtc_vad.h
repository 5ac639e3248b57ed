/*
 * Voice activity detector: classifies 10, 20 or 30 ms of 16-bit audio at 8, 16,
 * 32 or 48 kHz as active speech (1) or not (0). Fixed point throughout; no
 * allocation after TavixRtcVad_Create.
 */
#ifndef MODULES_AUDIO_PROCESSING_INCLUDE_TAVIXRTC_VAD_H_
#define MODULES_AUDIO_PROCESSING_INCLUDE_TAVIXRTC_VAD_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TavixRtcVadInst VadInst;

/* Allocates an uninitialised detector; -1 for a null handle or no memory. */
int TavixRtcVad_Create(VadInst** handle);
/* -1 for null, else 0. */
int TavixRtcVad_Free(VadInst* handle);
/* Resets to the start state in mode 0; -1 for null. */
int TavixRtcVad_Init(VadInst* handle);
/* Aggressiveness 0 (least) to 3 (most); -1 for null, uninitialised or bad mode
 * (the mode then stays as it was). */
int TavixRtcVad_set_mode(VadInst* handle, int mode);
/* 1 speech, 0 no speech; -1 for null arguments, an uninitialised instance, an
 * invalid rate or frame length. Errors leave the state unchanged. */
int TavixRtcVad_Process(VadInst* handle, int fs, const int16_t* audio_frame, int frame_length);
/* 0 when the rate is 8000, 16000, 32000 or 48000 and the length is 10, 20 or
 * 30 ms of it, else -1. */
int TavixRtcVad_ValidRateAndFrameLength(int rate, int frame_length);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_INCLUDE_TAVIXRTC_VAD_H_ */
