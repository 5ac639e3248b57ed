/* Detector of the exceptional conditions the echo canceller does not handle:
 * howling, a large residual echo and a wrong echo-path delay. One instance per
 * pair of capture and render channels; every function takes the instance
 * first and, unless stated, answers 0 or -1 with the cause in its error code. */
#ifndef MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_EXCEPTION_DETECTION_H_
#define MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_EXCEPTION_DETECTION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  ED_UNSPECIFIED_ERROR = 12000,
  ED_UNSUPPORTED_FUNCTION_ERROR = 12001,
  ED_UNINITIALIZED_ERROR = 12002,
  ED_NULL_POINTER_ERROR = 12003,
  ED_BAD_PARAMETER_ERROR = 12004,
  ED_BAD_PARAMETER_WARNING = 12050
};

typedef struct {
  int32_t auto_delay_mode; /* 0 off, 1, 2 */
  int32_t delay_logging;   /* 0 or 1 */
} EdConfig;

struct EdCore;

int32_t TavixRtcEd_Create(void** inst);
int32_t TavixRtcEd_Free(void* inst);
/* sample_rate 8000, 16000, 32000 or 48000 (taken as 32000); device_rate 1-96000. */
int32_t TavixRtcEd_Init(void* inst, int32_t sample_rate, int32_t device_rate);
int32_t TavixRtcEd_set_config(void* inst, EdConfig config);
/* n is 80 or 160 samples of the played low band. */
int32_t TavixRtcEd_BufferFarend(void* inst, const int16_t* farend, int16_t n);
/* n is 80 or 160; near_high is needed at 32 kHz. Howling control may scale
 * near in place and silence near_high. A stream delay outside 0-500 ms is
 * clamped, processed and reported as a warning with -1. */
int32_t TavixRtcEd_Process(void* inst, int16_t* near, int16_t* near_high, int16_t n,
                           int16_t stream_delay_ms, int32_t debug_flag, float voice_probability);
/* The detector keeps no delay statistics: always -1 (unsupported). */
int32_t TavixRtcEd_GetDelayMetrics(void* inst, int* median, int* std, int* quality);
int32_t TavixRtcEd_get_error_code(void* inst);
struct EdCore* TavixRtcEd_ed_core(void* inst);
int32_t TavixRtcEd_get_valid_delay_num(void* inst);
int32_t TavixRtcEd_get_delay_and_quality(void* inst, int* delay, int* quality);
/* Only the second value is read: 3 turns the large-echo measurement on. */
int32_t TavixRtcEd_set_special_config(void* inst, int first, int second);
int32_t TavixRtcEd_large_echo_probability(void* inst);

/* What the detector holds, for diagnostics and tests. */
typedef struct {
  int known_delay;           /* samples the far read position compensates */
  int filt_delay;            /* filtered delay, samples */
  int system_delay;          /* far-end samples buffered ahead of the near end */
  int far_spectra;           /* far-end spectra waiting */
  int time_for_delay_change; /* blocks of a large delay difference */
  int howling_level;
  int howling_block_count;
  int quiet_block_count;
  float howling_gain;
  float far_level_db, near_level_db;
} EdInternals;
int32_t TavixRtcEd_GetInternals(void* inst, EdInternals* out);

int32_t TavixRtcEd_set_howling_control(void* inst, int on);
/* 1024 × howling state + speech blocks damped since the last read (cleared). */
int32_t TavixRtcEd_howling_state(void* inst);
/* The current peak frequency; non-zero once after each new howling step. */
int32_t TavixRtcEd_howling_frequency(void* inst, float* hz);
int32_t TavixRtcEd_instant_howling_state(void* inst);
int32_t TavixRtcEd_set_farend_howling(void* inst, int flag);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_EXCEPTION_DETECTION_H_ */
