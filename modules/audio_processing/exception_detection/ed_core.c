/*
 * Lines up stored far-end spectra with near-end audio and measures both. Far-end windows are
 * transformed and queued; each 80-sample near frame is queued too, cut into 64-sample blocks,
 * transformed and paired with one far spectrum, which updates the band levels, the large-echo
 * percentage and, when switched on, the howling analysis. system_delay is the running sample
 * balance between the two sides, and known_delay is the shift already applied to the far read
 * position. A core must be created and then initialised with its rate before frames go in. The
 * howling gain is the step that alters the caller's samples.
 */
#include "modules/audio_processing/exception_detection/ed_core.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/fft/aec_rdft.h"
#include "modules/audio_processing/aec/aec_core.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

/* Four 80-sample frames make exactly five 64-sample blocks, so at most 48 samples wait between
   frames and the near buffer holds at most 48 + 80 = 128. */
enum { kNearBufferSize = 144, kFarBufferSize = 250, kLookahead = 30, kLevelThresholdDb = 35 };
enum { kEchoWindowBlocks = 1250, kEchoMinFarActive = 251 };

/* The transform's setup is shared by all cores, so it runs once per process even when several are
   initialised from different threads. */
static pthread_once_t fft_once = PTHREAD_ONCE_INIT;
static void InitFft(void) { aec_rdft_init(); }

int TavixRtcEd_CreateEd(EdCore** out) {
  if (out == NULL) return -1;
  EdCore* core = (EdCore*)calloc(1, sizeof(EdCore));
  *out = NULL;
  if (core == NULL) return -1;
  core->near_buf = TavixRtc_CreateBuffer(kNearBufferSize, sizeof(int16_t));
  core->near_buf_high = TavixRtc_CreateBuffer(kNearBufferSize, sizeof(int16_t));
  core->far_buf = TavixRtc_CreateBuffer(kFarBufferSize, sizeof(float) * 2 * ED_PART_LEN1);
  core->delay_estimator_farend = TavixRtc_CreateDelayEstimatorFarend(ED_PART_LEN1, ED_DELAY_HISTORY);
  if (core->delay_estimator_farend != NULL)
    core->delay_estimator = TavixRtc_CreateDelayEstimator(core->delay_estimator_farend, kLookahead);
  /* If the far-end half of the estimator failed, delay_estimator is still NULL from calloc, so
     testing it covers both. */
  if (core->near_buf == NULL || core->near_buf_high == NULL || core->far_buf == NULL ||
      core->delay_estimator == NULL) {
    TavixRtcEd_FreeEd(core);
    return -1;
  }
  core->special_values[0] = 0;
  /* UpdateLevels gathers the large-echo counts only while this value is 3, so they start switched
     off. */
  core->special_values[1] = 1;
  atomic_store(&core->howling_control_on, 0);
  TavixRtcEd_ResetHowling(core);
  /* No bin has this number, so the first howling candidate counts as a new peak. */
  core->last_peak_bin = -1;
  core->gain = 1.0f;
  *out = core;
  return 0;
}

int TavixRtcEd_FreeEd(EdCore* core) {
  if (core == NULL) return -1;
  TavixRtc_FreeBuffer(core->near_buf);
  TavixRtc_FreeBuffer(core->near_buf_high);
  TavixRtc_FreeBuffer(core->far_buf);
  /* The estimator was built on the far-end object, so it is released first. */
  TavixRtc_FreeDelayEstimator(core->delay_estimator);
  TavixRtc_FreeDelayEstimatorFarend(core->delay_estimator_farend);
  free(core);
  return 0;
}

int TavixRtcEd_InitEd(EdCore* core, int sample_rate) {
  pthread_once(&fft_once, InitFft);
  core->sample_rate = sample_rate;
  if (TavixRtc_InitBuffer(core->near_buf) == -1 || TavixRtc_InitBuffer(core->near_buf_high) == -1 ||
      TavixRtc_InitBuffer(core->far_buf) == -1)
    return -1;
  core->system_delay = 0;
  /* The estimator is made and kept ready; nothing feeds it, so it reports no
   * delay (its statistics stay empty). */
  if (TavixRtc_InitDelayEstimatorFarend(core->delay_estimator_farend) != 0 ||
      TavixRtc_InitDelayEstimator(core->delay_estimator) != 0)
    return -1;
  memset(core->delay_histogram, 0, sizeof(core->delay_histogram));
  memset(core->delay_quality_sum, 0, sizeof(core->delay_quality_sum));
  core->valid_delay_count = 0;
  core->delay_logging_started = 0;
  /* Works out as the low band's rate over 8000: 8000 gives 1, while 16000 and 32000 both give 2,
     because 32 kHz is handled through its 16 kHz low band. */
  core->mult = sample_rate == 32000 ? sample_rate / 16000 : sample_rate / 8000;
  memset(core->d_buf, 0, sizeof(core->d_buf));
  core->known_delay = 0;
  core->far_energy_sum = core->near_energy_sum = 0.0f;
  core->far_energy_smooth = core->near_energy_smooth = 0.0f;
  core->far_level_db = core->near_level_db = 0.0f;
  core->echo_block_count = core->far_active_count = core->both_active_count = 0;
  core->large_echo_probability = 1;
  TavixRtcEd_ResetHowling(core);
  return 0;
}

