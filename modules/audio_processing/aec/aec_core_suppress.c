/* Echo canceller core, back half of a block: coherence-based suppression
 * with adaptive overdrive, the level trackers and block classification that
 * can force or cut a block, comfort noise, echo metrics, synthesis by
 * overlap-add and the high-band gain. */
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/aec/aec_core.h"

#ifndef M_PI
#define M_PI 3.14159265358979323846
#endif

/* (old, new) smoothing weights by mult. */
static const float kNormalSmoothing[2][2] = {{0.9f, 0.1f}, {0.93f, 0.07f}};
static const float kExtendedSmoothing[2][2] = {{0.9f, 0.1f}, {0.92f, 0.08f}};
static const float kNormalMinOverDrive[3] = {1.0f, 2.0f, 5.0f};
static const float kExtendedMinOverDrive[3] = {3.0f, 6.0f, 15.0f};
static const float kTargetSupp[3] = {-6.9f, -11.5f, -18.4f};
/* High-band rule for routing 1 and 2, special modes 2-21. */
static const int kHighBandModeByMode[20] = {2, 0, 1, 1, 1, 1, 1, 3, 1, 3,
                                            1, 1, 0, 4, 1, 4, 1, 1, 1, 3};
static const float kMetricsFloor = 0.99995f;

/* NaN (0/0 of silent spectra) reads as 0. */
static float Clamp01(float v) { return v > 0.f ? (v < 1.f ? v : 1.f) : 0.f; }

static int16_t Saturate16(float v) {
  if (!(v > -32768.f)) return v != v ? 0 : -32768;
  if (v > 32767.f) return 32767;
  return (int16_t)v;
}

void TavixRtcAec_InitTracker(SignalTracker* t, float rise_threshold, float level_threshold,
                             float floor_plus_3, float fall_threshold) {
  memset(t, 0, sizeof(*t));
  t->first = 1;
  t->rise_threshold = rise_threshold;
  t->level_threshold = level_threshold;
  t->floor_plus_3 = floor_plus_3;
  t->fall_threshold = fall_threshold;
}

void TavixRtcAec_InitSuppression(AecCore* aec) {
  for (int k = 0; k < PART_LEN1; ++k) {
    aec->sx[k] = 1.f;
    aec->sd[k] = 1.f;
    aec->se[k] = 0.f;
  }
  memset(aec->sde, 0, sizeof(aec->sde));
  memset(aec->sxd, 0, sizeof(aec->sxd));
  aec->hnl_fb_min = 1;
  aec->hnl_fb_local_min = 1;
  aec->hnl_xd_avg_min = 1;
  aec->near_history_blocks = 0;
  aec->xd_trial_blocks = -1;
  aec->xd_trial_coherent = 0;
  aec->hnl_new_min = 0;
  aec->hnl_min_ctr = 0;
  aec->over_drive = 2;
  aec->over_drive_sm = 2;
  aec->nlp_mode = 1;
  aec->gain_average = 0;
  aec->gain_low_average = 0;
  aec->gain_median = 0;
  aec->gain_quartile = 0;
  memset(aec->out_buf_ola, 0, sizeof(aec->out_buf_ola));
  aec->strong_mode = 0;
  aec->block_state = 0;
  aec->st_near_state = 0;
  aec->echo_state = 0;
  aec->diverge_state = 0;
  aec->sum_sx = aec->sum_sd = aec->sum_se = aec->sum_sd_low = aec->sum_sd_high = 0;
  aec->residual_level = 0;
  memset(aec->out_pow, 0, sizeof(aec->out_pow));
  aec->low_floor = 32767;
  aec->low_peak = -32768;
  aec->low_span = 0;
  aec->near_floor = 32767;
  aec->near_peak = -32768;
  aec->near_span = 0;
  TavixRtcAec_InitTracker(&aec->far_tracker, 16, 40, 20, 4);
  TavixRtcAec_InitTracker(&aec->near_tracker, 10, 50, 30, 3);
  TavixRtcAec_InitTracker(&aec->low_tracker, 0, 0, 30, 3);
  aec->state_counter = 0;
  aec->suppressed_sum = 0;
}

