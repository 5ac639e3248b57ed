/* The echo canceller instance record and its delay-correction steps,
 * visible to tests. */
#ifndef MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_INTERNAL_H_
#define MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_INTERNAL_H_

#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/aec/echo_cancellation.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kAecInitCheck = 42 };
enum { kDelayCheckPeriod = 501 };
enum { kFarPreBufferSize = 448 };

typedef struct {
  int sample_rate;
  int split_rate;
  int device_rate;
  float samp_factor;
  int16_t skew_mode;
  int known_delay;
  int hold_checks;
  int rate_factor;
  int16_t init_flag;
  int16_t ms_in_snd_card_buf;
  int16_t filt_delay;
  int time_for_delay_change;
  int auto_verdict;
  int auto_offset_ms;
  int check_counter;
  int auto_mode;
  int16_t last_delay_diff;
  int erl_average;
  int prev_delay;
  int prev_std;
  int prev_quality;
  float prev_fraction;
  int routing_countdown;
  int routing;
  int prev_routing;
  int candidate_count;
  int skew_frame_count;
  int resample;
  float skew;
  void* resampler;
  RingBuffer* far_pre_buf;
  int last_error;
  AecCore* core;
} Aec;

/* One delay check on the given readings (delay and spread in ms, quality
 * in Q14, fraction of poor delays): candidate rules, the two-candidate
 * verdict and its overrides. Leaves the verdict in auto_verdict. */
void TavixRtcAec_CheckDelay(Aec* inst, int delay_ms, int quality, int std_ms, float fraction);
/* Applies a verdict of 1 for delay_ms (at least 20 ms) to the offset and the
 * delays. */
void TavixRtcAec_ApplyDelayVerdict(Aec* inst, int delay_ms);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AEC_ECHO_CANCELLATION_INTERNAL_H_ */