/* Positive elements skip far spectra, negative ones return to older ones. Each spectrum stands for
   64 new samples, so the balance changes by 64 per step reported as made: going back 3 adds 192. */
int TavixRtcEd_MoveFarReadPtr(EdCore* core, int elements) {
  const int moved = TavixRtc_MoveReadPtr(core->far_buf, elements);
  core->system_delay -= moved * ED_PART_LEN;
  return moved;
}

void TavixRtcEd_BufferFarendPartition(EdCore* core, const float* farend) {
  float xf[2][ED_PART_LEN1];
  /* A full queue gives up its oldest spectrum; going through MoveFarReadPtr keeps system_delay in
     step with the loss. */
  if (TavixRtc_available_write(core->far_buf) < 1) TavixRtcEd_MoveFarReadPtr(core, 1);
  TavixRtcAec_TimeToFrequency(farend, xf, 0);
  TavixRtc_WriteBuffer(core->far_buf, &xf[0][0], 1);
}

/* Band levels of the far and near spectra in 250-1750 Hz and, when asked
 * for, the share of far-active blocks in which the near end is active too. */
static void UpdateLevels(EdCore* core, float xf[2][ED_PART_LEN1], float df[2][ED_PART_LEN1]) {
  /* A bin is 62.5 Hz wide at 8 kHz and 125 Hz at 16 kHz, so mult 1 sums bins 4-27 and mult 2 sums
     bins 2-13. */
  const int b0 = 4 / core->mult;
  const int bins = 24 / core->mult;
  float far = 0.0f, near = 0.0f;
  for (int k = b0; k < b0 + bins; ++k) {
    far += xf[0][k] * xf[0][k] + xf[1][k] * xf[1][k];
    near += df[0][k] * df[0][k] + df[1][k] * df[1][k];
  }
  core->far_energy_sum = far;
  core->near_energy_sum = near;
  core->far_energy_smooth = 0.9f * core->far_energy_smooth + 0.1f * far;
  core->near_energy_smooth = 0.9f * core->near_energy_smooth + 0.1f * near;
  /* Floored: silence would give minus infinity. */
  core->far_level_db = TavixRtcAec_LevelDb(core->far_energy_smooth, (float)bins);
  core->near_level_db = TavixRtcAec_LevelDb(core->near_energy_smooth, (float)bins);

  if (core->special_values[1] != 3) return;
  if (core->echo_block_count < kEchoWindowBlocks) {
    if (core->far_level_db > kLevelThresholdDb) {
      ++core->far_active_count;
      if (core->near_level_db > kLevelThresholdDb) ++core->both_active_count;
    }
    ++core->echo_block_count;
  } else {
    /* The block after 1250 counted ones closes the window and is not counted itself. With 400
       far-active blocks, 100 of them near-active too, the result is 25; with 250 or fewer
       far-active blocks it falls back to 1. */
    core->large_echo_probability = core->far_active_count >= kEchoMinFarActive
                                       ? core->both_active_count * 100 / core->far_active_count
                                       : 1;
    core->echo_block_count = core->far_active_count = core->both_active_count = 0;
  }
}

