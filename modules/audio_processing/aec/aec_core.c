/* Echo canceller core, front half: buffers, far-end spectra, the adaptive
 * filter and its guards, noise floor, levels, delay logging and metrics
 * records. The suppression stage is in aec_core_suppress.c. */
#include "modules/audio_processing/aec/aec_core.h"

#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "common_audio/fft/aec_rdft.h"
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

/* Removes the echo of a far-end signal from near-end audio, in 64-sample blocks with a partitioned
   frequency-domain filter. TavixRtcAec_BufferFarendPartition queues each far block as a plain and
   a windowed spectrum; TavixRtcAec_ProcessFrame queues 80 near samples, aligns the far read
   positions and runs ProcessBlock while a whole block is waiting. ProcessBlock subtracts the
   estimated echo, adapts the filter, passes the error to the suppressor and queues the result for
   the frame to read. All signal state lives in AecCore and nothing here locks it.
   TavixRtcAec_InitAec must come before any audio, since it also fills these kernel slots. */
TavixRtcAec_FilterFar_t TavixRtcAec_FilterFar;
TavixRtcAec_ScaleErrorSignal_t TavixRtcAec_ScaleErrorSignal;
TavixRtcAec_FilterAdaptation_t TavixRtcAec_FilterAdaptation;
TavixRtcAec_OverdriveAndSuppress_t TavixRtcAec_OverdriveAndSuppress;

static const int kBufferSizeBlocks = kFarBufferPartitions;
static const float kDivergedMagnitude = 1e7f;

/* One subtraction is enough because the ring position and the partition index are both below
   num_partitions. With 32 partitions, slot 30 + 3 = 33 wraps to 1. */
static int WrapPartition(const AecCore* aec, int slot) {
  return slot >= aec->num_partitions ? slot - aec->num_partitions : slot;
}

/* Adds X times W over all partitions, pairing coefficient partition p with the far spectrum p
   blocks old: the newest sits at xf_buf_pos and age grows with the index. The sum is added to yf,
   so the caller must clear it first. */
static void FilterFar(AecCore* aec, float yf[2][PART_LEN1]) {
  for (int p = 0; p < aec->num_partitions; ++p) {
    const int x_pos = WrapPartition(aec, aec->xf_buf_pos + p) * PART_LEN1;
    const int w_pos = p * PART_LEN1;
    for (int k = 0; k < PART_LEN1; ++k) {
      const float xr = aec->xf_buf[0][x_pos + k], xi = aec->xf_buf[1][x_pos + k];
      const float wr = aec->wf_buf[0][w_pos + k], wi = aec->wf_buf[1][w_pos + k];
      yf[0][k] += xr * wr - xi * wi;
      yf[1][k] += xr * wi + xi * wr;
    }
  }
}

/* Normalises the error by far power per bin, limits its magnitude and applies the step, all in
   place. With the extended filter (threshold 1e-6, step 0.4) no bin leaves with a magnitude above
   about 4e-7. */
static void ScaleErrorSignal(AecCore* aec, float ef[2][PART_LEN1]) {
  for (int k = 0; k < PART_LEN1; ++k) {
    /* The small constant keeps the division finite in bins where the far end has been silent and
       x_pow is 0. */
    ef[0][k] /= (aec->x_pow[k] + 1e-10f);
    ef[1][k] /= (aec->x_pow[k] + 1e-10f);
    const float abs_ef = sqrtf(ef[0][k] * ef[0][k] + ef[1][k] * ef[1][k]);
    if (abs_ef > aec->error_threshold) {
      /* Real and imaginary parts shrink by the same factor, so the limit changes the magnitude of
         the error and keeps its phase. */
      const float scale = aec->error_threshold / (abs_ef + 1e-10f);
      ef[0][k] *= scale;
      ef[1][k] *= scale;
    }
    ef[0][k] *= aec->filter_step;
    ef[1][k] *= aec->filter_step;
  }
}

/* Adds the step-scaled correlation of far end and error to every partition's coefficients. It
   needs the ef that ScaleErrorSignal has already prepared, and uses fft purely as scratch space. */
static void FilterAdaptation(AecCore* aec, float* fft, float ef[2][PART_LEN1]) {
  for (int p = 0; p < aec->num_partitions; ++p) {
    const int x_pos = WrapPartition(aec, aec->xf_buf_pos + p) * PART_LEN1;
    const int w_pos = p * PART_LEN1;
    const float* xr = &aec->xf_buf[0][x_pos];
    const float* xi = &aec->xf_buf[1][x_pos];
    /* conj(X) E, packed as the FFT lays out its bins. */
    for (int k = 0; k < PART_LEN; ++k) {
      fft[2 * k] = xr[k] * ef[0][k] + xi[k] * ef[1][k];
      fft[2 * k + 1] = xr[k] * ef[1][k] - xi[k] * ef[0][k];
    }
    /* The packed layout keeps the real bin 64 in slot 1. The loop above has just written the
       imaginary part of bin 0 there, so this line has to follow it. */
    fft[1] = xr[PART_LEN] * ef[0][PART_LEN] + xi[PART_LEN] * ef[1][PART_LEN];
    aec_rdft_inverse_128(fft);
    /* Keep the causal half only: a constrained (gradient) update. */
    memset(fft + PART_LEN, 0, sizeof(float) * PART_LEN);
    /* The 128-point inverse transform returns values 64 times too large. The second half is
       already zero and needs no scaling. */
    for (int j = 0; j < PART_LEN; ++j) fft[j] *= 1.f / 64;
    aec_rdft_forward_128(fft);
    /* Bins 0 and 64 of a real signal have no imaginary part, so only their real coefficients are
       updated. */
    aec->wf_buf[0][w_pos] += fft[0];
    aec->wf_buf[0][w_pos + PART_LEN] += fft[1];
    for (int k = 1; k < PART_LEN; ++k) {
      aec->wf_buf[0][w_pos + k] += fft[2 * k];
      aec->wf_buf[1][w_pos + k] += fft[2 * k + 1];
    }
  }
}

