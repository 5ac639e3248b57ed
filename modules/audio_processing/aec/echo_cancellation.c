/*
 * Drives the echo canceller core from two streams: far-end audio enters through BufferFarend,
 * near-end audio through Process. BufferFarend resamples by the skew that Process worked out, when
 * that is switched on, and passes half-overlapping partitions to the core. Process limits the
 * reported delay, updates the skew, checks the delay offset at intervals, smooths the buffer delay
 * and then hands frames to the core with the resulting known_delay. All of this state sits in one
 * Aec record, which needs Create and then Init; set_config, BufferFarend and Process refuse to run
 * while init_flag is unset.
 */
#include "modules/audio_processing/aec/echo_cancellation.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "modules/audio_processing/aec/aec_resampler.h"
#include "modules/audio_processing/aec/echo_cancellation_internal.h"

static const int kMaxReportedDelayMs = 500;
static const int kDelayCandidateChecks = 2;

static int Fail(Aec* inst, int code) {
  inst->last_error = code;
  return -1;
}

/* Saturating float to int: metrics can reach large magnitudes or be NaN
   when a record never filled. */
static int ToInt(float v) {
  if (v != v) return 0;
  /* 2147483520 is the largest float below 2^31. Converting anything above it to int would be
     undefined, so both ends are cut off before the cast. */
  if (v >= 2147483520.f) return 2147483647;
  if (v <= -2147483648.f) return (-2147483647 - 1);
  return (int)v;
}

int32_t TavixRtcAec_Create(void** aecInst) {
  if (!aecInst) return -1;
  Aec* inst = calloc(1, sizeof(Aec));
  *aecInst = inst;
  if (!inst) return -1;
  /* The chain stops at the first step that fails. The record comes zeroed from calloc, so Free
     finds null in the members that were not reached. */
  if (TavixRtcAec_CreateAec(&inst->core) == -1 ||
      TavixRtcAec_CreateResampler(&inst->resampler) == -1 ||
      !(inst->far_pre_buf = TavixRtc_CreateBuffer(kFarPreBufferSize, sizeof(float)))) {
    TavixRtcAec_Free(inst);
    *aecInst = NULL;
    return -1;
  }
  inst->init_flag = 0;
  inst->last_error = 0;
  inst->routing = 1;
  inst->prev_routing = 1;
  return 0;
}

int32_t TavixRtcAec_Free(void* aecInst) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  TavixRtc_FreeBuffer(inst->far_pre_buf);
  TavixRtcAec_FreeAec(inst->core);
  TavixRtcAec_FreeResampler(inst->resampler);
  free(inst);
  return 0;
}

/* Puts the delay filter and the offset correction back to their start. Init uses it, and so does
   Process when the offset leaves its range. It leaves hold_checks, candidate_count and
   prev_quality alone; Init clears those itself. */
static void ResetDelayState(Aec* inst) {
  inst->auto_offset_ms = 0;
  inst->auto_verdict = 0;
  inst->check_counter = 0;
  inst->known_delay = 0;
  inst->filt_delay = 0;
  inst->time_for_delay_change = 0;
  inst->last_delay_diff = 0;
  inst->routing_countdown = 0;
  inst->prev_delay = 0;
  inst->prev_std = 0;
  inst->prev_fraction = 0;
}