void TavixRtcAec_AnalyzeSignal(SignalTracker* t, float v) {
  t->current = v;
  if (t->first) {
    t->maximum = v;
    t->minimum = 50;
    t->rise = t->fall = 0;
    t->count = 0;
    t->first = 0;
  } else {
    if (v < 55 && v > t->maximum) {
      t->maximum = v;
    } else if (v > 18 && v < t->minimum) {
      t->minimum = v;
    }
    const float mid = (t->minimum + t->maximum) / 2;
    if (!t->rising) {
      if (v > t->previous) {
        t->rise += v - t->previous;
        t->count++;
        if (t->maximum - t->minimum > t->rise_threshold &&
            ((t->rise >= t->rise_threshold && v >= mid) ||
             (t->rise >= t->rise_threshold / 2 && v >= t->level_threshold && v > mid))) {
          t->rising = 1;
          t->count = 0;
          t->rise = t->fall = 0;
        }
      } else {
        t->fall += t->previous - v;
        if (t->fall > t->fall_threshold) {
          t->count = 0;
          t->rise = t->fall = 0;
        }
      }
    } else if (v < t->previous) {
      t->fall += t->previous - v;
      t->count++;
      if ((t->fall >= t->rise_threshold && v < mid) ||
          (t->fall >= t->rise_threshold / 2 && v < (t->minimum + t->maximum) / 4) ||
          v < t->minimum + t->fall_threshold) {
        t->rising = 0;
        t->count = 0;
        t->rise = t->fall = 0;
      }
    } else {
      t->rise += v - t->previous;
      if (t->rise > t->fall_threshold) {
        t->rise = t->fall = 0;
        t->count = 0;
      }
    }
  }
  t->previous = v;
  t->floor_plus_3 = t->minimum + 3;
}

/* The tracker of the level of bins 0-1: it starts rising on a clear low
   band onset and stops once the level settles low again. */
static void AnalyzeLowBand(SignalTracker* t, float level, int block_count) {
  if (level < 0 || t->first) {
    t->previous = level;
    t->maximum = level;
    t->minimum = 50;
    t->count = 0;
    t->first = 0;
    return;
  }
  if (level > t->maximum) {
    t->maximum = level;
  } else if (level > 20 && block_count >= 201 && level < t->minimum) {
    t->minimum = level;
  }
  const float mid = (t->minimum + t->maximum) / 2;
  if (t->rising) {
    if (abs((int)(level - t->previous)) <= 2 && level < mid) {
      t->count++;
    } else {
      t->count = 0;
    }
    if (level < t->previous) {
      t->fall += t->previous - level;
      if ((t->count > 50 || t->fall >= 10) && level < mid) {
        t->rising = 0;
        t->fall = 0;
      }
    } else {
      t->rise += level - t->previous;
      if (t->rise > t->fall_threshold) {
        t->rise = t->fall = 0;
        t->count = 0;
      }
    }
  } else if (level > t->previous) {
    t->rise += level - t->previous;
    if (level >= 30 && t->rise >= 10 && t->maximum - t->minimum > 10) {
      t->rising = 1;
      t->rise = 0;
    }
  } else {
    t->fall += t->previous - level;
    if (t->fall > 3) t->rise = t->fall = 0;
  }
  t->previous = level;
  t->floor_plus_3 = t->minimum + 3;
}

int16_t TavixRtcAec_AsymFilt(int16_t state, int16_t new_value, int up_shift, int down_shift) {
  if (state == 32767 || state == -32768) return new_value;
  /* 32-bit differences: two 16-bit values can lie 65535 apart. */
  const int32_t s = state, n = new_value;
  if (s <= n) return (int16_t)(s + ((n - s) >> up_shift));
  return (int16_t)(s - ((s - n) >> down_shift));
}

static int16_t SpanOf(int16_t floor, int16_t peak) {
  const int32_t span = (int32_t)peak - floor;
  return (int16_t)(span > 32767 ? 32767 : (span < -32768 ? -32768 : span));
}

/* Midpoint of a range tracker in dB (the trackers hold 70 x the level). */
static float MidpointDb(int16_t floor, int16_t peak) {
  return ((float)floor + (float)(((int32_t)peak - floor) / 2)) / 70.f;
}