/* Builds the FFT tables before the slots point at kernels that use them. The slots are null
   pointers until this has run. */
static void SetKernels(void) {
  aec_rdft_init();
  TavixRtcSpl_Init();
  TavixRtcAec_FilterFar = FilterFar;
  TavixRtcAec_ScaleErrorSignal = ScaleErrorSignal;
  TavixRtcAec_FilterAdaptation = FilterAdaptation;
  TavixRtcAec_OverdriveAndSuppress = TavixRtcAec_OverdriveAndSuppress_C;
}

/* Once per process: another instance may be inside a block while this one
   initialises, so the slots are never rewritten. */
static pthread_once_t kernels_once = PTHREAD_ONCE_INIT;

/* Transforms 128 samples into 65 separate real and imaginary bins. The transform works in place,
   so the input is copied first and stays unchanged. */
void TavixRtcAec_TimeToFrequency(const float time[PART_LEN2], float freq[2][PART_LEN1],
                                 int window) {
  float fft[PART_LEN2];
  if (window) {
    for (int i = 0; i < PART_LEN; ++i) {
      fft[i] = time[i] * TavixRtcAec_sqrtHanning[i];
      /* The falling half reads the 65-entry table backwards: i = 0 takes entry 64, the peak, and i
         = 63 takes entry 1. */
      fft[PART_LEN + i] = time[PART_LEN + i] * TavixRtcAec_sqrtHanning[PART_LEN - i];
    }
  } else {
    memcpy(fft, time, sizeof(fft));
  }
  aec_rdft_forward_128(fft);
  /* Unpacks the FFT layout, where slot 0 is bin 0 and slot 1 is bin 64, both purely real. */
  freq[0][0] = fft[0];
  freq[0][PART_LEN] = fft[1];
  freq[1][0] = 0;
  freq[1][PART_LEN] = 0;
  for (int k = 1; k < PART_LEN; ++k) {
    freq[0][k] = fft[2 * k];
    freq[1][k] = fft[2 * k + 1];
  }
}

float TavixRtcAec_LevelDb(float power, float count) {
  /* Silence would give log10(0). */
  const float p = power > 1e-10f ? power : 1e-10f;
  /* The square root halves the usual decibel scale. Zero power with a count of 64 gives about -59,
     the lowest value for that count. */
  return 10.f * log10f(sqrtf(p / count));
}

/* The range starts crossed, with min at 50 above max at -50, which tells an untouched record from
   one holding a measured range. */
void TavixRtcAec_InitStats(Stats* s) {
  s->instant = -50.f;
  s->average = -50.f;
  s->max = -50.f;
  s->min = 50.f;
  s->sum = 0;
  s->hisum = 0;
  s->himean = -50.f;
  s->counter = 0;
  s->hicounter = 0;
}

static void InitLevel(PowerLevel* level) {
  memset(level, 0, sizeof(*level));
  /* A very high start lets the first positive frame level below it become the minimum. */
  level->min_level = 1e17f;
}

/* Restarts every level and echo statistic. It runs at initialisation and again on each
   configuration call that has metrics on, so such a call discards what was gathered. */
static void InitMetrics(AecCore* aec) {
  aec->state_counter = 0;
  InitLevel(&aec->far_level);
  InitLevel(&aec->near_level);
  InitLevel(&aec->linout_level);
  InitLevel(&aec->nlpout_level);
  TavixRtcAec_InitStats(&aec->erl);
  TavixRtcAec_InitStats(&aec->erle);
  TavixRtcAec_InitStats(&aec->a_nlp);
}

static void UpdateLevel(PowerLevel* level, float in[2][PART_LEN1]) {
  /* Bins 0 and 64 occur once in the full 128-bin spectrum, while each bin between them stands for
     a conjugate pair too, hence the half weight. */
  float energy = in[0][0] * in[0][0] / 2 + in[0][PART_LEN] * in[0][PART_LEN] / 2;
  for (int k = 1; k < PART_LEN; ++k) energy += in[0][k] * in[0][k] + in[1][k] * in[1][k];
  energy /= PART_LEN2;
  level->sum += energy;
  level->frame_counter++;
  if (level->frame_counter > 4) {
    level->frame_level = level->sum / (4.f * PART_LEN);
    level->sum = 0;
    level->frame_counter = 0;
    if (level->frame_level > 0) {
      if (level->frame_level < level->min_level) {
        level->min_level = level->frame_level;
      } else {
        /* Without a new low the minimum creeps up by 0.1% per frame, doubling in roughly 700
           frames, so it can follow a background that has become louder. Frames of zero level leave
           it alone. */
        level->min_level *= 1.001f;
      }
    }
    level->long_sum += level->frame_level;
    level->long_counter++;
    if (level->long_counter > 50) {
      level->average_level = level->long_sum / 50.f;
      level->long_sum = 0;
      level->long_counter = 0;
    }
  }
}

void TavixRtcAec_UpdateLevel(PowerLevel* level, float in[2][PART_LEN1]) {
  UpdateLevel(level, in);
}

/* Turns the delay histogram into median, spread and share of delays outside the filter, then
   empties it, so each result covers the values logged since the previous one. A block lasts 8 ms
   at mult 1 and 4 ms at mult 2. */