int32_t TavixRtcAec_Init(void* aecInst, int32_t sampFreq, int32_t scSampFreq) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (sampFreq != 8000 && sampFreq != 16000 && sampFreq != 32000 && sampFreq != 48000) {
    inst->last_error = AEC_BAD_PARAMETER_ERROR;
    return AEC_BAD_PARAMETER_ERROR;
  }
  if (scSampFreq < 1 || scSampFreq > 96000) {
    inst->last_error = AEC_BAD_PARAMETER_ERROR;
    return AEC_BAD_PARAMETER_ERROR;
  }
  inst->sample_rate = sampFreq == 48000 ? 32000 : sampFreq;
  inst->device_rate = scSampFreq;
  if (TavixRtcAec_InitAec(inst->core, inst->sample_rate) == -1 ||
      TavixRtcAec_InitResampler(inst->resampler, scSampFreq) == -1) {
    inst->last_error = AEC_UNSPECIFIED_ERROR;
    return AEC_UNSPECIFIED_ERROR;
  }
  /* The first partition is preceded by 64 zeros. */
  if (TavixRtc_InitBuffer(inst->far_pre_buf) == -1 ||
      TavixRtc_MoveReadPtr(inst->far_pre_buf, -PART_LEN) != -PART_LEN) {
    return Fail(inst, AEC_UNSPECIFIED_ERROR);
  }
  /* Has to be set before the set_config call below, which refuses an instance without this mark. */
  inst->init_flag = kAecInitCheck;
  /* Delays are counted in samples at split_rate. For a 32000 Hz core with a 48000 Hz device,
     split_rate is 16000, samp_factor is 3 and rate_factor is 2, so the 8 * rate_factor used
     further down is 16 samples per millisecond. */
  inst->split_rate = inst->sample_rate == 32000 ? 16000 : inst->sample_rate;
  inst->samp_factor = (float)scSampFreq / (float)inst->split_rate;
  inst->rate_factor = inst->split_rate / 8000;
  ResetDelayState(inst);
  inst->ms_in_snd_card_buf = 0;
  inst->hold_checks = 0;
  inst->auto_mode = 0;
  inst->prev_quality = 0;
  inst->candidate_count = 0;
  /* -50 means that no level has been measured yet; CheckDelay tests for exactly this value. */
  inst->erl_average = -50;
  inst->skew_mode = 0;
  inst->skew_frame_count = 0;
  inst->resample = 0;
  inst->skew = 0;
  AecConfig config;
  memset(&config, 0, sizeof(config));
  config.nlpEnabled = kAecTrue;
  config.nlpMode = kAecNlpModerate;
  if (TavixRtcAec_set_config(inst, config) != 0) return Fail(inst, AEC_UNSPECIFIED_ERROR);
  return 0;
}

int TavixRtcAec_set_config(void* aecInst, AecConfig config) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  /* Every field is checked before any is stored: a refused configuration
     changes nothing. */
  if ((config.skewMode != kAecFalse && config.skewMode != kAecTrue) ||
      config.nlpMode < kAecNlpConservative || config.nlpMode > kAecNlpAggressive ||
      (config.metricsMode != kAecFalse && config.metricsMode != kAecTrue) ||
      (config.delay_logging != kAecFalse && config.delay_logging != kAecTrue)) {
    return Fail(inst, AEC_BAD_PARAMETER_ERROR);
  }
  inst->skew_mode = config.skewMode;
  if (config.autoDelayMode != 0) inst->auto_mode = 1;
  /* The two nlp fields are folded into one argument: -1 for off, otherwise the mode from 0 to 2. */
  TavixRtcAec_SetConfigCore(inst->core, config.nlpEnabled ? config.nlpMode : -1,
                            config.metricsMode, config.delay_logging);
  return 0;
}

int TavixRtcAec_set_special_config(void* aecInst, int mode, int routing, int value2,
                                   int value3) {
  Aec* inst = aecInst;
  (void)value3;
  if (!inst) return -1;
  /* Kept here as well as passed to the core, because the first candidate rule in CheckDelay asks
     for a routing of 1. */
  inst->routing = routing;
  return TavixRtcAec_SetSpecialConfig(inst->core, mode, routing, value2);
}