static void UpdateRangeTrackers(AecCore* aec, float low_level, float near_level) {
  const int16_t low = Saturate16(70.f * low_level);
  const int16_t near = Saturate16(70.f * near_level);
  if (aec->block_count < 100) {
    aec->low_floor = aec->low_peak = low;
    aec->near_floor = aec->near_peak = near;
  } else {
    aec->low_floor = TavixRtcAec_AsymFilt(aec->low_floor, low, 10, 3);
    aec->low_peak = TavixRtcAec_AsymFilt(aec->low_peak, low, 3, 10);
    aec->near_floor = TavixRtcAec_AsymFilt(aec->near_floor, near, 10, 3);
    aec->near_peak = TavixRtcAec_AsymFilt(aec->near_peak, near, 3, 10);
  }
  aec->low_span = SpanOf(aec->low_floor, aec->low_peak);
  aec->near_span = SpanOf(aec->near_floor, aec->near_peak);
}

/* Ascending copy of values[start .. start + count): an insertion sort, as
   the bands hold at most 56 values. */
static void SortedBand(const float* values, int start, int count, float* sorted) {
  for (int i = 0; i < count; ++i) {
    const float v = values[start + i];
    int j = i;
    for (; j > 0 && sorted[j - 1] > v; --j) sorted[j] = sorted[j - 1];
    sorted[j] = v;
  }
}

void TavixRtcAec_OverdriveAndSuppress_C(AecCore* aec, float hNl[PART_LEN1], float hnl_fb,
                                        float efw[2][PART_LEN1]) {
  for (int k = 0; k < PART_LEN1; ++k) {
    if (hNl[k] > hnl_fb) {
      hNl[k] = TavixRtcAec_weightCurve[k] * hnl_fb + (1 - TavixRtcAec_weightCurve[k]) * hNl[k];
    }
    hNl[k] = powf(hNl[k], aec->over_drive_sm * TavixRtcAec_overDriveCurve[k]);
  }
  float sum = 0, low_sum = 0;
  for (int k = 0; k < PART_LEN1; ++k) sum += hNl[k];
  for (int k = 0; k < 8; ++k) low_sum += hNl[k];
  aec->gain_average = sum / PART_LEN;
  aec->gain_low_average = (aec->gain_low_average + low_sum) / 8;
  const int low_boost = aec->gain_low_average - aec->gain_average > 0.2f;

  const int start = 4 / aec->mult, count = 24 / aec->mult;
  float sorted[24];
  SortedBand(hNl, start, count, sorted);
  aec->gain_median = sorted[(int)floorf(0.5f * (float)(count - 1))];
  aec->gain_quartile = sorted[(int)floorf(0.25f * (float)(count - 1))];

  int forced = 0;
  if (aec->routing != 0 && aec->erl.average < 30 && !low_boost && !aec->voice_hold) {
    if (aec->strong_mode == 2 &&
        (aec->gain_quartile < 0.2f || (aec->gain_median < 0.8f && aec->gain_low_average < 0.4f))) {
      forced = 2;
    } else if (aec->strong_mode == 1 &&
               ((aec->gain_median < 0.2f && aec->gain_low_average < 0.2f) ||
                aec->gain_quartile < 0.1f)) {
      forced = 1;
    }
  }
  if (forced) {
    const float g = forced == 1 ? aec->gain_quartile : 0.1f * aec->gain_quartile;
    for (int k = 0; k < PART_LEN1; ++k) hNl[k] = g;
  }
  for (int k = 0; k < PART_LEN1; ++k) {
    efw[0][k] *= hNl[k];
    /* To the usual sign of the imaginary part, so that comfort noise adds
       with the right phase; synthesis turns it back. */
    efw[1][k] *= -hNl[k];
  }
}

static void UpdateStat(Stats* s, float instant, float value) {
  s->instant = instant;
  if (value > s->max) s->max = value;
  if (value < s->min) s->min = value;
  s->counter++;
  s->sum += value;
  if (s->average == -50.f) {
    s->average = s->sum / (float)s->counter;
  } else {
    s->average = 0.9f * s->average + 0.1f * value;
  }
  if (value > s->average) {
    s->hicounter++;
    s->hisum += value;
    s->himean = s->hisum / (float)s->hicounter;
  }
}