static void UpdateDelayMetrics(AecCore* aec) {
  const int ms_per_block = PART_LEN / (8 * aec->mult);
  const int values = aec->num_delay_values;
  if (values == 0) {
    /* -1 cannot be mistaken for a measured median, because those are multiples of 4 or 8 ms. */
    aec->delay_median = -1;
    aec->delay_std = -1;
    aec->fraction_poor_delays = -1.f;
    return;
  }
  int remaining = values / 2;
  int median_bin = 0;
  for (int i = 0; i < kHistorySizeBlocks; ++i) {
    /* The median is the first bin that takes the remainder below zero. With 2 values in bin 15 and
       3 in bin 16, remaining starts at 2, reaches 0 at bin 15 and -3 at bin 16, so the median is
       bin 16. */
    remaining -= aec->delay_histogram[i];
    if (remaining < 0) {
      median_bin = i;
      break;
    }
  }
  /* Bin 15 means zero delay because of the lookahead, so lower bins give negative medians. Bin 16
     at mult 1 gives 8 ms. */
  aec->delay_median = (median_bin - kLookaheadBlocks) * ms_per_block;
  int64_t l1 = 0;
  for (int i = 0; i < kHistorySizeBlocks; ++i) {
    l1 += (int64_t)abs(i - median_bin) * aec->delay_histogram[i];
  }
  /* Despite the field's name this is the mean absolute distance from the median, rounded to whole
     blocks before the conversion to milliseconds. */
  aec->delay_std = (int)((l1 + values / 2) / values) * ms_per_block;
  int in_filter = 0;
  /* The filter covers delays from zero up to num_partitions - 1 blocks, which are bins 15 to 46
     with 32 partitions. Values in any other bin count as poor. */
  for (int i = kLookaheadBlocks; i < kLookaheadBlocks + aec->num_partitions; ++i) {
    in_filter += aec->delay_histogram[i];
  }
  aec->fraction_poor_delays = (float)(values - in_filter) / (float)values;
  memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
}

int TavixRtcAec_CreateAec(AecCore** aec_out) {
  if (!aec_out) return -1;
  /* Zeroed memory leaves every member not yet created as null, so the failure path can hand a
     half-built record to TavixRtcAec_FreeAec. */
  AecCore* aec = calloc(1, sizeof(AecCore));
  *aec_out = aec;
  if (!aec) return -1;
  /* 144 samples are enough for the near end: at most 63 are left over from the previous frame when
     80 more arrive. */
  const size_t ring = FRAME_LEN + PART_LEN;
  aec->near_buf = TavixRtc_CreateBuffer(ring, sizeof(int16_t));
  aec->out_buf = TavixRtc_CreateBuffer(ring, sizeof(int16_t));
  aec->near_buf_high = TavixRtc_CreateBuffer(ring, sizeof(int16_t));
  aec->out_buf_high = TavixRtc_CreateBuffer(ring, sizeof(int16_t));
  aec->far_buf = TavixRtc_CreateBuffer((size_t)kBufferSizeBlocks, sizeof(float) * 2 * PART_LEN1);
  aec->far_buf_windowed =
      TavixRtc_CreateBuffer((size_t)kBufferSizeBlocks, sizeof(float) * 2 * PART_LEN1);
  aec->delay_estimator_farend =
      TavixRtc_CreateDelayEstimatorFarend(PART_LEN1, kHistorySizeBlocks);
  if (aec->delay_estimator_farend) {
    aec->delay_estimator =
        TavixRtc_CreateDelayEstimator(aec->delay_estimator_farend, kLookaheadBlocks);
  }
  /* Checking delay_estimator covers its far-end part as well, since it stays null when that part
     could not be created. */
  if (!aec->near_buf || !aec->out_buf || !aec->near_buf_high || !aec->out_buf_high ||
      !aec->far_buf || !aec->far_buf_windowed || !aec->delay_estimator) {
    TavixRtcAec_FreeAec(aec);
    *aec_out = NULL;
    return -1;
  }
  /* The special mode, the routing and special_value2 get their defaults here and not in
     TavixRtcAec_InitAec, so they survive a reinitialisation. */
  aec->special_mode = 0;
  aec->routing = 1;
  aec->prev_routing = 1;
  aec->special_value2 = 0;
  aec->num_partitions = kExtendedNumPartitions;
  aec->mult = 1;
  return 0;
}

int TavixRtcAec_FreeAec(AecCore* aec) {
  if (!aec) return -1;
  TavixRtc_FreeBuffer(aec->near_buf);
  TavixRtc_FreeBuffer(aec->out_buf);
  TavixRtc_FreeBuffer(aec->near_buf_high);
  TavixRtc_FreeBuffer(aec->out_buf_high);
  TavixRtc_FreeBuffer(aec->far_buf);
  TavixRtc_FreeBuffer(aec->far_buf_windowed);
  /* The estimator goes before the far-end part it was created on, so it never outlives it. */
  TavixRtc_FreeDelayEstimator(aec->delay_estimator);
  TavixRtc_FreeDelayEstimatorFarend(aec->delay_estimator_farend);
  free(aec);
  return 0;
}

/* Derives step and limit from the sample rate and both filter flags, so it must run again after
   any of them changes. The extended filter decides both values; the refined one alone changes the
   step to 0.4 and leaves the limit to the rate. */
static void SetStepAndThreshold(AecCore* aec) {
  const int narrow = aec->sample_rate == 8000;
  aec->filter_step = (aec->extended_filter_enabled || aec->refined_filter_enabled)
                         ? 0.4f
                         : (narrow ? 0.6f : 0.5f);
  aec->error_threshold =
      aec->extended_filter_enabled ? 1e-6f : (narrow ? 2e-6f : 1.5e-6f);
}