int32_t TavixRtcAec_BufferFarend(void* aecInst, const int16_t* farend, int16_t nrOfSamples) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (!farend) return Fail(inst, AEC_NULL_POINTER_ERROR);
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(inst, AEC_BAD_PARAMETER_ERROR);

  int16_t resampled[kResamplerMaxOutput];
  const int16_t* far = farend;
  int n = nrOfSamples;
  if (inst->skew_mode && inst->resample) {
    TavixRtcAec_ResampleLinear(inst->resampler, farend, nrOfSamples, inst->skew, resampled, &n);
    far = resampled;
  }
  /* Grows by the count after resampling, not by nrOfSamples, since n samples are what enters the
     buffer. */
  TavixRtcAec_SetSystemDelay(inst->core, TavixRtcAec_system_delay(inst->core) + n);
  float as_float[kResamplerMaxOutput];
  for (int i = 0; i < n; ++i) as_float[i] = far[i];
  TavixRtc_WriteBuffer(inst->far_pre_buf, as_float, (size_t)n);

  float partition[PART_LEN2];
  /* Each pass reads 128 samples and steps back 64, so it uses up 64. The 64 zeros from Init and a
     first call of 80 make 144: one partition goes out and 80 samples stay. At most 127 are left
     after the loop, and with the 320 that a skew of -0.5 makes out of 160 they still fit the 448
     of far_pre_buf. */
  while (TavixRtc_available_read(inst->far_pre_buf) >= PART_LEN2) {
    TavixRtc_ReadBuffer(inst->far_pre_buf, NULL, partition, PART_LEN2);
    TavixRtcAec_BufferFarendPartition(inst->core, partition);
    /* Half overlap: the next partition starts 64 samples on. */
    TavixRtc_MoveReadPtr(inst->far_pre_buf, -PART_LEN);
  }
  return 0;
}

/* Tries three candidate rules in turn; two candidate checks in a row give verdict 1. Every rule
   compares with the previous check, so the prev_ fields are overwritten at the end, after their
   use. With routing 1, erl_average 10, std 2 and fraction 0, a delay of 120 at qualities 5000,
   6000 and 7000 makes the second and third checks candidates, and the third one gives the verdict. */
void TavixRtcAec_CheckDelay(Aec* inst, int delay, int quality, int std, float fraction) {
  if (inst->routing != inst->prev_routing) inst->routing_countdown = 5;
  const int step = abs(delay - inst->prev_delay);
  const int whole = fraction == 0.f || fraction == 1.f;
  /* Signed bounds: "no estimate" gives a negative delay, which must never
     qualify. */
  int candidate = delay >= 80 && delay == inst->prev_delay && fraction == inst->prev_fraction &&
                  inst->routing == 1 && std <= 4 && whole && quality > inst->prev_quality &&
                  inst->erl_average <= 14;
  if (!candidate && inst->routing_countdown != 0) {
    inst->routing_countdown--;
    candidate = delay >= 24 && step <= 4 && fraction == inst->prev_fraction && std <= 4 &&
                whole && inst->prev_quality >= 9001 && quality >= 9001;
  }
  if (!candidate) {
    candidate = delay >= 50 && step <= 4 && fraction == inst->prev_fraction && quality >= 11001 &&
                fraction == 1.f && std == 0 && inst->prev_std == 0;
  }
  if (candidate) {
    inst->candidate_count++;
  } else {
    inst->candidate_count = 0;
  }
  if (inst->candidate_count >= kDelayCandidateChecks) {
    inst->candidate_count = 0;
    inst->routing_countdown = 0;
    inst->auto_verdict = 1;
  }
  /* These overrides come after the counting, and the first that applies replaces the verdict, even
     a 1. The order matters: a held check gives 0 whatever else is true. Process adds 10 ms to a
     reported delay of at most 500, so with the longest one a reading of 291 ms is enough for -2. */
  if (inst->hold_checks != 0) {
    inst->auto_verdict = 0;
    inst->hold_checks--;
  } else if (!inst->auto_mode) {
    inst->auto_verdict = -1;
  } else if (inst->ms_in_snd_card_buf + delay >= 801) {
    inst->auto_verdict = -2;
  } else if (std >= 9 && fraction > 0.5f && (inst->erl_average > 34 || inst->erl_average == -50)) {
    inst->auto_verdict = -3;
  }
  inst->prev_delay = delay;
  inst->prev_std = std;
  inst->prev_fraction = fraction;
  inst->prev_quality = quality;
  inst->check_counter = 0;
}

