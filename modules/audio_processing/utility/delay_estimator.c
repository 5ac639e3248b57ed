/*
 * Tracks, for each possible delay, in how many bits the near word differs from the far word of
 * that age, and picks the delay with the lowest running mean. Create the far end, then the
 * estimators on it, and run both Init functions before use. In each block
 * TavixRtc_AddBinaryFarSpectrum goes first, so that slot 0 is the current far word, and
 * TavixRtc_ProcessBinarySpectrum follows for each estimator. The per-delay arrays share one index,
 * the age in blocks, so the history sizes of both sides must match.
 */
#include "modules/audio_processing/utility/delay_estimator.h"

#include <stdlib.h>
#include <string.h>

/* Reliability rules, Q9 where integer. */
enum { kProbabilityOffset = 1024 };
/* One bit is 512 in Q9, so this limit is 17 bits, the offset above is 2 bits and the spread below
   is 5.5 bits. */
enum { kProbabilityLowerLimit = 8704 };
enum { kProbabilityMinSpread = 2816 };
enum { kMinRequiredHits = 10 };
enum { kMaxHitsWhenPossiblyNonCausal = 10 };
enum { kMaxHitsWhenPossiblyCausal = 1000 };
/* All 32 bits in Q9 make 16384, which is 1 << 14, so this factor turns a Q9 bit count into a share
   from 0 to 1. */
static const float kQ14Scaling = 1.f / (1 << 14);
static const float kHistogramMax = 3000.f;
static const float kLastHistogramMax = 250.f;
static const float kMinHistogramThreshold = 1.5f;
static const float kFractionSlope = 0.05f;
static const float kMinFractionWhenPossiblyCausal = 0.5f;
static const float kMinFractionWhenPossiblyNonCausal = 0.25f;

/* The set bits of |u| by halving sums in shifts, adds and masks: the build
 * targets x86-64 without the popcount instruction, where the builtin is a
 * library call per word, and this form vectorises over the history. */
static inline int BitCount(uint32_t u) {
  /* Each pair of bits becomes its own count: binary 11 turns into 3 - 1 = 2. For 0xF this step
     gives 0xA and the next one 4. */
  u = u - ((u >> 1) & 0x55555555u);
  u = (u & 0x33333333u) + ((u >> 2) & 0x33333333u);
  /* A nibble sum is at most 8 and fits in four bits, so one mask after the addition is enough. */
  u = (u + (u >> 4)) & 0x0F0F0F0Fu;
  u += u >> 8;
  u += u >> 16;
  /* The upper bytes still hold partial sums; six bits are enough for a count of up to 32. */
  return (int)(u & 0x3Fu);
}

static inline int32_t MeanStep(int32_t new_value, int factor, int32_t mean_value) {
  /* 64 bits: the difference of two Q15 spectra can exceed 32 bits. */
  int64_t diff = (int64_t)new_value - mean_value;
  if (diff < 0) {
    /* Shifting the negative value itself would round down: -5 >> 2 is -2, while this gives -1. A
       difference smaller than 1 << factor leaves the mean where it is. */
    diff = -((-diff) >> factor);
  } else {
    diff >>= factor;
  }
  /* The result lies between the old mean and new_value, so it fits. */
  return (int32_t)(mean_value + diff);
}

void TavixRtc_MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value) {
  *mean_value = MeanStep(new_value, factor, *mean_value);
}

BinaryDelayEstimatorFarend* TavixRtc_CreateBinaryDelayEstimatorFarend(int history_size) {
  if (history_size < 2) return NULL;
  /* The zeroed record has null array pointers, which the allocation below takes as a first
     allocation and the free function accepts after a failure. */
  BinaryDelayEstimatorFarend* self = calloc(1, sizeof(*self));
  if (!self) return NULL;
  if (TavixRtc_AllocateFarendBufferMemory(self, history_size) == 0) {
    TavixRtc_FreeBinaryDelayEstimatorFarend(self);
    return NULL;
  }
  return self;
}

