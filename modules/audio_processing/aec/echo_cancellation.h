/*
 * Echo canceller instance: one core for one pair of capture and render
 * channels. It checks and stores the configuration, buffers the far end in
 * overlapping 64-sample partitions, compensates sound-card clock skew,
 * filters the reported delay into the delay the core aligns, runs the
 * automatic delay-offset correction and hands the core 80-sample frames.
 *
 * Calls return 0, or -1 with the reason kept for TavixRtcAec_get_error_code.
 */
#ifndef MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_
#define MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  AEC_UNSPECIFIED_ERROR = 12000,
  AEC_UNSUPPORTED_FUNCTION_ERROR = 12001,
  AEC_UNINITIALIZED_ERROR = 12002,
  AEC_NULL_POINTER_ERROR = 12003,
  AEC_BAD_PARAMETER_ERROR = 12004,
  AEC_BAD_PARAMETER_WARNING = 12050
};

enum { kAecNlpConservative = 0, kAecNlpModerate, kAecNlpAggressive };
enum { kAecFalse = 0, kAecTrue };

typedef struct {
  int16_t nlpEnabled;     /* 0/1 */
  int16_t autoDelayMode;  /* 0 off; 1 and 2 switch the correction on */
  int16_t nlpMode;        /* 0-2 */
  int16_t skewMode;       /* 0/1 */
  int16_t metricsMode;    /* 0/1 */
  int32_t delay_logging;  /* 0/1 */
} AecConfig;

typedef struct {
  int instant;
  int average;
  int max;
  int min;
} AecLevel;

typedef struct {
  AecLevel rerl;
  AecLevel erl;
  AecLevel erle;
  AecLevel aNlp;
} AecMetrics;

struct AecCore;

int32_t TavixRtcAec_Create(void** aecInst);
int32_t TavixRtcAec_Free(void* aecInst);
/* 0, -1, or AEC_BAD_PARAMETER_ERROR / AEC_UNSPECIFIED_ERROR themselves. */
int32_t TavixRtcAec_Init(void* aecInst, int32_t sampFreq, int32_t scSampFreq);
int TavixRtcAec_set_config(void* aecInst, AecConfig config);
int TavixRtcAec_set_special_config(void* aecInst, int mode, int routing, int value2, int value3);
int32_t TavixRtcAec_BufferFarend(void* aecInst, const int16_t* farend, int16_t nrOfSamples);
int32_t TavixRtcAec_Process(void* aecInst, const int16_t* nearend, const int16_t* nearendH,
                            int16_t* out, int16_t* outH, int16_t nrOfSamples, int16_t msInSndCardBuf,
                            int32_t skew, float voice_probability);
int TavixRtcAec_get_echo_status(void* aecInst, int* status);
int TavixRtcAec_get_far_signal_status(void* aecInst, int* status);
int TavixRtcAec_get_near_signal_status(void* aecInst, int* status);
int TavixRtcAec_GetMetrics(void* aecInst, AecMetrics* metrics);
int TavixRtcAec_GetDelayMetrics(void* aecInst, int* median, int* std, float* fraction_poor_delays);
int TavixRtcAec_get_db_suppressed(void* aecInst, float* first, float* second);
int32_t TavixRtcAec_get_error_code(void* aecInst);
struct AecCore* TavixRtcAec_aec_core(void* aecInst);
int TavixRtcAec_get_report_delay(void* aecInst);
int TavixRtcAec_get_valid_delay_num(void* aecInst);
int TavixRtcAec_get_far_read_status(void* aecInst);
int TavixRtcAec_get_delay_and_quality(void* aecInst, int* delay_ms, int* quality_q14,
                                      int* in_filter);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_H_ */
