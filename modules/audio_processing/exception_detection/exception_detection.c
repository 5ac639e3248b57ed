/*
 * Wraps the detector core in a handle that checks arguments, records error codes and estimates how
 * far the far end must be shifted. Playout samples are gathered into half-overlapping 128-sample
 * windows and passed to the core as spectra. Each capture block combines the reported stream delay
 * with the core's sample balance into a smoothed delay, then hands the core 80-sample frames
 * together with the shift in force. Create must be followed by Init before audio is accepted, and
 * both audio paths work on the same balance and far-end queue.
 */
#include "modules/audio_processing/exception_detection/exception_detection.h"

#include <stdlib.h>

#include "common_audio/ring_buffer.h"
#include "modules/audio_processing/exception_detection/ed_core.h"

/* The flag compared with kInitCheck is 0 after calloc, so a handle that has not been through Init
   is refused. The pre-buffer carries under 128 samples between calls and takes at most 160 more. */
enum { kInitCheck = 42, kPreBufferSize = 448, kMaxStreamDelayMs = 500 };

typedef struct {
  int sample_rate;
  int device_rate;
  /* Shift currently asked of the core, in low-band samples; it changes only after a lasting
     difference or when the far end runs dry. */
  int known_delay;
  int rate_factor;
  uint16_t init_flag;
  int16_t stream_delay_ms;
  /* Smoothed delay in samples, never below 0. */
  int16_t filt_delay;
  int time_for_delay_change;
  int16_t last_delay_diff;
  int offset_candidate;
  /* Milliseconds added to the reported delay; it is 0 after each reset. */
  int delay_offset_ms;
  int offset_quality_threshold;
  int frames_since_change;
  int offset_changes;
  int auto_delay_mode_on;
  int auto_delay_mode_2;
  RingBuffer* far_pre_buffer;
  /* The last failure or warning. Successful block calls leave it as it is; a successful Init
     clears it. */
  int last_error;
  EdCore* core;
} EdInstance;

/* Builds the core first, then the pre-buffer, and undoes the earlier steps when a later one fails,
   so the caller gets a whole instance or NULL. */
int32_t TavixRtcEd_Create(void** inst) {
  if (inst == NULL) return -1;
  *inst = NULL;
  EdInstance* self = (EdInstance*)calloc(1, sizeof(EdInstance));
  if (self == NULL) return -1;
  if (TavixRtcEd_CreateEd(&self->core) != 0) {
    free(self);
    return -1;
  }
  self->far_pre_buffer = TavixRtc_CreateBuffer(kPreBufferSize, sizeof(float));
  if (self->far_pre_buffer == NULL) {
    TavixRtcEd_FreeEd(self->core);
    free(self);
    return -1;
  }
  self->init_flag = 0;
  self->last_error = 0;
  *inst = self;
  return 0;
}

int32_t TavixRtcEd_Free(void* inst) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  TavixRtc_FreeBuffer(self->far_pre_buffer);
  TavixRtcEd_FreeEd(self->core);
  free(self);
  return 0;
}

static void ResetOffsetState(EdInstance* self) {
  self->offset_candidate = 0;
  self->delay_offset_ms = 0;
  self->offset_quality_threshold = 8500;
  self->frames_since_change = 500;
  self->offset_changes = 0;
}

/* Rates are checked before anything is changed, so a refused call leaves a running instance's
   stream as it was. Apart from that it restarts all delay tracking and turns the automatic delay
   modes off. */