void TavixRtc_FreeBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self) {
  if (!self) return;
  free(self->binary_far_history);
  free(self->far_bit_counts);
  free(self);
}

/* Grows or shrinks |*p| from |old_n| to |new_n| elements of |size| bytes,
 * the new tail zeroed. Returns the new block, or null with
 * *p untouched. */
static void* Resized(void* p, size_t old_n, size_t new_n, size_t size) {
  /* A separate block, unlike realloc, lets a caller that resizes several arrays keep the whole old
     set when one allocation fails. The caller frees the old block after success. */
  void* q = malloc(new_n * size);
  if (!q) return NULL;
  size_t keep = old_n < new_n ? old_n : new_n;
  if (p && keep) memcpy(q, p, keep * size);
  if (new_n > keep) memset((char*)q + keep * size, 0, (new_n - keep) * size);
  return q;
}

int TavixRtc_AllocateFarendBufferMemory(BinaryDelayEstimatorFarend* self, int history_size) {
  if (!self || history_size < 2) return 0;
  size_t old_n = self->binary_far_history ? (size_t)self->history_size : 0;
  uint32_t* history = Resized(self->binary_far_history, old_n, (size_t)history_size,
                              sizeof(uint32_t));
  int32_t* counts = Resized(self->far_bit_counts, old_n, (size_t)history_size,
                            sizeof(int32_t));
  if (!history || !counts) {
    free(history);
    free(counts);
    return 0;
  }
  free(self->binary_far_history);
  free(self->far_bit_counts);
  self->binary_far_history = history;
  self->far_bit_counts = counts;
  /* Both arrays have been replaced by now, so one size describes both. Estimators of another size
     get -1 from TavixRtc_ProcessBinarySpectrum until they are resized too. */
  self->history_size = history_size;
  return history_size;
}

void TavixRtc_InitBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self) {
  memset(self->binary_far_history, 0, sizeof(uint32_t) * (size_t)self->history_size);
  /* A count of zero marks a slot as silent, and estimators leave the mean of that delay alone. */
  memset(self->far_bit_counts, 0, sizeof(int32_t) * (size_t)self->history_size);
}

void TavixRtc_SoftResetBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self, int shift) {
  const int n = self->history_size;
  /* A shift of the whole history or more would copy outside the arrays. */
  if (shift >= n) shift = n - 1;
  /* Clamping before abs() also matters for INT_MIN, whose magnitude does not fit an int. */
  if (shift <= -n) shift = -(n - 1);
  if (shift == 0) return;
  /* With n = 10 and shift = 3, keep is 7 and moved is 3: slots 0 to 6 go to 3 to 9 and slots 0 to
     2 are cleared. Words and counts move alike, so that slot i of both describes the same block. */
  const size_t keep = (size_t)(n - abs(shift));
  const size_t moved = (size_t)abs(shift);
  if (shift > 0) {
    memmove(&self->binary_far_history[shift], self->binary_far_history, keep * sizeof(uint32_t));
    memset(self->binary_far_history, 0, moved * sizeof(uint32_t));
    memmove(&self->far_bit_counts[shift], self->far_bit_counts, keep * sizeof(int32_t));
    memset(self->far_bit_counts, 0, moved * sizeof(int32_t));
  } else {
    memmove(self->binary_far_history, &self->binary_far_history[moved], keep * sizeof(uint32_t));
    memset(&self->binary_far_history[keep], 0, moved * sizeof(uint32_t));
    memmove(self->far_bit_counts, &self->far_bit_counts[moved], keep * sizeof(int32_t));
    memset(&self->far_bit_counts[keep], 0, moved * sizeof(int32_t));
  }
}

/* Each call ages all stored words by one slot and drops the oldest. With several estimators on one
   far end it therefore belongs once per block, not once per estimator. The bit count is stored so
   that they need not recount it. */