static void UpdateMetrics(AecCore* aec, float efw[2][PART_LEN1]) {
  TavixRtcAec_UpdateLevel(&aec->nlpout_level, efw);
  if (aec->echo_state) aec->state_counter++;
  if (aec->routing != aec->prev_routing) {
    TavixRtcAec_InitStats(&aec->erl);
    TavixRtcAec_InitStats(&aec->erle);
    TavixRtcAec_InitStats(&aec->a_nlp);
  }
  if (aec->far_level.long_counter != 0) return;
  if (aec->state_counter > 100 && aec->far_level.frame_counter == 0 && aec->far_tracker.rising &&
      !aec->voice_hold) {
    /* An echo term or a denominator at or below zero (no long average yet,
       or a minimum above it) has no logarithm: that record waits. */
    const float echo = aec->near_level.average_level - kMetricsFloor * aec->near_level.min_level;
    if (echo > 0) {
      const float erl = 10.f * log10f(aec->far_level.average_level / echo + 1e-10f);
      UpdateStat(&aec->erl, erl, erl);
      const float lin =
          2 * (aec->linout_level.average_level - kMetricsFloor * aec->linout_level.min_level);
      if (lin > 0 && aec->linout_level.average_level > 0) {
        const float instant = 10.f * log10f(echo / lin + 1e-10f);
        const float fed = 10.f * log10f(
            aec->near_level.average_level / (2 * aec->linout_level.average_level) + 1e-10f);
        UpdateStat(&aec->a_nlp, instant, fed);
      }
      const float nlp =
          2 * (aec->nlpout_level.average_level - kMetricsFloor * aec->nlpout_level.min_level);
      if (nlp > 0) {
        const float erle = 10.f * log10f(echo / nlp + 1e-10f);
        UpdateStat(&aec->erle, erle, erle);
      }
    }
  }
  aec->state_counter = 0;
}

static int HighBandMode(const AecCore* aec) {
  const int mode = aec->special_mode;
  switch (aec->routing) {
    case 1:
    case 2:
      return mode >= 2 && mode <= 21 ? kHighBandModeByMode[mode - 2] : 1;
    case 3:
      return mode == 17 ? 4 : 3;
    case 0:
      return mode == 12 ? 3 : 1;
    default:
      return 0;
  }
}

static void ApplyBlockState(AecCore* aec, float low_level, float near_level, int far_unheard,
                            float hNl[PART_LEN1], float efw[2][PART_LEN1]) {
  const int quiet_hold = !aec->voice_hold && !aec->low_tracker.rising;
  const int below_mid = MidpointDb(aec->low_floor, aec->low_peak) > low_level &&
                        MidpointDb(aec->near_floor, aec->near_peak) > aec->near_tracker.current;
  aec->block_state = 0;
  if (aec->far_tracker.rising) {
    if (aec->gain_low_average < 0.2f && quiet_hold && below_mid) {
      aec->block_state = 1;
    } else if (near_level < 35 && near_level - aec->levels_db[2] < 10 && quiet_hold &&
               below_mid && aec->near_tracker.maximum > 40) {
      aec->block_state = 2;
    } else if (near_level < 40 && low_level < 35 && aec->residual_level < 30 && quiet_hold) {
      aec->block_state = 3;
    }
  }
  /* The attenuation is for residual echo: with no far end at the
     microphone a quiet block is the near talker's, often the start of a
     word whose smoothed level has not caught up yet. */
  if (aec->block_state == 0 || aec->routing == 0 || !(aec->erl.average < 30) || far_unheard) return;
  float sum = 0;
  for (int k = 0; k < PART_LEN1; ++k) {
    hNl[k] *= 0.01f;
    sum += hNl[k];
    if (aec->special_mode != 994) {
      efw[0][k] *= 0.01f;
      efw[1][k] = 0;
    }
  }
  aec->suppressed_sum += sum;
}