static int16_t ClampDelay16(int32_t v) {
  return (int16_t)(v < 0 ? 0 : (v > 32767 ? 32767 : v));
}

/* Moves the offset and both delays in one step, so that the slow filter in EstimateBufferDelay
   does not have to creep there. For 100 ms at 16 kHz the offset grows by 92 ms and the two delays
   by 92 * 16 = 1472 samples. The hold keeps the next two checks from giving a verdict of 1 again. */
void TavixRtcAec_ApplyDelayVerdict(Aec* inst, int delay) {
  if (inst->auto_verdict != 1 || delay < 20) return;
  const int32_t samples = (delay - 8) * 8 * inst->rate_factor;
  inst->auto_offset_ms += delay - 8;
  inst->filt_delay = ClampDelay16((int32_t)inst->filt_delay + samples);
  inst->known_delay += samples;
  inst->hold_checks = 2;
}

/* Turns the reported delay into samples, subtracts the far end the core already holds, and smooths
   the result into filt_delay. known_delay, which the frames are processed with, follows in jumps
   and not on each call. */
static void EstimateBufferDelay(Aec* inst) {
  int32_t current = (int32_t)inst->ms_in_snd_card_buf * 8 * inst->rate_factor -
                    TavixRtcAec_system_delay(inst->core) + FRAME_LEN * inst->rate_factor;
  if (inst->skew_mode && inst->resample) current -= 1;
  /* Too much far end buffered: drop partitions while there are any. */
  while (current < PART_LEN && TavixRtcAec_MoveFarReadPtr(inst->core, 1) == 1) {
    current += PART_LEN;
  }
  /* One twentieth of the new value enters per call: a filt_delay of 1000 with a current of 1400
     becomes about 1020. */
  inst->filt_delay = ClampDelay16((int32_t)(0.95f * inst->filt_delay + 0.05f * (float)current));

  const int32_t diff = (int32_t)inst->filt_delay - inst->known_delay;
  /* Hysteresis around a headroom of 256 samples: a gap of 128 to 384 leaves known_delay as it is.
     From known_delay 0 and a steady filt_delay of 1000, the first call puts the counter at 0 and
     26 more bring it to 26. known_delay then becomes 744, which sets the gap to 256 and stops the
     counting. */
  if (diff >= 385) {
    inst->time_for_delay_change = inst->last_delay_diff > 127 ? inst->time_for_delay_change + 1 : 0;
  } else if (inst->known_delay > 0 && diff <= 127) {
    inst->time_for_delay_change = inst->last_delay_diff < 385 ? inst->time_for_delay_change + 1 : 0;
  } else {
    inst->time_for_delay_change = 0;
  }
  if (inst->time_for_delay_change >= 26) {
    inst->known_delay = inst->filt_delay > 256 ? inst->filt_delay - 256 : 0;
  }
  inst->last_delay_diff = (int16_t)(diff > 32767 ? 32767 : (diff < -32768 ? -32768 : diff));
}