/* Puts a created core into its start state for the given rate. On -1 the record may be partly
   reset and must not be used for audio. */
int TavixRtcAec_InitAec(AecCore* aec, int sample_rate) {
  if (!aec) return -1;
  pthread_once(&kernels_once, SetKernels);
  aec->sample_rate = sample_rate;
  if (TavixRtc_InitBuffer(aec->near_buf) == -1 || TavixRtc_InitBuffer(aec->out_buf) == -1 ||
      TavixRtc_InitBuffer(aec->near_buf_high) == -1 ||
      TavixRtc_InitBuffer(aec->out_buf_high) == -1 || TavixRtc_InitBuffer(aec->far_buf) == -1 ||
      TavixRtc_InitBuffer(aec->far_buf_windowed) == -1) {
    return -1;
  }
  aec->system_delay = 0;
  if (TavixRtc_InitDelayEstimatorFarend(aec->delay_estimator_farend) != 0 ||
      TavixRtc_InitDelayEstimator(aec->delay_estimator) != 0) {
    return -1;
  }
  aec->delay_logging_enabled = 1;
  memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
  aec->num_delay_values = 0;
  aec->delay_median = -1;
  aec->delay_std = -1;
  aec->fraction_poor_delays = -1.f;
  aec->metrics_auto_update = 0;
  TavixRtc_set_allowed_offset(aec->delay_estimator, 6);
  TavixRtc_enable_robust_validation(aec->delay_estimator, 0);

  /* Samples per millisecond of the lower band, divided by 8: 1 at 8000 Hz, 2 at 16000 Hz, and 2 at
     32000 Hz, where the upper band travels separately. */
  aec->mult = sample_rate == 32000 ? 2 : sample_rate / 8000;
  if (aec->mult < 1) aec->mult = 1;
  if (aec->mult > 2) aec->mult = 2;
  aec->known_delay = 0;
  aec->block_counter = 0;
  memset(aec->d_buf, 0, sizeof(aec->d_buf));
  memset(aec->e_buf, 0, sizeof(aec->e_buf));
  memset(aec->d_buf_high, 0, sizeof(aec->d_buf_high));
  memset(aec->x_pow, 0, sizeof(aec->x_pow));
  memset(aec->d_pow, 0, sizeof(aec->d_pow));
  memset(aec->e_pow, 0, sizeof(aec->e_pow));
  memset(aec->d_init_min_pow, 0, sizeof(aec->d_init_min_pow));
  for (int k = 0; k < PART_LEN1; ++k) aec->d_min_pow[k] = 1.0e6f;
  /* This points into the record itself, so a plain copy of an AecCore would still refer to the
     original's noise floor. */
  aec->noise_pow = aec->d_init_min_pow;
  aec->noise_est_counter = 0;
  memset(aec->levels_db, 0, sizeof(aec->levels_db));
  memset(aec->xf_buf, 0, sizeof(aec->xf_buf));
  memset(aec->wf_buf, 0, sizeof(aec->wf_buf));
  memset(aec->xfw_buf, 0, sizeof(aec->xfw_buf));
  aec->xfw_pos = 0;
  aec->xf_buf_pos = 0;
  aec->seed = 777;
  aec->block_count = 0;
  aec->start_phase = 1;
  aec->voice_count = 0;
  aec->voice_hold = 0;
  aec->voice_hold_count = 0;
  aec->prev_routing = aec->routing;
  aec->routing_is_zero = aec->routing == 0;
  aec->diverged = 0;
  aec->peak_partition = 0;
  aec->delay_in_filter = 0;
  aec->far_read_ok = 1;
  aec->metrics_mode = 0;
  InitMetrics(aec);
  TavixRtcAec_InitSuppression(aec);

  aec->refined_filter_enabled = 1;
  aec->extended_filter_enabled = 0;
  SetStepAndThreshold(aec);
  /* This call has the last word on the settings above: 32 partitions, step 0.4, limit 1e-6, and an
     allowed offset of 16 in place of the 6 set earlier. */
  TavixRtcAec_enable_extended_filter(aec, 1);
  return 0;
}

/* Moves both far rings by the same count, the one the windowed ring really managed, so that they
   keep describing the same blocks. A negative count steps back and raises system_delay: -3 adds
   192 samples. */
int TavixRtcAec_MoveFarReadPtr(AecCore* aec, int partitions) {
  const int moved = TavixRtc_MoveReadPtr(aec->far_buf_windowed, partitions);
  TavixRtc_MoveReadPtr(aec->far_buf, moved);
  aec->system_delay -= moved * PART_LEN;
  return moved;
}

/* Takes 128 samples and writes one spectrum to each far ring, which keeps their fill equal. It
   does not raise system_delay, although dropping a spectrum from a full ring lowers it by 64. */
void TavixRtcAec_BufferFarendPartition(AecCore* aec, const float* farend) {
  float far[PART_LEN2];
  float xf[2][PART_LEN1];
  /* A full buffer drops the oldest spectrum. */
  if (TavixRtc_available_write(aec->far_buf) < 1) TavixRtcAec_MoveFarReadPtr(aec, 1);
  float gain = 1.f;
  if (aec->special_mode == 6 || aec->special_mode == 7 || aec->special_mode == 19) gain = 2.f;
  if (aec->special_mode == 8 && aec->routing == 3) gain = 4.f;
  for (int i = 0; i < PART_LEN2; ++i) far[i] = farend[i] * gain;
  TavixRtcAec_TimeToFrequency(far, xf, 0);
  TavixRtc_WriteBuffer(aec->far_buf, xf, 1);
  TavixRtcAec_TimeToFrequency(far, xf, 1);
  TavixRtc_WriteBuffer(aec->far_buf_windowed, xf, 1);
}

