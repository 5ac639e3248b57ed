/*
 * The AGC instance, one per output channel: the analog half proposes a new
 * microphone level from the measured speech level (or, in adaptive digital
 * mode, applies a virtual one to the samples), the digital half compresses.
 *
 * Every function returns 0 on success and -1 on failure; the failure's code
 * is kept as the instance's last error where one is named below.
 */
#ifndef MODULES_AUDIO_PROCESSING_AGC_GAIN_CONTROL_H_
#define MODULES_AUDIO_PROCESSING_AGC_GAIN_CONTROL_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AGC_UNSPECIFIED_ERROR = 18000,
  AGC_UNINITIALIZED_ERROR = 18002,
  AGC_NULL_POINTER_ERROR = 18003,
  AGC_BAD_PARAMETER_ERROR = 18004
};

typedef struct {
  int16_t targetLevelDbfs;   /* 0-31, meaning -dBFS */
  int16_t compressionGaindB; /* digital compression gain */
  uint8_t limiterEnable;     /* 0 or 1 */
} TavixRtcAgc_config_t;

int TavixRtcAgc_Create(void** agcInst);
int TavixRtcAgc_Free(void* agcInst);

/* Levels minLevel..maxLevel (forced to 0-255 in adaptive digital mode);
 * mode 0 (saturation protection only) to 3; 8000, 16000, 32000 or 48000 Hz. */
int TavixRtcAgc_Init(void* agcInst, int32_t minLevel, int32_t maxLevel, int16_t agcMode,
                     uint32_t fs);
int TavixRtcAgc_set_config(void* agcInst, TavixRtcAgc_config_t config);
int TavixRtcAgc_get_config(void* agcInst, TavixRtcAgc_config_t* config);

/* The microphone block before the echo controllers (adaptive analog mode):
 * 80 or 160 samples at 8 kHz, 160 or 320 at 16 kHz, 160 of each band at 32
 * and 48 kHz (where a missing upper band is accepted at 48 kHz). */
int TavixRtcAgc_AddMic(void* agcInst, int16_t* inMic, int16_t* inMic_H, int16_t samples);
/* Adaptive digital mode: the virtual level (0-255, 127 unity) applied to
 * the samples, then AddMic. */
int TavixRtcAgc_VirtualMic(void* agcInst, int16_t* inMic, int16_t* inMic_H, int16_t samples,
                           int32_t micLevelIn, int32_t* micLevelOut, int debug);
int TavixRtcAgc_AddFarend(void* agcInst, const int16_t* inFar, int16_t samples);
/* 10 or 20 ms; the proposed level comes back in outMicLevel. */
int TavixRtcAgc_Process(void* agcInst, const int16_t* inNear, const int16_t* inNear_H,
                        int16_t samples, int16_t* out, int16_t* out_H, int32_t inMicLevel,
                        int32_t* outMicLevel, int routing, int magic_id, int16_t echo,
                        uint8_t* saturationWarning, int debug);

#ifdef __cplusplus
}
#endif

#endif  /* MODULES_AUDIO_PROCESSING_AGC_GAIN_CONTROL_H_ */