void TavixRtc_AddBinaryFarSpectrum(BinaryDelayEstimatorFarend* self, uint32_t binary_far) {
  const size_t older = (size_t)self->history_size - 1;
  memmove(&self->binary_far_history[1], self->binary_far_history, older * sizeof(uint32_t));
  self->binary_far_history[0] = binary_far;
  memmove(&self->far_bit_counts[1], self->far_bit_counts, older * sizeof(int32_t));
  self->far_bit_counts[0] = BitCount(binary_far);
}

BinaryDelayEstimator* TavixRtc_CreateBinaryDelayEstimator(BinaryDelayEstimatorFarend* farend,
                                                         int lookahead) {
  if (!farend || lookahead < 0) return NULL;
  BinaryDelayEstimator* self = calloc(1, sizeof(*self));
  if (!self) return NULL;
  /* Borrowed: TavixRtc_FreeBinaryDelayEstimator does not free the far end. */
  self->farend = farend;
  self->near_history_size = lookahead + 1;
  self->lookahead = lookahead;
  self->robust_validation_enabled = 0;
  self->allowed_offset = 0;
  self->binary_near_history = calloc((size_t)self->near_history_size, sizeof(uint32_t));
  if (!self->binary_near_history ||
      TavixRtc_AllocateHistoryBufferMemory(self, farend->history_size) == 0) {
    TavixRtc_FreeBinaryDelayEstimator(self);
    return NULL;
  }
  /* TavixRtc_InitBinaryDelayEstimator must still run, since the zeroed last_delay would pass for a
     known delay of 0. */
  return self;
}

void TavixRtc_FreeBinaryDelayEstimator(BinaryDelayEstimator* self) {
  if (!self) return;
  free(self->mean_bit_counts);
  free(self->bit_counts);
  free(self->binary_near_history);
  free(self->histogram);
  free(self);
}

static int ClampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int TavixRtc_AllocateHistoryBufferMemory(BinaryDelayEstimator* self, int history_size) {
  if (!self || history_size < 2) return 0;
  if (self->farend->history_size != history_size &&
      TavixRtc_AllocateFarendBufferMemory(self->farend, history_size) == 0) {
    return 0;
  }
  const int had = self->mean_bit_counts != NULL;
  const size_t old_n = had ? (size_t)self->history_size : 0;
  const size_t n = (size_t)history_size;
  /* The extra element is the reference slot behind the last delay; on a first allocation there is
     nothing to copy. */
  int32_t* means = Resized(self->mean_bit_counts, had ? old_n + 1 : 0, n + 1, sizeof(int32_t));
  int32_t* counts = Resized(self->bit_counts, old_n, n, sizeof(int32_t));
  float* histogram = Resized(self->histogram, had ? old_n + 1 : 0, n + 1, sizeof(float));
  if (!means || !counts || !histogram) {
    free(means);
    free(counts);
    free(histogram);
    return 0;
  }
  /* New delays and the fixed reference slot start as after initialisation:
     a zero mean would read as a perfect match. The old reference slot, now
     an ordinary delay, is at the initial mean as well. */
  for (size_t i = old_n; i <= n; ++i) means[i] = kDelayEstimatorInitialMeanQ9;
  /* Needed when shrinking, where the loop above does not run: going from 6 to 4, slot 4 still
     holds the mean of delay 4. */
  means[n] = kDelayEstimatorInitialMeanQ9;
  histogram[n] = 0.f;
  free(self->mean_bit_counts);
  free(self->bit_counts);
  free(self->histogram);
  self->mean_bit_counts = means;
  self->bit_counts = counts;
  self->histogram = histogram;
  if (had) {
    /* Delays beyond the new range point at the last delay kept; the
       reference slot stays the reference slot. */
    if (self->compare_delay == self->history_size) {
      /* The reference slot moves with the size, so this comparison needs the old history_size,
         which is overwritten only at the end. */
      self->compare_delay = history_size;
    } else {
      self->compare_delay = ClampInt(self->compare_delay, 0, history_size - 1);
    }
    /* Only the upper end is limited, so -2 for an unknown delay survives a resize. */
    if (self->last_delay >= history_size) self->last_delay = history_size - 1;
    if (self->last_candidate_delay >= history_size) self->last_candidate_delay = history_size - 1;
  }
  self->history_size = history_size;
  return history_size;
}