int32_t TavixRtcEd_Init(void* inst, int32_t sample_rate, int32_t device_rate) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  if ((sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 &&
       sample_rate != 48000) ||
      device_rate < 1 || device_rate > 96000) {
    self->last_error = ED_BAD_PARAMETER_ERROR;
    return -1;
  }
  /* 48 kHz is processed as its 0-16 kHz split, like 32 kHz. */
  const int rate = sample_rate == 48000 ? 32000 : sample_rate;
  if (TavixRtcEd_InitEd(self->core, rate) != 0) {
    self->last_error = ED_UNSPECIFIED_ERROR;
    return -1;
  }
  if (TavixRtc_InitBuffer(self->far_pre_buffer) == -1) {
    self->last_error = ED_UNSPECIFIED_ERROR;
    return -1;
  }
  /* Windows overlap by half: the first one starts behind 64 zero samples. */
  TavixRtc_MoveReadPtr(self->far_pre_buffer, -ED_PART_LEN);
  /* Set only after the core and the pre-buffer were initialised, so a failure during the first
     Init leaves the handle refused. */
  self->init_flag = kInitCheck;
  self->sample_rate = rate;
  self->device_rate = device_rate;
  self->known_delay = 0;
  /* 1 for 8 kHz and 2 otherwise, so 8 * rate_factor is the number of low-band samples per
     millisecond. */
  self->rate_factor = (rate == 32000 ? 16000 : rate) / 8000;
  self->stream_delay_ms = 0;
  self->filt_delay = 0;
  self->time_for_delay_change = 0;
  self->last_delay_diff = 0;
  ResetOffsetState(self);
  self->auto_delay_mode_on = 0;
  self->auto_delay_mode_2 = 0;
  self->last_error = 0;
  return 0;
}

int32_t TavixRtcEd_set_config(void* inst, EdConfig config) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  if (self->init_flag != kInitCheck) {
    self->last_error = ED_UNINITIALIZED_ERROR;
    return -1;
  }
  if (config.delay_logging < 0 || config.delay_logging > 1) {
    self->last_error = ED_BAD_PARAMETER_ERROR;
    return -1;
  }
  /* Modes are only switched on here: 0 leaves an earlier choice standing, and 2 sets both flags.
     Init is what clears them. */
  if (config.auto_delay_mode != 0) self->auto_delay_mode_on = 1;
  if (config.auto_delay_mode == 2) self->auto_delay_mode_2 = 1;
  return 0;
}

/* The checks every block call makes, in their order: the samples, the
 * initialisation, then the block length. 0, or the error code recorded. */
static int BlockCallError(EdInstance* self, const int16_t* samples, int16_t n) {
  if (samples == NULL) return ED_NULL_POINTER_ERROR;
  if (self->init_flag != kInitCheck) return ED_UNINITIALIZED_ERROR;
  if (n != 80 && n != 160) return ED_BAD_PARAMETER_ERROR;
  return 0;
}

/* Accepts 80 or 160 low-band samples. Starting from the 64 zeros, every four 80-sample calls
   produce five windows, the same pace at which the near side consumes spectra. */
int32_t TavixRtcEd_BufferFarend(void* inst, const int16_t* farend, int16_t n) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  const int error = BlockCallError(self, farend, n);
  if (error != 0) {
    self->last_error = error;
    return -1;
  }
  /* Counted on arrival, including samples that still wait in the pre-buffer for a full window. */
  self->core->system_delay += n;
  float samples[160];
  for (int i = 0; i < n; ++i) samples[i] = (float)farend[i];
  TavixRtc_WriteBuffer(self->far_pre_buffer, samples, (size_t)n);
  while (TavixRtc_available_read(self->far_pre_buffer) >= ED_PART_LEN2) {
    float window[ED_PART_LEN2];
    float* ptr = NULL;
    TavixRtc_ReadBuffer(self->far_pre_buffer, (void**)&ptr, window, ED_PART_LEN2);
    TavixRtcEd_BufferFarendPartition(self->core, ptr);
    /* Stepping back half a window makes its second half the first half of the next one, and leaves
       64 samples fewer per turn, so the loop ends. */
    TavixRtc_MoveReadPtr(self->far_pre_buffer, -ED_PART_LEN);
  }
  return 0;
}

/* The filtered delay follows the reported one; a difference that lasts 51
 * blocks moves the far read position by it. */
