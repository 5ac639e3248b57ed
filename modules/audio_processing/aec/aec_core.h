/*
 * Echo canceller core: 64-sample partitions of the lower band, a partitioned
 * frequency-domain adaptive filter (normalised LMS over the 128-point real
 * FFT), a coherence-based suppressor with comfort noise, level trackers that
 * can attenuate whole blocks, echo metrics and the delay logging that drives
 * the instance's automatic delay correction.
 *
 * The record is visible to the instance and the tests; only the core changes
 * it.
 */
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_

#include <stdint.h>

#include "common_audio/ring_buffer.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PART_LEN = 64 };              /* samples per partition */
enum { PART_LEN1 = PART_LEN + 1 };   /* frequency bins */
enum { PART_LEN2 = PART_LEN * 2 };   /* FFT length */
enum { FRAME_LEN = 80 };             /* samples per frame from the instance */
enum { kNormalNumPartitions = 12 };
enum { kExtendedNumPartitions = 32 };
enum { kMaxNumPartitions = kExtendedNumPartitions };
enum { kLookaheadBlocks = 15 };
enum { kHistorySizeBlocks = 140 };   /* delay histogram and estimator history */
enum { kFarBufferPartitions = 250 }; /* far spectra kept */
enum { kAecBlockCountMax = 1200000 };

/* Echo statistics (dB). */
typedef struct {
  float instant;
  float average;
  float min;
  float max;
  float sum;
  float hisum;
  float himean;
  int counter;
  int hicounter;
} Stats;

/* Power of one signal, in frames of 5 blocks and averages of 50 frames. */
typedef struct {
  float sum;
  int frame_counter;
  float frame_level;
  float long_sum;
  int long_counter;
  float min_level;
  float average_level;
} PowerLevel;

/* Rise and fall tracker of a level in dB. */
typedef struct {
  int first;
  int rising;
  int count;
  float rise;
  float fall;
  float rise_threshold;
  float level_threshold;
  float floor_plus_3;
  float previous;
  float current;
  float fall_threshold;
  float maximum;
  float minimum;
} SignalTracker;

typedef struct AecCore {
  int known_delay;
  RingBuffer* near_buf;
  RingBuffer* out_buf;
  RingBuffer* near_buf_high;
  RingBuffer* out_buf_high;
  int block_counter;

  float d_buf[PART_LEN2];
  float e_buf[PART_LEN2];
  float d_buf_high[PART_LEN2];

  float x_pow[PART_LEN1];
  float d_pow[PART_LEN1];
  float e_pow[PART_LEN1];
  float d_min_pow[PART_LEN1];
  float d_init_min_pow[PART_LEN1];
  float* noise_pow;
  float levels_db[4]; /* far, near, noise floor, error */

  float xf_buf[2][kMaxNumPartitions * PART_LEN1];
  float wf_buf[2][kMaxNumPartitions * PART_LEN1];
  float sde[PART_LEN1][2];
  float sxd[PART_LEN1][2];
  /* Windowed far spectra, newest first from slot |xfw_pos| on, wrapping:
     a new block turns the ring instead of moving every spectrum. */
  float xfw_buf[kMaxNumPartitions * PART_LEN1][2];
  int xfw_pos;
  float sx[PART_LEN1];
  float sd[PART_LEN1];
  float se[PART_LEN1];

  /* Suppression state. */
  float hnl_fb_min;
  float hnl_fb_local_min;
  float hnl_xd_avg_min;
  int near_history_blocks;
  /* A minimum just taken from an unheard far end on trial: blocks since,
     and how many of them were coherent too; -1 when none is. */
  int xd_trial_blocks;
  int xd_trial_coherent;
  int hnl_new_min;
  int hnl_min_ctr;
  float over_drive;
  float over_drive_sm;
  int nlp_mode;
  float gain_average;
  float gain_low_average;
  float gain_median;
  float gain_quartile;
  float out_buf_ola[PART_LEN];
  int strong_mode;
  int block_state;
  int16_t st_near_state;
  int16_t echo_state;
  int16_t diverge_state;
  float sum_sx;
  float sum_sd;
  float sum_se;
  float sum_sd_low;
  float sum_sd_high;
  float residual_level;
  float out_pow[PART_LEN1];
  int16_t low_floor;
  int16_t low_peak;
  int16_t low_span;
  int16_t near_floor;
  int16_t near_peak;
  int16_t near_span;
  SignalTracker far_tracker;
  SignalTracker near_tracker;
  SignalTracker low_tracker;
  int state_counter;
  float suppressed_sum;

  int xf_buf_pos;
  RingBuffer* far_buf;
  RingBuffer* far_buf_windowed;
  int system_delay;
  int mult;
  int sample_rate;
  uint32_t seed;
  float filter_step;
  float error_threshold;
  int noise_est_counter;

  PowerLevel far_level;
  PowerLevel near_level;
  PowerLevel linout_level;
  PowerLevel nlpout_level;
  int metrics_mode;
  Stats erl;
  Stats erle;
  Stats a_nlp;

  int delay_histogram[kHistorySizeBlocks];
  int num_delay_values;
  int delay_logging_enabled;
  void* delay_estimator_farend;
  void* delay_estimator;
  int delay_median;
  int delay_std;
  float fraction_poor_delays;
  int metrics_auto_update;

  int special_mode;
  int routing;
  int special_value2;
  int routing_is_zero;
  int block_count;
  int start_phase;
  int voice_count;
  int voice_hold;
  int voice_hold_count;
  int prev_routing;

  int extended_filter_enabled;
  int refined_filter_enabled;
  int num_partitions;
  int diverged;
  int peak_partition;
  int delay_in_filter;
  int far_read_ok;
} AecCore;