/* Resets the tracking state but leaves the lookahead and the robust validation settings as they
   are. */
void TavixRtc_InitBinaryDelayEstimator(BinaryDelayEstimator* self) {
  memset(self->bit_counts, 0, sizeof(int32_t) * (size_t)self->history_size);
  memset(self->binary_near_history, 0, sizeof(uint32_t) * (size_t)self->near_history_size);
  for (int i = 0; i <= self->history_size; ++i) {
    self->mean_bit_counts[i] = kDelayEstimatorInitialMeanQ9;
    self->histogram[i] = 0.f;
  }
  self->minimum_probability = kDelayEstimatorMaxBitCountsQ9;
  self->last_delay_probability = kDelayEstimatorMaxBitCountsQ9;
  self->last_delay = -2;
  self->last_candidate_delay = -2;
  /* Points at the reference slot until a delay is accepted. Its mean stays at 20 bits because the
     update loop stops before it. */
  self->compare_delay = self->history_size;
  self->candidate_hits = 0;
  self->last_delay_histogram = 0.f;
}

int TavixRtc_SoftResetBinaryDelayEstimator(BinaryDelayEstimator* self, int shift) {
  const int old = self->lookahead;
  /* 64 bits keep the subtraction from overflowing. With lookahead 5 and shift 8 the result is
     limited to 0 and 5 is returned. The near words stay in place; only the slot read changes. */
  int64_t lookahead = (int64_t)old - shift;
  if (lookahead < 0) lookahead = 0;
  if (lookahead > self->near_history_size - 1) lookahead = self->near_history_size - 1;
  self->lookahead = (int)lookahead;
  return old - self->lookahead;
}

/* Histogram bookkeeping: the candidate gains the valley depth; the bins around
   the last delay lose a little, all other bins outside the two neighbourhoods
   lose the valley depth. */
static void UpdateRobustValidationStatistics(BinaryDelayEstimator* self, int candidate,
                                             int32_t valley_depth_q14, int32_t best_q14) {
  /* The caller guarantees candidate >= 0 and has not yet replaced last_delay, which is still the
     previously accepted delay here. */
  const float valley_depth = valley_depth_q14 * kQ14Scaling;
  const int top = self->history_size; /* the last histogram slot */
  if (candidate != self->last_candidate_delay) {
    self->candidate_hits = 0;
    self->last_candidate_delay = candidate;
  }
  /* Counts blocks in a row with the same candidate; any other candidate restarts the run. */
  self->candidate_hits++;

  self->histogram[candidate] += valley_depth;
  if (self->histogram[candidate] > kHistogramMax) self->histogram[candidate] = kHistogramMax;

  /* Until the run reaches this length, the bins around the last delay lose only the candidate's
     lead over the compare delay; afterwards they lose the full valley depth. A candidate below the
     last delay gets there after 10 blocks, others after 1000. */
  const int max_hits = candidate < self->last_delay ? kMaxHitsWhenPossiblyNonCausal
                                                    : kMaxHitsWhenPossiblyCausal;
  float decrease_in_last_set = valley_depth;
  if (self->candidate_hits < max_hits) {
    decrease_in_last_set =
        (self->mean_bit_counts[self->compare_delay] - best_q14) * kQ14Scaling;
  }

  const int last_lo = ClampInt(self->last_delay - 2, 0, top);
  /* The lower bound of -1 makes the range empty while no delay is known: -2 gives last_lo = 0 and
     last_hi = -1. A last delay of 10 covers bins 8 to 11. */
  const int last_hi = ClampInt(self->last_delay + 1, -1, top);
  const int cand_lo = ClampInt(candidate - 2, 0, top);
  const int cand_hi = ClampInt(candidate + 1, -1, top);
  /* Branch-free, so that it vectorises: a slot left alone has zero taken off
   * (which keeps its bits) and, never being negative, passes the floor. */
  float* restrict histogram = self->histogram;
  for (int i = 0; i <= top; ++i) {
    const int near_last = i >= last_lo && i <= last_hi;
    const int near_candidate = i >= cand_lo && i <= cand_hi;
    const float taken = near_last ? (i != candidate ? decrease_in_last_set : 0.f)
                                  : (near_candidate ? 0.f : valley_depth);
    const float h = histogram[i] - taken;
    histogram[i] = h < 0 ? 0.f : h;
  }
}