void TavixRtcAec_ReadFarSpectrum(AecCore* aec, RingBuffer* buf, float out[2][PART_LEN1]) {
  if (TavixRtc_available_read(buf) < 1) {
    /* Stepping back replays spectra that were already read. The read below uses one of the two and
       leaves the other for the next call; system_delay is not adjusted. */
    TavixRtc_MoveReadPtr(buf, -2);
    aec->far_read_ok = 0;
  } else {
    aec->far_read_ok = 1;
  }
  /* If there is still nothing to read, the caller gets a zero spectrum instead of uninitialised
     memory. */
  if (TavixRtc_ReadBuffer(buf, NULL, out, 1) != 1) memset(out, 0, sizeof(float) * 2 * PART_LEN1);
}

/* Any coefficient or stored far value of any partition out of range: NaN,
   an infinity or a magnitude above 1e7 (a NaN fails the comparison). One
   pass without early exit, so that it vectorises. */
static int FilterBroken(const AecCore* aec) {
  int bad = 0;
  for (int part = 0; part < 2; ++part) {
    const float* w = aec->wf_buf[part];
    const float* x = aec->xf_buf[part];
    /* The length is fixed at 32 partitions, so slots that a 12-partition filter leaves unused are
       tested too. */
    for (int i = 0; i < kMaxNumPartitions * PART_LEN1; ++i) {
      bad |= !(fabsf(w[i]) <= kDivergedMagnitude);
      bad |= !(fabsf(x[i]) <= kDivergedMagnitude);
    }
  }
  return bad;
}

/* Finds the partition with the most coefficient energy, every 10 blocks at mult 1 or 20 at mult 2,
   which is 80 ms either way. Ties go to the lower index, and an all-zero filter gives 0. */
static void UpdatePeakPartition(AecCore* aec) {
  aec->block_counter++;
  if (aec->block_counter < 10 * aec->mult) return;
  aec->block_counter = 0;
  float best = 0;
  int peak = 0;
  for (int p = 0; p < aec->num_partitions; ++p) {
    float energy = 0;
    for (int k = 0; k < PART_LEN1; ++k) {
      const float wr = aec->wf_buf[0][p * PART_LEN1 + k], wi = aec->wf_buf[1][p * PART_LEN1 + k];
      energy += wr * wr + wi * wi;
    }
    if (energy > best) {
      best = energy;
      peak = p;
    }
  }
  aec->peak_partition = peak;
}

/* Processes one block; the caller makes sure that 64 near samples are waiting. The order matters:
   the far spectrum must be stored and the filter checked before filtering, and the error measured
   before it is scaled. */
