/*
 * The fixed-point mobile echo controller: instances, settings, the far-end
 * buffer between the playout and the capture path, the start-up phase that
 * sizes it from the sound-card delay, and the cutting of each 10 ms near-end
 * block into frames for the core.
 *
 * Every function returns 0 on success and -1 on failure; the failure's code
 * is then kept as the instance's last error (not for a null instance).
 */
#ifndef MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_
#define MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_

#include <stddef.h>
#include <stdint.h>

#include "modules/audio_processing/aecm/aecm_defines.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { AecmFalse = 0, AecmTrue };

typedef struct {
  int16_t cngMode;  /* comfort noise: AecmFalse or AecmTrue (default) */
  int16_t echoMode; /* 0 to 4, default 3 */
  int16_t epdMode;  /* echo presence detection: AecmFalse (default) or AecmTrue */
  int16_t magicId;  /* device tuning id, default 0 */
} AecmConfig;

int32_t TavixRtcAecm_Create(void** aecmInst);
int32_t TavixRtcAecm_Free(void* aecmInst);
/* 8000, 16000, 32000 or 48000 (taken as 32000); the core runs at 8 or 16 kHz. */
int32_t TavixRtcAecm_Init(void* aecmInst, int32_t sampFreq);

/* 80 or 160 far-end samples of the lower band, with the upper band at 32 kHz. */
int32_t TavixRtcAecm_BufferFarend(void* aecmInst, const int16_t* farend, int16_t nrOfSamples,
                                  const int16_t* upper_farend, int dump);

/* One 10 ms near-end block (80 or 160 samples). A sound-card delay outside
 * 0..500 ms is clamped, the block processed and -1 returned with 12100. */
int32_t TavixRtcAecm_Process(void* aecmInst, const int16_t* nearendNoisy,
                             const int16_t* nearendClean, int16_t* out, int16_t nrOfSamples,
                             int16_t msInSndCardBuf, const int16_t* upper_nearend,
                             int16_t* upper_out, int dump);

int32_t TavixRtcAecm_set_config(void* aecmInst, AecmConfig config);
/* Comfort noise, echo mode and detection; the magic id is not reported. */
int32_t TavixRtcAecm_get_config(void* aecmInst, AecmConfig* config);

int32_t TavixRtcAecm_InitEchoPath(void* aecmInst, const void* echo_path, size_t size_bytes);
int32_t TavixRtcAecm_GetEchoPath(void* aecmInst, void* echo_path, size_t size_bytes);
size_t TavixRtcAecm_echo_path_size_bytes(void);

int32_t TavixRtcAecm_get_error_code(void* aecmInst);
int32_t TavixRtcAecm_get_echo_status(void* aecmInst, int* status);
int32_t TavixRtcAecm_get_db_suppressed(void* aecmInst);
/* Far-end samples dropped (oldest first) because the far-end buffer was full. */
int32_t TavixRtcAecm_get_far_dropped(void* aecmInst);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AECM_ECHO_CONTROL_MOBILE_H_ */