int32_t TavixRtcAec_Process(void* aecInst, const int16_t* nearend, const int16_t* nearendH,
                            int16_t* out, int16_t* outH, int16_t nrOfSamples, int16_t msInSndCardBuf,
                            int32_t skew, float voice_probability) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (!nearend || !out) return Fail(inst, AEC_NULL_POINTER_ERROR);
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  if (nrOfSamples != 80 && nrOfSamples != 160) return Fail(inst, AEC_BAD_PARAMETER_ERROR);
  const int high = inst->sample_rate == 32000;
  if (high && (!nearendH || !outH)) return Fail(inst, AEC_NULL_POINTER_ERROR);

  int32_t retval = 0;
  int delay_ms = msInSndCardBuf;
  /* A delay out of range is limited and reported by -1 with a warning code, yet the audio is still
     processed. The -1 returns above leave before out is written. */
  if (delay_ms < 0) {
    delay_ms = 0;
    inst->last_error = AEC_BAD_PARAMETER_WARNING;
    retval = -1;
  } else if (delay_ms > kMaxReportedDelayMs) {
    delay_ms = kMaxReportedDelayMs;
    inst->last_error = AEC_BAD_PARAMETER_WARNING;
    retval = -1;
  }
  inst->ms_in_snd_card_buf = (int16_t)(delay_ms + 10);

  if (inst->skew_mode) {
    /* The first 25 calls are ignored and the next 400 fill the collector. GetSkew does not write
       its result during those, so inst->skew keeps the 0 from Init until the estimate arrives. */
    if (inst->skew_frame_count < 25) {
      inst->skew_frame_count++;
    } else {
      if (TavixRtcAec_GetSkew(inst->resampler, skew, &inst->skew) == -1) {
        inst->skew = 0;
        inst->last_error = AEC_BAD_PARAMETER_WARNING;
        retval = -1;
      }
      /* The estimate is in device samples per call; dividing by the device samples in one call
         makes it a ratio. With samp_factor 3 and 160 samples the divisor is 480, so 4.8 becomes
         0.01. Below 0.001 no resampling is done. */
      inst->skew /= (inst->samp_factor * (float)nrOfSamples);
      inst->resample = fabsf(inst->skew) >= 1.0e-3f;
      if (inst->skew < -0.5f) inst->skew = -0.5f;
      if (inst->skew > 1.0f) inst->skew = 1.0f;
    }
  }

  AecMetrics metrics;
  if (TavixRtcAec_GetMetrics(inst, &metrics) == 0) inst->erl_average = metrics.erl.average;

  int checked = 0, check_delay = 0;
  /* Lets every 501st call run the check: 500 calls count up, the next one takes the other branch,
     and CheckDelay sets the counter back to 0. */
  if (inst->check_counter < kDelayCheckPeriod - 1) {
    inst->check_counter++;
  } else {
    int quality = 0, in_filter = 0, median = 0, std = 0;
    float fraction = -1.f;
    TavixRtcAec_GetDelayAndQuality(inst->core, &check_delay, &quality, &in_filter);
    if (TavixRtcAec_GetDelayMetricsCore(inst->core, &median, &std, &fraction) != 0) {
      /* No delay statistics: the check cannot qualify. */
      std = 1 << 20;
      fraction = -1.f;
    }
    TavixRtcAec_CheckDelay(inst, check_delay, quality, std, fraction);
    checked = 1;
  }
  if (checked) TavixRtcAec_ApplyDelayVerdict(inst, check_delay);
  /* Added after the check, so CheckDelay judges the delay without the offset, while a correction
     made in this call already counts in EstimateBufferDelay. */
  inst->ms_in_snd_card_buf = (int16_t)(inst->ms_in_snd_card_buf + inst->auto_offset_ms);

  EstimateBufferDelay(inst);
  inst->auto_verdict = 0;
  /* An offset outside -99 to 599 ms is dropped together with the delays built on it. This comes
     before the frame loop, so the core is given a known_delay of 0 in this same call. */
  if (inst->auto_offset_ms < -99 || inst->auto_offset_ms > 599) ResetDelayState(inst);
  inst->prev_routing = inst->routing;

  for (int k = 0; k < nrOfSamples / FRAME_LEN; ++k) {
    const int at = k * FRAME_LEN;
    TavixRtcAec_ProcessFrame(inst->core, nearend + at, high ? nearendH + at : NULL,
                             inst->known_delay, out + at, high ? outH + at : NULL,
                             voice_probability);
  }
  return retval;
}

static int StatusCheck(Aec* inst, const int* status) {
  if (!status) return Fail(inst, AEC_NULL_POINTER_ERROR);
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  return 0;
}

int TavixRtcAec_get_echo_status(void* aecInst, int* status) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (StatusCheck(inst, status)) return -1;
  *status = TavixRtcAec_echo_state(inst->core);
  return 0;
}