/* Expects the candidate's bin and hit count to be updated for this block already. While no delay
   is known the reference bin is 0, so the minimum threshold applies. */
static int HistogramBasedValidation(const BinaryDelayEstimator* self, int candidate) {
  float fraction = 1.f;
  const float histogram_threshold = self->histogram[self->compare_delay];
  const int delay_difference = candidate - self->last_delay;
  if (delay_difference > self->allowed_offset) {
    /* With no allowed offset, a candidate 4 blocks later needs 0.8 of the compare bin; from 10
       blocks on the share stays at 0.5. */
    fraction = 1.f - kFractionSlope * (float)(delay_difference - self->allowed_offset);
    if (fraction < kMinFractionWhenPossiblyCausal) fraction = kMinFractionWhenPossiblyCausal;
  } else if (delay_difference < 0) {
    /* The difference is negative, so the share grows with distance: -3 gives 0.25 + 0.15 = 0.4,
       and from -15 on it is 1. */
    fraction = kMinFractionWhenPossiblyNonCausal - kFractionSlope * (float)delay_difference;
    if (fraction > 1.f) fraction = 1.f;
  }
  float threshold = histogram_threshold * fraction;
  if (threshold < kMinHistogramThreshold) threshold = kMinHistogramThreshold;
  /* The eleventh block in a row is the first that can pass. */
  return self->histogram[candidate] >= threshold && self->candidate_hits > kMinRequiredHits;
}

