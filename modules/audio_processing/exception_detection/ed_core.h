/* The exception detector's core: far-end spectra aligned with the near end,
 * band levels, the large-echo measurement and the howling analysis. */
#ifndef MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_CORE_H_
#define MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_CORE_H_

#include <stdatomic.h>
#include <stdint.h>

#include "common_audio/ring_buffer.h"
#include "modules/audio_processing/exception_detection/ed_peak_tests.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A 128-point transform has 65 distinct bins, 0 Hz and half the rate included. Frames of 80
   samples and blocks of 64 do not line up, hence the near-end buffering. */
enum { ED_PART_LEN = 64, ED_PART_LEN1 = 65, ED_PART_LEN2 = 128, ED_FRAME_LEN = 80 };
enum { ED_HOWLING_HISTORY = 25, ED_HIGH_BINS = 32, ED_DELAY_HISTORY = 150 };

/* State of one detector. The capture side owns the plain fields; the atomics further down can also
   be polled or cleared from other threads. */
typedef struct EdCore {
  /* Shift already applied to the far read position, a multiple of 64 samples. */
  int known_delay;
  RingBuffer* near_buf;
  RingBuffer* near_buf_high;
  /* Previous block in the first half, current block in the second. */
  float d_buf[ED_PART_LEN2];
  RingBuffer* far_buf;
  /* Far-end samples delivered minus near-end samples consumed, at the low band's rate, corrected
     by 64 for each far spectrum skipped or repeated. */
  int system_delay;
  int mult;
  int sample_rate;
  int special_values[2];

  float far_energy_sum, near_energy_sum;
  float far_energy_smooth, near_energy_smooth;
  float far_level_db, near_level_db;
  /* Counts within the current 1250-block window, cleared together when it closes. */
  int echo_block_count, far_active_count, both_active_count;
  /* Percentage from the last full window; 1 until there is one or when the far end was active too
     rarely. */
  int large_echo_probability;

  void* delay_estimator_farend;
  void* delay_estimator;
  int delay_histogram[ED_DELAY_HISTORY];
  int delay_quality_sum[ED_DELAY_HISTORY];
  int valid_delay_count;
  int delay_logging_started;

  /* Howling analysis. The fields other threads read or clear are atomics. */
  atomic_int howling_control_on;
  atomic_int howling_state;
  /* Frames of probable speech that the gain lowered noticeably; reading the state clears it. */
  atomic_int damped_speech_count;
  _Atomic float howling_frequency_hz;
  /* Set when howling starts or has gone on for another 100 flagged blocks; cleared by the reader. */
  atomic_int new_step_flag;
  int howling_block_count;
  int quiet_block_count;
  int howling_level;
  int last_peak_bin;
  /* Kept between 0.01 and 1 by the analysis. */
  float gain;
  atomic_int instant_howling;
  atomic_int farend_howling;
  int candidate_history[ED_HOWLING_HISTORY];
  int candidate_index;
  /* Entry j belongs to bin 32 + j. Each hit adds 1 and each block scales by 0.99, so the count
     stays below 99. */
  float high_peak_count[ED_HIGH_BINS];
  /* One row per high bin and one column per recent block, holding 0 or 1. */
  uint8_t persistence[ED_HIGH_BINS][ED_HOWLING_HISTORY];
  int persistence_column;
  float spectral_variance;
} EdCore;

int TavixRtcEd_CreateEd(EdCore** core);
int TavixRtcEd_FreeEd(EdCore* core);
int TavixRtcEd_InitEd(EdCore* core, int sample_rate);
void TavixRtcEd_BufferFarendPartition(EdCore* core, const float* farend);
int TavixRtcEd_MoveFarReadPtr(EdCore* core, int elements);
void TavixRtcEd_ProcessFrameCore(EdCore* core, int16_t* near, int16_t* near_high,
                                 int known_delay, float voice_probability);
int TavixRtcEd_GetDelayMetricsCore(EdCore* core, int* median, int* std, int* quality);
int TavixRtcEd_system_delay(const EdCore* core);
void TavixRtcEd_SetSystemDelay(EdCore* core, int delay);
int TavixRtcEd_GetValidDelayNum(const EdCore* core);
void TavixRtcEd_SetSpecialConfig(EdCore* core, int first, int second);
int TavixRtcEd_LargeEchoProbability(const EdCore* core);
int TavixRtcEd_GetDelayAndQuality(EdCore* core, int* delay, int* quality);
int16_t TavixRtcEd_AsymFilt(int16_t filt_old, int16_t in, int16_t step_up, int16_t step_down);
int TavixRtcEd_GetInternalValue(const EdCore* core, float out[2]);

/* Howling analysis and control. */
int TavixRtcEd_EnableHowlingControl(EdCore* core, int on);
void TavixRtcEd_ResetHowling(EdCore* core);
int TavixRtcEd_GetHowlingState(EdCore* core);
int TavixRtcEd_GetHowlingFrequency(EdCore* core, float* hz);
int TavixRtcEd_GetInstantHowlingState(const EdCore* core);
int TavixRtcEd_SetFarendHowlingState(EdCore* core, int flag);
/* One 64-sample block's near spectrum (65 real, then 65 imaginary parts). */
void TavixRtcEd_HowlingAnalysis(EdCore* core, float spectrum[2][ED_PART_LEN1],
                                float voice_probability);
/* Scales one 80-sample frame while howling is held; the high band is silenced. */
void TavixRtcEd_HowlingGain(EdCore* core, int16_t* near, int16_t* near_high,
                            float voice_probability);

#ifdef __cplusplus
}
#endif

#endif /* MODULES_AUDIO_PROCESSING_EXCEPTION_DETECTION_ED_CORE_H_ */