static void AddComfortNoise(AecCore* aec, float efw[2][PART_LEN1], const float hNl[PART_LEN1]) {
  int16_t rand_values[PART_LEN];
  TavixRtcSpl_RandUArray(rand_values, PART_LEN, &aec->seed);
  float noise[2][PART_LEN1];
  noise[0][0] = noise[1][0] = 0;
  for (int k = 1; k < PART_LEN1; ++k) {
    const float phase = 2.f * (float)M_PI * ((float)rand_values[k - 1] / 32768.f);
    const float amplitude = sqrtf(aec->noise_pow[k]);
    noise[0][k] = amplitude * cosf(phase);
    noise[1][k] = -amplitude * sinf(phase);
  }
  /* Bin 64 is real in the packed transform: it has no imaginary part. */
  noise[1][PART_LEN] = 0;
  for (int k = 0; k < PART_LEN1; ++k) {
    const float left = 1.f - hNl[k] * hNl[k];
    const float scale = left > 0 ? sqrtf(left) : 0.f;
    efw[0][k] += noise[0][k] * scale;
    efw[1][k] += noise[1][k] * scale;
  }
}

void TavixRtcAec_Suppress(AecCore* aec, float efw_linear[2][PART_LEN1], float out[PART_LEN],
                          float out_high[PART_LEN]) {
  (void)efw_linear;
  float fft[PART_LEN2];
  float xfw[2][PART_LEN1];
  float dfw[2][PART_LEN1];
  float efw[2][PART_LEN1];
  float cohde[PART_LEN1], cohxd[PART_LEN1], hNl[PART_LEN1];
  const int m = aec->mult - 1;
  const float* coeff = aec->extended_filter_enabled ? kExtendedSmoothing[m] : kNormalSmoothing[m];
  const float* min_overdrive =
      aec->extended_filter_enabled ? kExtendedMinOverDrive : kNormalMinOverDrive;
  const float old = coeff[0], new_w = coeff[1];

  /* 1. Windowed spectra; the far one from the filter's strongest partition. */
  TavixRtcAec_ReadFarSpectrum(aec, aec->far_buf_windowed, xfw);
  float(*xfw_newest)[2] = &aec->xfw_buf[aec->xfw_pos * PART_LEN1];
  for (int k = 0; k < PART_LEN1; ++k) {
    xfw_newest[k][0] = xfw[0][k];
    xfw_newest[k][1] = xfw[1][k];
  }
  int peak_slot = aec->xfw_pos + aec->peak_partition;
  if (peak_slot >= kMaxNumPartitions) peak_slot -= kMaxNumPartitions;
  const float(*xfw_peak)[2] = &aec->xfw_buf[peak_slot * PART_LEN1];
  TavixRtcAec_TimeToFrequency(aec->d_buf, dfw, 1);
  TavixRtcAec_TimeToFrequency(aec->e_buf, efw, 1);

  /* 2. Smoothed auto- and cross-spectra. */
  float sd_sum = 0, se_sum = 0, sd_before = 0, d_now = 0;
  for (int k = 0; k < PART_LEN1; ++k) {
    const float xr = xfw_peak[k][0], xi = xfw_peak[k][1];
    const float dr = dfw[0][k], di = dfw[1][k];
    const float er = efw[0][k], ei = efw[1][k];
    const float d2 = dr * dr + di * di;
    sd_before += aec->sd[k];
    d_now += d2;
    aec->sd[k] = old * aec->sd[k] + new_w * d2;
    aec->se[k] = old * aec->se[k] + new_w * (er * er + ei * ei);
    const float x2 = xr * xr + xi * xi;
    aec->sx[k] = old * aec->sx[k] + new_w * (x2 > 15.f ? x2 : 15.f);
    aec->sde[k][0] = old * aec->sde[k][0] + new_w * (dr * er + di * ei);
    aec->sde[k][1] = old * aec->sde[k][1] + new_w * (dr * ei - di * er);
    aec->sxd[k][0] = old * aec->sxd[k][0] + new_w * (dr * xr + di * xi);
    aec->sxd[k][1] = old * aec->sxd[k][1] + new_w * (dr * xi - di * xr);
    sd_sum += aec->sd[k];
    se_sum += aec->se[k];
  }
  /* Blocks the near spectrum has had a history for. After digital silence
     (a virtual or muted microphone; a real one always hears its own noise)
     the smoothed near spectrum holds nothing, and a far end starting in the
     same block then shows a coherence of 1 with it by construction: one
     observation of two spectra is always fully coherent. That says nothing
     of echo, so the far-near coherence counts toward its tracked minimum
     only once the near spectrum has been averaged over twice its time
     constant. */
  if (old * sd_before < 0.01f * new_w * d_now) {
    aec->near_history_blocks = 0;
  } else if (aec->near_history_blocks < 1000) {
    ++aec->near_history_blocks;
  }

  /* 3. Band levels and the far and near trackers. */
  float bx = 0, bd = 0, be = 0, bl = 0, bh = 0;
  for (int k = 0; k < 40; ++k) {
    bx += aec->sx[k];
    bd += aec->sd[k];
    be += aec->se[k];
  }
  bl = aec->sd[0] + aec->sd[1];
  for (int k = 40; k < PART_LEN1; ++k) bh += aec->sd[k];
  aec->sum_sx = 0.9f * aec->sum_sx + 0.1f * bx;
  aec->sum_sd = 0.9f * aec->sum_sd + 0.1f * bd;
  aec->sum_se = 0.9f * aec->sum_se + 0.1f * be;
  aec->sum_sd_low = 0.9f * aec->sum_sd_low + 0.1f * bl;
  aec->sum_sd_high = 0.9f * aec->sum_sd_high + 0.1f * bh;
  const float far_level = TavixRtcAec_LevelDb(aec->sum_sx, 40);
  const float near_level = TavixRtcAec_LevelDb(aec->sum_sd, 40);
  float error_level = TavixRtcAec_LevelDb(aec->sum_se, 40);
  const float low_level = TavixRtcAec_LevelDb(aec->sum_sd_low, 2);
  TavixRtcAec_AnalyzeSignal(&aec->far_tracker, far_level);
  TavixRtcAec_AnalyzeSignal(&aec->near_tracker, near_level);

  /* 4-5. Low-band tracker and range trackers. */
  AnalyzeLowBand(&aec->low_tracker, low_level, aec->block_count);
  UpdateRangeTrackers(aec, low_level, near_level);

  /* 6. A filter that adds echo: use the near end instead. */
  if (aec->diverge_state == 0) {
    if (se_sum > sd_sum) aec->diverge_state = 1;
  } else if (sd_sum > 1.05f * se_sum) {
    aec->diverge_state = 0;
  }
  if (aec->diverge_state == 1) {
    memcpy(efw, dfw, sizeof(efw));
    error_level = near_level;
  }

  /* 7. Far off: restart the filter (the next block clears the far spectra). */
  int broken = se_sum > 19.95f * sd_sum;
  if (!broken) {
    /* Not finite is not at most FLT_MAX in magnitude (a NaN fails the
       comparison); one pass without early exit, so that it vectorises. */
    const float* w_re = aec->wf_buf[0];
    const float* w_im = aec->wf_buf[1];
    for (int i = 0; i < kMaxNumPartitions * PART_LEN1; ++i) {
      broken |= !(fabsf(w_re[i]) <= FLT_MAX);
      broken |= !(fabsf(w_im[i]) <= FLT_MAX);
    }
  }
  if (broken) {
    aec->diverged = 1;
    memset(aec->wf_buf, 0, sizeof(aec->wf_buf));
  } else {
    aec->diverged = 0;
  }

  /* 8-9. Coherences and their means over the preferred band. They are at
     most 1 in exact arithmetic; rounding can step past it, and a gain below
     0 has no real power in the overdrive. */
  for (int k = 0; k < PART_LEN1; ++k) {
    cohde[k] = Clamp01((aec->sde[k][0] * aec->sde[k][0] + aec->sde[k][1] * aec->sde[k][1]) /
                       (aec->sd[k] * aec->se[k] + 1e-10f));
    cohxd[k] = Clamp01((aec->sxd[k][0] * aec->sxd[k][0] + aec->sxd[k][1] * aec->sxd[k][1]) /
                       (aec->sd[k] * aec->sx[k] + 1e-10f));
  }
  const int band_start = 4 / aec->mult, band_len = 24 / aec->mult;
  float xd_sum = 0, de_sum = 0;
  for (int k = band_start; k < band_start + band_len; ++k) {
    xd_sum += cohxd[k];
    de_sum += cohde[k];
  }
  const float hnl_xd_avg = 1 - xd_sum / (float)band_len;
  const float hnl_de_avg = de_sum / (float)band_len;

  /* 10. Near-end-only state. */
  const int near_averaged = (float)aec->near_history_blocks >= 2.f / (1.f - old);
  const int coherent = near_averaged && hnl_xd_avg < 0.75f;
  if (coherent && hnl_xd_avg < aec->hnl_xd_avg_min) {
    if (aec->hnl_xd_avg_min == 1) aec->xd_trial_blocks = aec->xd_trial_coherent = 0;
    aec->hnl_xd_avg_min = hnl_xd_avg;
  }
  /* Echo is coherent with the far end for as long as the far end plays;
     two talkers with no echo path are so for a block now and then. A
     minimum taken from a far end unheard until then stands only where a
     quarter of the blocks of the 200 ms from it were coherent too: else the
     far end is taken as unheard again at once, instead of after the
     seconds the minimum takes to climb back to 1, during which the echo
     rules below cut the near talker's words. */
  if (aec->xd_trial_blocks >= 0) {
    const int window = aec->mult > 1 ? 50 : 25;
    aec->xd_trial_coherent += coherent;
    if (++aec->xd_trial_blocks >= window) {
      if (aec->xd_trial_coherent * 4 < window) aec->hnl_xd_avg_min = 1;
      aec->xd_trial_blocks = -1;
    }
  }
  if (hnl_xd_avg > 0.9f && hnl_de_avg > 0.98f) aec->st_near_state = 1;
  if (hnl_xd_avg < 0.8f || hnl_de_avg < 0.95f) aec->st_near_state = 0;

  /* 11. Gains and reference gains. While the far end has shown no
     coherence with the microphone for seconds (its tracked minimum, which
     this block's lowers, is back at 1), it does not reach the microphone:
     what the filter takes from the near end is then near-end speech it
     adapted to in double talk, not echo, and the near-error coherence would
     take that speech for echo and, overdriven, cut whole words by 30 dB or
     more. The gains then follow the far-near coherence alone, which is what
     tells echo apart there, and no block is forced down or cut further on. */
  const int far_unheard = aec->hnl_xd_avg_min == 1;
  float hnl_fb, hnl_fb_low;
  if (far_unheard) {
    aec->echo_state = 0;
    aec->over_drive = min_overdrive[aec->nlp_mode];
    for (int k = 0; k < PART_LEN1; ++k) hNl[k] = 1 - cohxd[k];
    hnl_fb = hnl_fb_low = hnl_xd_avg;
  } else if (aec->hnl_xd_avg_min == 1 && !aec->far_tracker.rising) {
    aec->echo_state = 0;
    aec->over_drive = min_overdrive[aec->nlp_mode];
    if (aec->st_near_state == 1) {
      memcpy(hNl, cohde, sizeof(hNl));
      hnl_fb = hnl_fb_low = hnl_de_avg;
    } else {
      for (int k = 0; k < PART_LEN1; ++k) hNl[k] = fminf(cohde[k], 1 - cohxd[k]);
      hnl_fb = hnl_fb_low = hnl_xd_avg;
    }
  } else if (aec->st_near_state == 1) {
    aec->echo_state = 0;
    memcpy(hNl, cohde, sizeof(hNl));
    hnl_fb = hnl_fb_low = hnl_de_avg;
  } else {
    aec->echo_state = 1;
    for (int k = 0; k < PART_LEN1; ++k) hNl[k] = fminf(cohde[k], 1 - cohxd[k]);
    float sorted[24];
    SortedBand(hNl, band_start, band_len, sorted);
    hnl_fb = sorted[(int)floorf(0.75f * (float)(band_len - 1))];
    hnl_fb_low = sorted[(int)floorf(0.5f * (float)(band_len - 1))];
  }

  /* 12-13. Minimum tracking and the overdrive it sets. */
  if (hnl_fb_low < 0.6f && hnl_fb_low < aec->hnl_fb_local_min) {
    aec->hnl_fb_local_min = hnl_fb_low;
    aec->hnl_fb_min = hnl_fb_low;
    aec->hnl_new_min = 1;
    aec->hnl_min_ctr = 0;
  }
  aec->hnl_fb_local_min = fminf(aec->hnl_fb_local_min + 0.0008f / (float)aec->mult, 1);
  aec->hnl_xd_avg_min = fminf(aec->hnl_xd_avg_min + 0.0006f / (float)aec->mult, 1);
  if (aec->hnl_new_min == 1) aec->hnl_min_ctr++;
  if (aec->hnl_min_ctr == 2) {
    aec->hnl_new_min = 0;
    aec->hnl_min_ctr = 0;
    aec->over_drive = fmaxf(kTargetSupp[aec->nlp_mode] /
                                (logf(aec->hnl_fb_min + 1e-10f) + 1e-10f),
                            min_overdrive[aec->nlp_mode]);
  }
  if (aec->over_drive_sm > aec->over_drive) {
    aec->over_drive_sm = 0.99f * aec->over_drive_sm + 0.01f * aec->over_drive;
  } else {
    aec->over_drive_sm = 0.9f * aec->over_drive_sm + 0.1f * aec->over_drive;
  }

  /* 14. How hard the block may be forced down. */
  if (far_unheard) {
    aec->strong_mode = 0;
  } else if (aec->start_phase && aec->routing == 3) {
    aec->strong_mode = aec->far_tracker.rising && aec->gain_low_average < 0.6f ? 1 : 0;
  } else {
    const int far_active = far_level > 30 && aec->far_tracker.rising &&
                           (far_level - near_level < 10 || aec->erl.average < 10);
    const float p = powf(hnl_fb_low, aec->over_drive_sm);
    aec->strong_mode = 0;
    if (far_active && (p < 0.6f || (p < 0.8f && near_level - error_level > 2))) {
      aec->strong_mode =
          (near_level > 30 && low_level - aec->levels_db[2] > 10) || aec->low_tracker.rising ? 1
                                                                                              : 2;
    }
  }

  /* 15. Gains onto the error spectrum. */
  TavixRtcAec_OverdriveAndSuppress(aec, hNl, hnl_fb, efw);
  float high_gain = 0;
  for (int k = 32; k < 64; ++k) high_gain += hNl[k];
  high_gain /= 32;

  /* 16. Residual level of the suppressed output. */
  for (int k = 0; k < PART_LEN1; ++k) {
    aec->out_pow[k] = old * aec->out_pow[k] + new_w * (efw[0][k] * efw[0][k] + efw[1][k] * efw[1][k]);
  }
  float sorted_out[56];
  SortedBand(aec->out_pow, 8, 56, sorted_out);
  aec->residual_level = TavixRtcAec_LevelDb(sorted_out[41], 1);

  /* 17-18. Block attenuation, then comfort noise. */
  ApplyBlockState(aec, low_level, near_level, far_unheard, hNl, efw);
  AddComfortNoise(aec, efw, hNl);

  /* 19. Echo metrics. */
  if (aec->metrics_mode) UpdateMetrics(aec, efw);

  /* 20. Synthesis by overlap-add. */
  fft[0] = efw[0][0];
  fft[1] = efw[0][PART_LEN];
  for (int k = 1; k < PART_LEN; ++k) {
    fft[2 * k] = efw[0][k];
    fft[2 * k + 1] = -efw[1][k];
  }
  aec_rdft_inverse_128(fft);
  for (int i = 0; i < PART_LEN; ++i) {
    const float v = fft[i] / 64.f * TavixRtcAec_sqrtHanning[i] + aec->out_buf_ola[i];
    out[i] = (float)Saturate16(v);
    aec->out_buf_ola[i] = fft[PART_LEN + i] / 64.f * TavixRtcAec_sqrtHanning[PART_LEN - i];
  }

  /* 21. High band: one gain from the upper bins of the low band. */
  if (aec->sample_rate == 32000) {
    static const float kModeScale[5] = {0.f, 1.f, 0.5f, 0.1f, 0.001f};
    const int mode = HighBandMode(aec);
    for (int i = 0; i < PART_LEN; ++i) {
      out_high[i] = mode == 0 ? 1.f
                              : (float)Saturate16(aec->d_buf_high[i] * high_gain * kModeScale[mode]);
    }
  }
}