int TavixRtcAec_get_far_signal_status(void* aecInst, int* status) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (StatusCheck(inst, status)) return -1;
  *status = TavixRtcAec_far_signal_state(inst->core);
  return 0;
}

int TavixRtcAec_get_near_signal_status(void* aecInst, int* status) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (StatusCheck(inst, status)) return -1;
  *status = TavixRtcAec_near_signal_state(inst->core);
  return 0;
}

static void CopyLevel(const Stats* s, AecLevel* level) {
  level->instant = ToInt(s->instant);
  level->average = ToInt(s->average);
  level->max = ToInt(s->max);
  /* A minimum of 50 or more is given out as -50, the value GetMetrics also uses for an rerl it
     cannot form. */
  level->min = s->min < 50.f ? ToInt(s->min) : -50;
}

int TavixRtcAec_GetMetrics(void* aecInst, AecMetrics* metrics) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (!metrics) return Fail(inst, AEC_NULL_POINTER_ERROR);
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  Stats erl, erle, a_nlp;
  TavixRtcAec_GetEchoStats(inst->core, &erl, &erle, &a_nlp);
  CopyLevel(&erl, &metrics->erl);
  CopyLevel(&erle, &metrics->erle);
  CopyLevel(&a_nlp, &metrics->aNlp);
  int rerl = -50;
  /* Averages of 12.6 and 20.7 give 33. If either one is below -49, the sum would mix in a missing
     level, so rerl stays at -50. */
  if (erl.average >= -49.f && erle.average >= -49.f) rerl = ToInt(erl.average + erle.average);
  metrics->rerl.instant = metrics->rerl.average = metrics->rerl.max = metrics->rerl.min = rerl;
  return 0;
}

int TavixRtcAec_GetDelayMetrics(void* aecInst, int* median, int* std, float* fraction_poor_delays) {
  Aec* inst = aecInst;
  if (!inst) return -1;
  if (!median || !std || !fraction_poor_delays) return Fail(inst, AEC_NULL_POINTER_ERROR);
  if (inst->init_flag != kAecInitCheck) return Fail(inst, AEC_UNINITIALIZED_ERROR);
  if (TavixRtcAec_GetDelayMetricsCore(inst->core, median, std, fraction_poor_delays) == -1) {
    return Fail(inst, AEC_UNSUPPORTED_FUNCTION_ERROR);
  }
  return 0;
}

int TavixRtcAec_get_db_suppressed(void* aecInst, float* first, float* second) {
  Aec* inst = aecInst;
  if (!inst || !first || !second) return -1;
  TavixRtcAec_GetDbSuppressed(inst->core, first, second);
  return 0;
}

int32_t TavixRtcAec_get_error_code(void* aecInst) {
  Aec* inst = aecInst;
  return inst ? inst->last_error : -1;
}

struct AecCore* TavixRtcAec_aec_core(void* aecInst) {
  Aec* inst = aecInst;
  return inst ? inst->core : NULL;
}

/* Sum of the corrections applied since the last reset, in milliseconds; 0 for a null instance. */
int TavixRtcAec_get_report_delay(void* aecInst) {
  Aec* inst = aecInst;
  return inst ? inst->auto_offset_ms : 0;
}

int TavixRtcAec_get_valid_delay_num(void* aecInst) {
  Aec* inst = aecInst;
  return inst ? TavixRtcAec_GetValidDelayNum(inst->core) : -1;
}

int TavixRtcAec_get_far_read_status(void* aecInst) {
  Aec* inst = aecInst;
  return inst ? TavixRtcAec_GetFarReadStatus(inst->core) : -1;
}

int TavixRtcAec_get_delay_and_quality(void* aecInst, int* delay_ms, int* quality_q14,
                                      int* in_filter) {
  Aec* inst = aecInst;
  if (!inst || !delay_ms || !quality_q14 || !in_filter) return -1;
  return TavixRtcAec_GetDelayAndQuality(inst->core, delay_ms, quality_q14, in_filter);
}