int TavixRtc_ProcessBinarySpectrum(BinaryDelayEstimator* self, uint32_t binary_near) {
  const BinaryDelayEstimatorFarend* far = self->farend;
  if (far->history_size != self->history_size) return -1;

  /* Holding the near word back lets it meet far words that arrived after it. The resulting index
     thus includes the lookahead: with a lookahead of 3, index 5 means the near end lags by 2
     blocks and index 1 that it leads by 2. */
  if (self->lookahead > 0) {
    memmove(&self->binary_near_history[1], self->binary_near_history,
            (size_t)(self->near_history_size - 1) * sizeof(uint32_t));
    self->binary_near_history[0] = binary_near;
    binary_near = self->binary_near_history[self->lookahead];
  }

  {
    const uint32_t* restrict far_history = far->binary_far_history;
    int32_t* restrict bit_counts = self->bit_counts;
    const int size = self->history_size;
    /* The XOR leaves a bit set for each band that differs, so 0 is a perfect match. */
    for (int i = 0; i < size; ++i) bit_counts[i] = BitCount(binary_near ^ far_history[i]);
  }
  for (int i = 0; i < self->history_size; ++i) {
    /* A silent far block says nothing about the delay. */
    if (far->far_bit_counts[i] > 0) {
      /* Far words with more set bits move the mean faster: up to 5 bits give a shift of 13, 16
         bits give 10 and all 32 give 7. */
      const int shift = 13 - ((3 * far->far_bit_counts[i]) >> 4);
      self->mean_bit_counts[i] = MeanStep(self->bit_counts[i] << 9, shift, self->mean_bit_counts[i]);
    }
  }

  int candidate = -1;
  int32_t best = kDelayEstimatorMaxBitCountsQ9;
  int32_t worst = 0;
  for (int i = 0; i < self->history_size; ++i) {
    /* The strict comparison lets the smallest delay win a tie, and leaves no candidate if all
       means are at the maximum. */
    if (self->mean_bit_counts[i] < best) {
      best = self->mean_bit_counts[i];
      candidate = i;
    }
    if (self->mean_bit_counts[i] > worst) worst = self->mean_bit_counts[i];
  }
  const int32_t valley_depth = worst - best;

  /* Once a clear valley has been seen, the limit for accepting a candidate tightens. It only falls
     here, and not below 17 bits: a best of 9000 gives 10024, a best of 6000 gives 8704. */
  if (self->minimum_probability > kProbabilityLowerLimit && valley_depth > kProbabilityMinSpread) {
    int32_t threshold = best + kProbabilityOffset;
    if (threshold < kProbabilityLowerLimit) threshold = kProbabilityLowerLimit;
    if (self->minimum_probability > threshold) self->minimum_probability = threshold;
  }
  /* The stored score of the last delay worsens by 1/512 bit per block, so that a later, slightly
     poorer match can still replace an old one. */
  self->last_delay_probability++;
  int valid = valley_depth > kProbabilityOffset &&
              (best < self->minimum_probability || best < self->last_delay_probability);

  /* Without a candidate there is no histogram bin to credit. */
  if (candidate >= 0) {
    /* This runs even with robust validation off, so the histogram is already filled if it is
       switched on. It must come before the validation, which reads the updated bin and hit count. */
    UpdateRobustValidationStatistics(self, candidate, valley_depth, best);
    if (self->robust_validation_enabled) {
      const int histogram_valid = HistogramBasedValidation(self, candidate);
      /* Either test is enough while no delay is known. After that both must agree, unless the
         histogram test passes and the bin exceeds the level stored when the last delay was
         accepted. */
      valid = (valid && histogram_valid) || (self->last_delay < 0 && (valid || histogram_valid)) ||
              (histogram_valid && self->histogram[candidate] > self->last_delay_histogram);
    }
  } else {
    valid = 0;
  }

  /* A rejected candidate changes neither the reported delay nor the compare delay. */
  if (!valid) return self->last_delay;
  if (candidate != self->last_delay) {
    /* The cap of 250 lies far below the bin limit of 3000, so a strong earlier delay can still be
       overtaken on the histogram alone. */
    self->last_delay_histogram = self->histogram[candidate] > kLastHistogramMax
                                     ? kLastHistogramMax
                                     : self->histogram[candidate];
    /* compare_delay is still the old delay here. Lowering its bin to the new delay's level keeps
       the old one from starting with an advantage, so this must happen before compare_delay
       changes. */
    if (self->histogram[self->compare_delay] > self->histogram[candidate]) {
      self->histogram[self->compare_delay] = self->histogram[candidate];
    }
  }
  self->last_delay = candidate;
  if (self->last_delay_probability > best) self->last_delay_probability = best;
  self->compare_delay = candidate;
  return candidate;
}

int TavixRtc_binary_last_delay(const BinaryDelayEstimator* self) { return self->last_delay; }

float TavixRtc_binary_last_delay_quality(const BinaryDelayEstimator* self) {
  if (self->robust_validation_enabled) {
    /* Before a delay is accepted this reads the reference bin, which gives 0. */
    return self->histogram[self->compare_delay] / kHistogramMax;
  }
  float quality = (float)(kDelayEstimatorMaxBitCountsQ9 - self->last_delay_probability) /
                  kDelayEstimatorMaxBitCountsQ9;
  /* The per-block increment can push the score past the maximum, which would make the quality
     negative. A score of 8192 gives 0.5. */
  return quality < 0 ? 0 : quality;
}