void TavixRtcEd_ProcessFrameCore(EdCore* core, int16_t* near, int16_t* near_high, int known_delay,
                                 float voice_probability) {
  TavixRtc_WriteBuffer(core->near_buf, near, ED_FRAME_LEN);
  if (core->sample_rate == 32000 && near_high != NULL)
    TavixRtc_WriteBuffer(core->near_buf_high, near_high, ED_FRAME_LEN);

  /* Far end running dry: compare with older spectra rather than none. */
  if (core->system_delay < ED_FRAME_LEN) TavixRtcEd_MoveFarReadPtr(core, -(core->mult + 1));

  /* Integer division truncates towards zero, which leaves a dead zone around the target. Going
     from 0 to a known_delay of 160 gives -192 / 64 = -3, and core->known_delay becomes 192; the
     next frame computes 0 / 64 and stays put. */
  const int move = (core->known_delay - known_delay - 32) / ED_PART_LEN;
  const int moved = TavixRtcEd_MoveFarReadPtr(core, move);
  core->known_delay -= moved * ED_PART_LEN;

  while (TavixRtc_available_read(core->near_buf) >= ED_PART_LEN) {
    int16_t block[ED_PART_LEN];
    int16_t* ptr = NULL;
    TavixRtc_ReadBuffer(core->near_buf, (void**)&ptr, block, ED_PART_LEN);
    /* The high band is read only to be dropped, so that its buffer drains at the same pace as the
       low band's. */
    if (core->sample_rate == 32000 && TavixRtc_available_read(core->near_buf_high) >= ED_PART_LEN) {
      int16_t high[ED_PART_LEN];
      int16_t* high_ptr = NULL;
      TavixRtc_ReadBuffer(core->near_buf_high, (void**)&high_ptr, high, ED_PART_LEN);
    }
    /* The new block fills the upper half and the previous one sits in the lower half, giving
       128-sample windows that overlap by half. ptr may point into the ring instead of at block, so
       the samples are taken through ptr. */
    for (int i = 0; i < ED_PART_LEN; ++i) core->d_buf[ED_PART_LEN + i] = (float)ptr[i];
    float df[2][ED_PART_LEN1];
    TavixRtcAec_TimeToFrequency(core->d_buf, df, 0);
    memcpy(core->d_buf, core->d_buf + ED_PART_LEN, sizeof(float) * ED_PART_LEN);

    float xf[2][ED_PART_LEN1];
    float* xf_ptr = NULL;
    if (TavixRtc_ReadBuffer(core->far_buf, (void**)&xf_ptr, &xf[0][0], 1) == 1) {
      if (xf_ptr != &xf[0][0]) memcpy(xf, xf_ptr, sizeof(xf));
    } else {
      /* Without a far spectrum the block counts as far-end silence. */
      memset(xf, 0, sizeof(xf));
    }

    if (atomic_load(&core->howling_control_on)) TavixRtcEd_HowlingAnalysis(core, df, voice_probability);
    UpdateLevels(core, xf, df);
  }
  /* Taken per frame and not per block: over four frames, 4 * 80 equals the 5 * 64 samples of
     spectra read. */
  core->system_delay -= ED_FRAME_LEN;
  /* Runs last, so the blocks analysed above hold the samples as they were before this frame's
     gain. */
  TavixRtcEd_HowlingGain(core, near, near_high, voice_probability);
}

int TavixRtcEd_GetDelayMetricsCore(EdCore* core, int* median, int* std, int* quality) {
  (void)core;
  (void)median;
  (void)std;
  (void)quality;
  /* The estimator is never fed, so delay logging never starts and there are
   * no statistics to report. */
  return -1;
}

int TavixRtcEd_system_delay(const EdCore* core) { return core->system_delay; }

void TavixRtcEd_SetSystemDelay(EdCore* core, int delay) {
  core->system_delay = delay < 0 ? 0 : delay;
}

int TavixRtcEd_GetValidDelayNum(const EdCore* core) { return core->valid_delay_count; }

void TavixRtcEd_SetSpecialConfig(EdCore* core, int first, int second) {
  core->special_values[0] = first;
  core->special_values[1] = second;
}

int TavixRtcEd_LargeEchoProbability(const EdCore* core) { return core->large_echo_probability; }

/* Converts blocks to milliseconds after removing the lookahead: a block lasts 4 ms with mult 2 and
   8 ms with mult 1. mult is the divisor, so InitEd has to come first. */
int TavixRtcEd_GetDelayAndQuality(EdCore* core, int* delay, int* quality) {
  const int block_ms_den = 8 * core->mult;
  *delay = (TavixRtc_last_delay(core->delay_estimator) - kLookahead) * ED_PART_LEN / block_ms_den;
  *quality = TavixRtc_last_delay_quality(core->delay_estimator);
  return *delay;
}

/* Smooths with separate shifts for rising and falling input. From 100 towards 200 with step_up 2
   it moves by 100 >> 2 to 125; from 200 towards 100 with step_down 3 it moves by 12 to 188. An old
   value at either int16 limit is taken as "no history" and replaced by the input. */
int16_t TavixRtcEd_AsymFilt(int16_t filt_old, int16_t in, int16_t step_up, int16_t step_down) {
  if (filt_old == 32767 || filt_old == -32768) return in;
  if (filt_old <= in) return (int16_t)(filt_old + ((in - filt_old) >> step_up));
  return (int16_t)(filt_old - ((filt_old - in) >> step_down));
}

int TavixRtcEd_GetInternalValue(const EdCore* core, float out[2]) {
  out[0] = core->far_level_db;
  out[1] = core->near_level_db;
  return 2;
}