static void ProcessBlock(AecCore* aec, float voice_probability) {
  float fft[PART_LEN2];
  float xf[2][PART_LEN1];
  float df[2][PART_LEN1];
  float ef[2][PART_LEN1];
  float yf[2][PART_LEN1];
  float abs_far[PART_LEN1], abs_near[PART_LEN1];
  float output[PART_LEN], output_high[PART_LEN];
  int16_t samples[PART_LEN];
  const int high = aec->sample_rate == 32000;

  aec->routing_is_zero = aec->routing == 0;
  if (aec->routing == 3 && aec->prev_routing != 3) {
    /* Entering routing 3 sets the count back to 10, which begins the start phase again.
       prev_routing is updated at the end of the block, so this happens once per change. */
    aec->block_count = 10;
  } else if (aec->block_count < kAecBlockCountMax) {
    aec->block_count++;
  }
  /* The phase lasts up to block 1249, about 10 s at mult 1 and 5 s at mult 2. A nonzero
     special_value2 switches it off. */
  aec->start_phase = aec->block_count <= 1249 && aec->special_value2 == 0;

  /* Voice hold: sustained speech on the caller's detector keeps the block
     attenuation off while the low band keeps rising. */
  if (voice_probability > 0.5f) {
    /* The count is tested before it grows, so the hold begins on the eleventh voiced block in a
       row. Every further voiced block sets it back to the full 1250. */
    if (aec->voice_count >= 10) {
      aec->voice_hold = 1;
      aec->voice_hold_count = 1250;
    }
    aec->voice_count++;
  } else {
    aec->voice_count = 0;
  }
  if (aec->voice_hold) {
    aec->voice_hold_count--;
    if (aec->voice_hold_count <= 0 || !aec->low_tracker.rising) aec->voice_hold = 0;
  }

  TavixRtc_ReadBuffer(aec->near_buf, NULL, samples, PART_LEN);
  /* The upper half takes the new samples; the lower half still holds the previous block, moved
     there at the end of the last call. */
  for (int i = 0; i < PART_LEN; ++i) aec->d_buf[PART_LEN + i] = samples[i];
  if (high) {
    TavixRtc_ReadBuffer(aec->near_buf_high, NULL, samples, PART_LEN);
    for (int i = 0; i < PART_LEN; ++i) aec->d_buf_high[PART_LEN + i] = samples[i];
  }

  TavixRtcAec_ReadFarSpectrum(aec, aec->far_buf, xf);
  TavixRtcAec_TimeToFrequency(aec->d_buf, df, 0);
  if (aec->metrics_mode) {
    UpdateLevel(&aec->far_level, xf);
    UpdateLevel(&aec->near_level, df);
  }

  float far_sum = 0, near_sum = 0, floor_sum = 0;
  if (aec->refined_filter_enabled) {
    /* Power of every far spectrum the filter currently spans. */
    memset(aec->x_pow, 0, sizeof(aec->x_pow));
    for (int p = 0; p < aec->num_partitions; ++p) {
      const float* re = &aec->xf_buf[0][p * PART_LEN1];
      const float* im = &aec->xf_buf[1][p * PART_LEN1];
      for (int k = 0; k < PART_LEN1; ++k) aec->x_pow[k] += re[k] * re[k] + im[k] * im[k];
    }
  }
  for (int k = 0; k < PART_LEN1; ++k) {
    const float far2 = xf[0][k] * xf[0][k] + xf[1][k] * xf[1][k];
    const float near2 = df[0][k] * df[0][k] + df[1][k] * df[1][k];
    if (!aec->refined_filter_enabled) {
      /* Multiplying by the partition count brings this running average to the scale of a sum over
         the filter's whole span. */
      aec->x_pow[k] = 0.9f * aec->x_pow[k] + 0.1f * (float)aec->num_partitions * far2;
    }
    aec->d_pow[k] = 0.9f * aec->d_pow[k] + 0.1f * near2;
    abs_far[k] = sqrtf(far2);
    abs_near[k] = sqrtf(near2);
    far_sum += aec->x_pow[k];
    near_sum += aec->d_pow[k];
  }
  aec->levels_db[0] = TavixRtcAec_LevelDb(far_sum, PART_LEN);
  aec->levels_db[1] = TavixRtcAec_LevelDb(near_sum, PART_LEN);

  /* d_pow climbs from zero, and after 50 blocks about 0.5% of the gap is left. Tracking earlier
     would take that climb for a very low noise floor. */
  if (aec->noise_est_counter > 50) {
    for (int k = 0; k < PART_LEN1; ++k) {
      if (aec->d_pow[k] < aec->d_min_pow[k]) {
        /* A lower power pulls the floor 90% of the way down at once, otherwise it rises by 0.02%
           per block. A floor of 200 with power 100 becomes about 110. */
        aec->d_min_pow[k] =
            (aec->d_pow[k] + 0.1f * (aec->d_min_pow[k] - aec->d_pow[k])) * 1.0002f;
      } else {
        aec->d_min_pow[k] *= 1.0002f;
      }
    }
  }
  /* Let the comfort-noise floor grow slowly from zero at the start. */
  if (aec->noise_est_counter < 500 * aec->mult) {
    /* The counter serves both the wait above and this ramp. It stops at 500 blocks per mult, 4 s
       at either mult, after which the tracked floor is used directly. */
    aec->noise_est_counter++;
    for (int k = 0; k < PART_LEN1; ++k) {
      if (aec->d_min_pow[k] > aec->d_init_min_pow[k]) {
        aec->d_init_min_pow[k] = 0.999f * aec->d_init_min_pow[k] + 0.001f * aec->d_min_pow[k];
      } else {
        /* A floor that has fallen below the ramp is taken over at once; only growth is slowed. */
        aec->d_init_min_pow[k] = aec->d_min_pow[k];
      }
    }
    aec->noise_pow = aec->d_init_min_pow;
  } else {
    aec->noise_pow = aec->d_min_pow;
  }
  for (int k = 0; k < PART_LEN1; ++k) floor_sum += aec->d_min_pow[k];
  aec->levels_db[2] = TavixRtcAec_LevelDb(floor_sum, PART_LEN);

  if (aec->delay_logging_enabled) {
    /* The far spectrum has to be added before the near one is matched against it, and a refused
       one skips the match for this block. */
    if (TavixRtc_AddFarSpectrumFloat(aec->delay_estimator_farend, abs_far, PART_LEN1) == 0) {
      const int delay = TavixRtc_DelayEstimatorProcessFloat(aec->delay_estimator, abs_near,
                                                            PART_LEN1);
      /* The range test keeps the histogram index in bounds and drops negative results. */
      if (delay >= 0 && delay < kHistorySizeBlocks) {
        aec->delay_histogram[delay]++;
        aec->num_delay_values++;
      }
    }
    /* Automatic updates begin after the first call of TavixRtcAec_GetDelayMetricsCore, then repeat
       for every 1250 logged delays. For the extended filter, peak partition 12 with a 40 ms median
       counts as in the filter; with 72 ms it does not. */
    if (aec->metrics_auto_update && aec->num_delay_values >= 1250) {
      UpdateDelayMetrics(aec);
      if (aec->extended_filter_enabled) {
        aec->delay_in_filter =
            aec->peak_partition < 9 || (aec->delay_median >= 0 && aec->delay_median < 65);
      } else {
        aec->delay_in_filter =
            aec->peak_partition < 7 || (aec->delay_median >= 0 && aec->delay_median < 25);
      }
    }
  }

  /* The position runs backwards, so the new spectrum lands in front of the older ones and
     overwrites the oldest. From 0 it wraps to 31 with 32 partitions. */
  aec->xf_buf_pos--;
  if (aec->xf_buf_pos < 0) aec->xf_buf_pos = aec->num_partitions - 1;
  memcpy(&aec->xf_buf[0][aec->xf_buf_pos * PART_LEN1], xf[0], sizeof(float) * PART_LEN1);
  memcpy(&aec->xf_buf[1][aec->xf_buf_pos * PART_LEN1], xf[1], sizeof(float) * PART_LEN1);

  /* This has to precede the filtering, or a NaN would spread into the error and the output. After
     a reset the echo estimate is zero, so the block's error equals its near input. */
  if (aec->diverged || FilterBroken(aec)) {
    memset(aec->xf_buf, 0, sizeof(aec->xf_buf));
    memset(aec->wf_buf, 0, sizeof(aec->wf_buf));
    aec->diverged = 0;
  }

  /* FilterFar adds to what it finds, so yf must start at zero. */
  memset(yf, 0, sizeof(yf));
  TavixRtcAec_FilterFar(aec, yf);
  fft[0] = yf[0][0];
  fft[1] = yf[0][PART_LEN];
  for (int k = 1; k < PART_LEN; ++k) {
    fft[2 * k] = yf[0][k];
    fft[2 * k + 1] = yf[1][k];
  }
  aec_rdft_inverse_128(fft);
  for (int i = 0; i < PART_LEN; ++i) {
    /* Only the second half of the inverse transform is a true linear convolution; the first half
       is wrapped around and ignored. The division undoes the transform's gain of 64. */
    const float y = fft[PART_LEN + i] / 64.f;
    aec->e_buf[PART_LEN + i] = aec->d_buf[PART_LEN + i] - y;
  }

  /* The error is padded with 64 zeros in front, so that its correlation with the 128-sample far
     spectra comes out free of wrap-around in the half the update keeps. */
  memset(fft, 0, sizeof(float) * PART_LEN);
  memcpy(fft + PART_LEN, aec->e_buf + PART_LEN, sizeof(float) * PART_LEN);
  aec_rdft_forward_128(fft);
  ef[0][0] = fft[0];
  ef[0][PART_LEN] = fft[1];
  ef[1][0] = 0;
  ef[1][PART_LEN] = 0;
  for (int k = 1; k < PART_LEN; ++k) {
    ef[0][k] = fft[2 * k];
    ef[1][k] = fft[2 * k + 1];
  }
  float error_sum = 0;
  for (int k = 0; k < PART_LEN1; ++k) {
    /* Power, level and metrics are taken from ef now, because ScaleErrorSignal overwrites it in
       place. */
    aec->e_pow[k] = 0.9f * aec->e_pow[k] + 0.1f * (ef[0][k] * ef[0][k] + ef[1][k] * ef[1][k]);
    error_sum += aec->e_pow[k];
  }
  aec->levels_db[3] = TavixRtcAec_LevelDb(error_sum, PART_LEN);
  if (aec->metrics_mode) UpdateLevel(&aec->linout_level, ef);

  TavixRtcAec_ScaleErrorSignal(aec, ef);
  TavixRtcAec_FilterAdaptation(aec, fft, ef);

  /* Running after the adaptation lets the peak reflect this block's coefficients. */
  UpdatePeakPartition(aec);
  TavixRtcAec_Suppress(aec, ef, output, output_high);

  for (int i = 0; i < PART_LEN; ++i) samples[i] = (int16_t)output[i];
  TavixRtc_WriteBuffer(aec->out_buf, samples, PART_LEN);
  if (high) {
    for (int i = 0; i < PART_LEN; ++i) samples[i] = (int16_t)output_high[i];
    TavixRtc_WriteBuffer(aec->out_buf_high, samples, PART_LEN);
  }
  memcpy(aec->d_buf, aec->d_buf + PART_LEN, sizeof(float) * PART_LEN);
  memcpy(aec->e_buf, aec->e_buf + PART_LEN, sizeof(float) * PART_LEN);
  memcpy(aec->d_buf_high, aec->d_buf_high + PART_LEN, sizeof(float) * PART_LEN);
  /* Every windowed spectrum one slot older; the oldest slot becomes the
     next block's newest. */
  aec->xfw_pos = aec->xfw_pos == 0 ? kMaxNumPartitions - 1 : aec->xfw_pos - 1;
  aec->prev_routing = aec->routing;
}

