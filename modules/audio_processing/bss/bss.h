/* Two-microphone separation of the talker in a target direction: a fixed
 * null beam toward the target gives an interference reference, a 2x2 unmixing
 * matrix per bin adapts by the natural gradient, the target output is scaled
 * back to its microphone and a phase-transform delay estimate re-steers the
 * beam. Works on 160-sample frames of the 16 kHz band. */
#ifndef MODULES_AUDIO_PROCESSING_BSS_BSS_H_
#define MODULES_AUDIO_PROCESSING_BSS_BSS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int TavixRtcBss_Create(void** inst);
int TavixRtcBss_Free(void* inst);
/* The rate argument is not used: the instance works at 16 kHz. 0, or -1 (no
 * instance or no voice detector), -2 (detector initialisation), -3 (mode). */
int TavixRtcBss_Init(void* inst, int rate);
/* 0-180 degrees; -1 otherwise. The beam follows at the next re-steer. */
int TavixRtcBss_Set_TargetDirection(void* inst, float degrees);
/* Above 3 and at most 30 cm; -1 otherwise. */
int TavixRtcBss_Set_MicSpacing(void* inst, float cm);
int TavixRtcBss_Set_DoaTracking(void* inst, int on);
/* One 10 ms frame (160 samples a band); out_low receives the target. The high
 * bands are not used. -1 when not initialised. */
int TavixRtcBss_Process(void* inst, const int16_t* mic0_low, const int16_t* mic0_high,
                        const int16_t* mic1_low, const int16_t* mic1_high, int16_t* out_low,
                        int16_t* out_high);
/* The smoothed output-to-input energy ratio: the target signal probability. */
float TavixRtcBss_GetTargetSignalProb(void* inst);

/* For diagnostics and tests. */
typedef struct {
  float target_angle_deg;
  float mic_spacing_m;
  int target_locked;
  int tdoa_valid;
  int tdoa_peak;
  int frame_count;
  int last_resteer_frame;
  float measured_angle_deg;
} BssInternals;
int TavixRtcBss_GetInternals(void* inst, BssInternals* out);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_BSS_BSS_H_ */