static void UpdateKnownDelay(EdInstance* self) {
  /* At 16 kHz, a reported 100 ms with 1280 samples of balance gives 1600 - 1280 + 160 = 480. */
  int current = self->stream_delay_ms * 8 * self->rate_factor - self->core->system_delay +
                80 * self->rate_factor;
  /* Too little delay left: one far spectrum is skipped, and the 64 samples are added only if the
     move took place. */
  if (current < ED_PART_LEN) current += ED_PART_LEN * TavixRtcEd_MoveFarReadPtr(self->core, 1);
  /* A fifth of the new value is taken per block, so a jump from 0 to 480 shows first as 96.
     Negative results become 0. */
  const int16_t filtered = (int16_t)(0.2 * current + 0.8 * self->filt_delay);
  self->filt_delay = filtered > 0 ? filtered : 0;

  const int diff = self->filt_delay - self->known_delay;
  /* Differences from 96 to 224 are accepted and restart the count. Larger ones count towards a
     longer shift, smaller ones towards a shorter one, and a swing from one side to the other
     restarts it too. */
  if (diff >= 225) {
    self->time_for_delay_change = self->last_delay_diff >= 96 ? self->time_for_delay_change + 1 : 0;
  } else if (self->known_delay > 0 && diff <= 95) {
    self->time_for_delay_change = self->last_delay_diff < 225 ? self->time_for_delay_change + 1 : 0;
  } else {
    self->time_for_delay_change = 0;
  }
  self->last_delay_diff = (int16_t)diff;
  if (self->time_for_delay_change >= 51) {
    /* Leaves a difference of 160, the middle of the accepted range, so the next small change does
       not trigger another move. With 200 smoothed the shift becomes 40; at 160 or less it becomes
       0. */
    self->known_delay = self->filt_delay > 160 ? self->filt_delay - 160 : 0;
    self->frames_since_change = 0;
  }
  /* Under one millisecond of far end is left, 15 samples or fewer at 16 kHz, so the estimate has
     nothing to stand on and starts over. */
  if (self->core->system_delay / (8 * self->rate_factor) <= 0) {
    self->filt_delay = 0;
    self->time_for_delay_change = 0;
    self->known_delay = 0;
    self->last_delay_diff = 0;
    ResetOffsetState(self);
  }
}

/* Runs one capture block: checks, delay update, then one core call per 80 samples. The samples are
   changed in place when the howling gain acts. */
int32_t TavixRtcEd_Process(void* inst, int16_t* near, int16_t* near_high, int16_t n,
                           int16_t stream_delay_ms, int32_t debug_flag, float voice_probability) {
  (void)debug_flag;
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  const int error = BlockCallError(self, near, n);
  if (error != 0) {
    self->last_error = error;
    return -1;
  }
  /* The high band is required at 32 kHz, which includes streams initialised with 48 kHz. */
  if (near_high == NULL && self->sample_rate == 32000) {
    self->last_error = ED_NULL_POINTER_ERROR;
    return -1;
  }
  int32_t result = 0;
  /* An out-of-range delay is only a warning: it is clamped to 0 or 500 ms and the block is still
     processed, although -1 is returned. */
  if (stream_delay_ms < 0 || stream_delay_ms > kMaxStreamDelayMs) {
    stream_delay_ms = stream_delay_ms < 0 ? 0 : kMaxStreamDelayMs;
    self->last_error = ED_BAD_PARAMETER_WARNING;
    result = -1;
  }
  self->stream_delay_ms = stream_delay_ms;
  ++self->frames_since_change;
  /* The automatic offset stays inert: the delay estimator is never fed. */
  self->stream_delay_ms = (int16_t)(self->stream_delay_ms + self->delay_offset_ms);
  UpdateKnownDelay(self);
  /* A 160-sample block is two core frames, both using the shift computed once above. */
  for (int k = 0; k < n / ED_FRAME_LEN; ++k) {
    TavixRtcEd_ProcessFrameCore(self->core, near + ED_FRAME_LEN * k,
                                near_high != NULL ? near_high + ED_FRAME_LEN * k : NULL,
                                self->known_delay, voice_probability);
  }
  return result;
}