/* Takes one 80-sample frame and always returns 80 samples per band in use, although blocks are 64
   long. The far position is settled before any block runs. */
void TavixRtcAec_ProcessFrame(AecCore* aec, const int16_t* nearend, const int16_t* nearend_high,
                              int known_delay, int16_t* out, int16_t* out_high,
                              float voice_probability) {
  const int high = aec->sample_rate == 32000;
  const int diff = aec->known_delay - known_delay;
  /* Aims the far position at the known delay in whole partitions. Differences from -31 to 95 give
     no move, which prevents jumping back and forth. From 0 to a known delay of 160, (-160 - 32) /
     64 = -3, and known_delay becomes 192. */
  const int move = (diff - 32) / PART_LEN;
  TavixRtc_WriteBuffer(aec->near_buf, nearend, FRAME_LEN);
  if (high && nearend_high) TavixRtc_WriteBuffer(aec->near_buf_high, nearend_high, FRAME_LEN);

  /* Too little far end buffered: step back so the filter keeps its input. */
  if (aec->system_delay < FRAME_LEN) TavixRtcAec_MoveFarReadPtr(aec, -(aec->mult + 1));
  /* The known delay is an offset on purpose: it leaves the buffered count
     alone, or the instance would measure its own compensation as a change
     of delay and undo it. */
  const int moved = TavixRtc_MoveReadPtr(aec->far_buf_windowed, move);
  TavixRtc_MoveReadPtr(aec->far_buf, moved);
  /* Only the moves that took place are booked, so the rest of an incomplete move is tried again
     with the next frame. */
  aec->known_delay -= moved * PART_LEN;

  while (TavixRtc_available_read(aec->near_buf) >= PART_LEN) ProcessBlock(aec, voice_probability);

  const int available = (int)TavixRtc_available_read(aec->out_buf);
  if (available < FRAME_LEN) {
    /* Fills a shortfall by stepping back over earlier output. From empty rings the first three
       frames each yield 64 samples and lack 16; the fourth yields 128, and a steady run then has
       enough. */
    TavixRtc_MoveReadPtr(aec->out_buf, available - FRAME_LEN);
    if (high) TavixRtc_MoveReadPtr(aec->out_buf_high, available - FRAME_LEN);
  }
  TavixRtc_ReadBuffer(aec->out_buf, NULL, out, FRAME_LEN);
  if (high && out_high) TavixRtc_ReadBuffer(aec->out_buf_high, NULL, out_high, FRAME_LEN);
  aec->system_delay -= FRAME_LEN;
}