/* Kernel slots; the pipeline calls through them. They hold the plain
 * kernels, set once per process. */
typedef void (*TavixRtcAec_FilterFar_t)(AecCore* aec, float yf[2][PART_LEN1]);
typedef void (*TavixRtcAec_ScaleErrorSignal_t)(AecCore* aec, float ef[2][PART_LEN1]);
typedef void (*TavixRtcAec_FilterAdaptation_t)(AecCore* aec, float* fft,
                                               float ef[2][PART_LEN1]);
typedef void (*TavixRtcAec_OverdriveAndSuppress_t)(AecCore* aec, float hNl[PART_LEN1],
                                                   float hnl_fb, float efw[2][PART_LEN1]);
extern TavixRtcAec_FilterFar_t TavixRtcAec_FilterFar;
extern TavixRtcAec_ScaleErrorSignal_t TavixRtcAec_ScaleErrorSignal;
extern TavixRtcAec_FilterAdaptation_t TavixRtcAec_FilterAdaptation;
extern TavixRtcAec_OverdriveAndSuppress_t TavixRtcAec_OverdriveAndSuppress;

/* sin(pi i / 128), i = 0..64. */
extern const float TavixRtcAec_sqrtHanning[PART_LEN1];
extern const float TavixRtcAec_weightCurve[PART_LEN1];
extern const float TavixRtcAec_overDriveCurve[PART_LEN1];

int TavixRtcAec_CreateAec(AecCore** aec);
int TavixRtcAec_FreeAec(AecCore* aec);
int TavixRtcAec_InitAec(AecCore* aec, int sample_rate);
void TavixRtcAec_BufferFarendPartition(AecCore* aec, const float* farend);
int TavixRtcAec_MoveFarReadPtr(AecCore* aec, int partitions);
void TavixRtcAec_ProcessFrame(AecCore* aec, const int16_t* nearend, const int16_t* nearend_high,
                              int known_delay, int16_t* out, int16_t* out_high,
                              float voice_probability);

void TavixRtcAec_SetConfigCore(AecCore* aec, int nlp_mode, int metrics_mode, int delay_logging);
int TavixRtcAec_SetSpecialConfig(AecCore* aec, int mode, int routing, int value2);
void TavixRtcAec_enable_extended_filter(AecCore* aec, int enable);
void TavixRtcAec_enable_refined_adaptive_filter(AecCore* aec, int enable);
int TavixRtcAec_extended_filter_enabled(const AecCore* aec);
int TavixRtcAec_refined_adaptive_filter_enabled(const AecCore* aec);
int TavixRtcAec_system_delay(const AecCore* aec);
void TavixRtcAec_SetSystemDelay(AecCore* aec, int delay);

int TavixRtcAec_GetDelayMetricsCore(AecCore* aec, int* median, int* std, float* fraction);
int TavixRtcAec_GetDelayAndQuality(AecCore* aec, int* delay_ms, int* quality, int* in_filter);
void TavixRtcAec_GetEchoStats(const AecCore* aec, Stats* erl, Stats* erle, Stats* a_nlp);
void TavixRtcAec_GetDbSuppressed(const AecCore* aec, float* first, float* second);
int TavixRtcAec_GetInternalValue(const AecCore* aec, float out[2]);
int TavixRtcAec_echo_state(const AecCore* aec);
int TavixRtcAec_far_signal_state(const AecCore* aec);
int TavixRtcAec_near_signal_state(const AecCore* aec);
int TavixRtcAec_GetValidDelayNum(const AecCore* aec);
int TavixRtcAec_GetFarReadStatus(const AecCore* aec);

/* One tracker step on 16-bit values (floors: 10 up, 3 down; peaks: 3 up,
 * 10 down); a state still at a start value takes the new value. */
int16_t TavixRtcAec_AsymFilt(int16_t state, int16_t new_value, int up_shift, int down_shift);

/* Parts of the block pipeline shared by the two halves of the core. */
void TavixRtcAec_TimeToFrequency(const float time[PART_LEN2], float freq[2][PART_LEN1],
                                 int window);
/* 10 log10(sqrt(power / count)), with the power floored at 1e-10. */
float TavixRtcAec_LevelDb(float power, float count);
void TavixRtcAec_InitStats(Stats* s);
void TavixRtcAec_UpdateLevel(PowerLevel* level, float in[2][PART_LEN1]);
/* Reads one far spectrum; an empty buffer rewinds by two first and clears
 * far_read_ok. */
void TavixRtcAec_ReadFarSpectrum(AecCore* aec, RingBuffer* buf, float out[2][PART_LEN1]);
/* Suppression, comfort noise and synthesis of one block (after the filter
 * update): writes 64 output samples, and 64 high-band samples at 32 kHz. */
void TavixRtcAec_Suppress(AecCore* aec, float efw_linear[2][PART_LEN1], float out[PART_LEN],
                          float out_high[PART_LEN]);
void TavixRtcAec_InitSuppression(AecCore* aec);
void TavixRtcAec_InitTracker(SignalTracker* t, float rise_threshold, float level_threshold,
                             float floor_plus_3, float fall_threshold);
void TavixRtcAec_AnalyzeSignal(SignalTracker* t, float v);
void TavixRtcAec_OverdriveAndSuppress_C(AecCore* aec, float hNl[PART_LEN1], float hnl_fb,
                                        float efw[2][PART_LEN1]);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_AEC_AEC_CORE_H_ */