int32_t TavixRtcEd_GetDelayMetrics(void* inst, int* median, int* std, int* quality) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL) return -1;
  if (median == NULL || std == NULL) {
    self->last_error = ED_NULL_POINTER_ERROR;
    return -1;
  }
  if (self->init_flag != kInitCheck) {
    self->last_error = ED_UNINITIALIZED_ERROR;
    return -1;
  }
  /* The core's answer is -1 by design, so an initialised call ends with the unsupported-function
     code and the outputs unwritten. */
  if (TavixRtcEd_GetDelayMetricsCore(self->core, median, std, quality) == -1) {
    self->last_error = ED_UNSUPPORTED_FUNCTION_ERROR;
    return -1;
  }
  return 0;
}

int32_t TavixRtcEd_get_error_code(void* inst) {
  return inst == NULL ? -1 : ((EdInstance*)inst)->last_error;
}

/* The core still belongs to the instance and is gone after Free. */
struct EdCore* TavixRtcEd_ed_core(void* inst) {
  return inst == NULL ? NULL : ((EdInstance*)inst)->core;
}

int32_t TavixRtcEd_get_valid_delay_num(void* inst) {
  return inst == NULL ? -1 : TavixRtcEd_GetValidDelayNum(((EdInstance*)inst)->core);
}

/* Returns the delay itself, which may be negative. It is a multiple of 4 or 8 ms, so -1 can only
   mean a missing argument. */
int32_t TavixRtcEd_get_delay_and_quality(void* inst, int* delay, int* quality) {
  if (inst == NULL || delay == NULL || quality == NULL) return -1;
  return TavixRtcEd_GetDelayAndQuality(((EdInstance*)inst)->core, delay, quality);
}

int32_t TavixRtcEd_set_special_config(void* inst, int first, int second) {
  if (inst == NULL) return -1;
  TavixRtcEd_SetSpecialConfig(((EdInstance*)inst)->core, first, second);
  return 0;
}

int32_t TavixRtcEd_large_echo_probability(void* inst) {
  return inst == NULL ? -1 : TavixRtcEd_LargeEchoProbability(((EdInstance*)inst)->core);
}

/* A snapshot without a lock: the copied fields are plain ones that the audio calls change, so the
   caller has to keep those calls from running meanwhile. */
int32_t TavixRtcEd_GetInternals(void* inst, EdInternals* out) {
  EdInstance* self = (EdInstance*)inst;
  if (self == NULL || out == NULL) return -1;
  out->known_delay = self->known_delay;
  out->filt_delay = self->filt_delay;
  out->system_delay = self->core->system_delay;
  out->far_spectra = (int)TavixRtc_available_read(self->core->far_buf);
  out->time_for_delay_change = self->time_for_delay_change;
  out->howling_level = self->core->howling_level;
  out->howling_block_count = self->core->howling_block_count;
  out->quiet_block_count = self->core->quiet_block_count;
  out->howling_gain = self->core->gain;
  out->far_level_db = self->core->far_level_db;
  out->near_level_db = self->core->near_level_db;
  return 0;
}

int32_t TavixRtcEd_set_howling_control(void* inst, int on) {
  return inst == NULL ? -1 : TavixRtcEd_EnableHowlingControl(((EdInstance*)inst)->core, on);
}

/* The read clears the damped-speech count, so two pollers would each see only part of it. */
int32_t TavixRtcEd_howling_state(void* inst) {
  return inst == NULL ? -1 : TavixRtcEd_GetHowlingState(((EdInstance*)inst)->core);
}

int32_t TavixRtcEd_howling_frequency(void* inst, float* hz) {
  /* 0 and not -1, since a non-zero result tells the caller that a new howling step was reached. */
  if (inst == NULL || hz == NULL) return 0;
  return TavixRtcEd_GetHowlingFrequency(((EdInstance*)inst)->core, hz);
}

int32_t TavixRtcEd_instant_howling_state(void* inst) {
  return inst == NULL ? -1 : TavixRtcEd_GetInstantHowlingState(((EdInstance*)inst)->core);
}

int32_t TavixRtcEd_set_farend_howling(void* inst, int flag) {
  return inst == NULL ? 0 : TavixRtcEd_SetFarendHowlingState(((EdInstance*)inst)->core, flag);
}