/* An nlp_mode outside 0 to 2 becomes 0. Each call with delay logging on also empties the
   histogram, so repeated calls delay the next metrics. */
void TavixRtcAec_SetConfigCore(AecCore* aec, int nlp_mode, int metrics_mode, int delay_logging) {
  aec->nlp_mode = nlp_mode == -1 ? 0 : nlp_mode;
  if (aec->nlp_mode < 0 || aec->nlp_mode > 2) aec->nlp_mode = 0;
  aec->metrics_mode = metrics_mode;
  if (aec->metrics_mode) InitMetrics(aec);
  aec->delay_logging_enabled = delay_logging;
  if (aec->delay_logging_enabled) {
    memset(aec->delay_histogram, 0, sizeof(aec->delay_histogram));
    aec->num_delay_values = 0;
  }
}

/* Stores the values unchecked. The mode and routing set the far-end gain for spectra buffered from
   now on, while those already queued keep theirs. */
int TavixRtcAec_SetSpecialConfig(AecCore* aec, int mode, int routing, int value2) {
  aec->special_mode = mode;
  aec->routing = routing;
  aec->special_value2 = value2;
  return 0;
}

/* Changes filter length, step, limit and the estimator's allowed offset together. Coefficients and
   stored far spectra are kept. */
void TavixRtcAec_enable_extended_filter(AecCore* aec, int enable) {
  aec->extended_filter_enabled = enable;
  SetStepAndThreshold(aec);
  aec->num_partitions = enable ? kExtendedNumPartitions : kNormalNumPartitions;
  /* The current slot must lie inside the filter after a shrink. */
  if (aec->xf_buf_pos >= aec->num_partitions) aec->xf_buf_pos = aec->num_partitions - 1;
  TavixRtc_set_allowed_offset(aec->delay_estimator, enable ? 16 : 6);
}

/* Selects how ProcessBlock obtains x_pow. While the extended filter is on, step and limit stay the
   same. */
void TavixRtcAec_enable_refined_adaptive_filter(AecCore* aec, int enable) {
  aec->refined_filter_enabled = enable;
  SetStepAndThreshold(aec);
}

int TavixRtcAec_extended_filter_enabled(const AecCore* aec) { return aec->extended_filter_enabled; }
int TavixRtcAec_refined_adaptive_filter_enabled(const AecCore* aec) {
  return aec->refined_filter_enabled;
}
int TavixRtcAec_system_delay(const AecCore* aec) { return aec->system_delay; }
void TavixRtcAec_SetSystemDelay(AecCore* aec, int delay) { aec->system_delay = delay; }

/* The first call evaluates whatever has been logged and turns on the automatic updates; later
   calls return the latest stored result. With logging off it returns -1 and leaves the outputs
   untouched. */
int TavixRtcAec_GetDelayMetricsCore(AecCore* aec, int* median, int* std, float* fraction) {
  if (!aec->delay_logging_enabled) return -1;
  if (!aec->metrics_auto_update) {
    UpdateDelayMetrics(aec);
    aec->metrics_auto_update = 1;
  }
  *median = aec->delay_median;
  *std = aec->delay_std;
  *fraction = aec->fraction_poor_delays;
  return 0;
}

/* Converts the estimator's last delay to milliseconds after removing the lookahead: 20 blocks give
   40 ms at mult 1 and 20 ms at mult 2. */
int TavixRtcAec_GetDelayAndQuality(AecCore* aec, int* delay_ms, int* quality, int* in_filter) {
  const int last = TavixRtc_last_delay(aec->delay_estimator);
  *delay_ms = (last - kLookaheadBlocks) * PART_LEN / (8 * aec->mult);
  *quality = TavixRtc_last_delay_quality(aec->delay_estimator);
  *in_filter = aec->delay_in_filter;
  return 0;
}

void TavixRtcAec_GetEchoStats(const AecCore* aec, Stats* erl, Stats* erle, Stats* a_nlp) {
  *erl = aec->erl;
  *erle = aec->erle;
  *a_nlp = aec->a_nlp;
}

void TavixRtcAec_GetDbSuppressed(const AecCore* aec, float* first, float* second) {
  *first = 0;
  *second = aec->suppressed_sum;
}

/* Hands out the far and near levels of the last block and returns how many values were written. */
int TavixRtcAec_GetInternalValue(const AecCore* aec, float out[2]) {
  out[0] = aec->levels_db[0];
  out[1] = aec->levels_db[1];
  return 2;
}

int TavixRtcAec_echo_state(const AecCore* aec) { return aec->echo_state; }
int TavixRtcAec_far_signal_state(const AecCore* aec) { return aec->far_tracker.rising ? 1 : 0; }
/* Gives 0 for every core; the near tracker is not consulted. */
int TavixRtcAec_near_signal_state(const AecCore* aec) {
  (void)aec;
  return 0;
}
/* Counts delays since the histogram was last emptied, so it falls back to 0 after each metrics
   update. */
int TavixRtcAec_GetValidDelayNum(const AecCore* aec) { return aec->num_delay_values; }
int TavixRtcAec_GetFarReadStatus(const AecCore* aec) { return aec->far_read_ok; }
