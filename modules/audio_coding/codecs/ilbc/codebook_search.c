#include "modules/audio_coding/codecs/ilbc/codebook_search.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/ilbc/codebook.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

enum {
  kOrder = kIlbcLpcOrder,
  kFilter = kIlbcLpcOrder + 1,
  kMaxMemory = 147,
  kLong = 40,
  kLags = 20,   /* repeated-lag vectors of a 40-sample codebook */
  kMaxCandidates = 128,
  kGainLimit = 21299, /* 1.3 in Q14 */
};

const int16_t TavixRtcIlbcfix_kSearchRange[5][3] = {
    {58, 58, 58}, {108, 44, 44}, {108, 108, 108}, {108, 108, 108}, {108, 108, 108}};
const int16_t TavixRtcIlbcfix_kFilterRange[5] = {63, 85, 125, 147, 147};
const int16_t TavixRtcIlbcfix_kGainSq5Sq[32] = {
    23,   92,   207,  368,  576,  829,  1129, 1474, 1866,  2304,  2787,
    3317, 3893, 4516, 5184, 5897, 6658, 7464, 8318, 9216,  10160, 11151,
    12187, 13271, 14400, 15574, 16796, 18062, 19377, 20736, 22140, 23593};

/* A non-negative 32-bit energy as a normalised mantissa and its shift. */
static void NormPair(int32_t energy, int16_t* mantissa, int16_t* shift) {
  const int16_t sh = energy ? TavixRtcSpl_NormW32(energy) : 0;
  *shift = sh;
  *mantissa = (int16_t)((int32_t)((uint32_t)energy << sh) >> 16);
}

void TavixRtcIlbcfix_CbMemEnergyCalc(int32_t energy, int16_t range, const int16_t* entering,
                                     const int16_t* leaving, int16_t scale, int16_t* energyOut,
                                     int16_t* energyShiftOut) {
  for (int k = 0; k < range; k++) {
    const int32_t a = entering[-k], b = leaving[-k];
    energy = TavixRtcSpl_AddWrapW32(energy, (a * a - b * b) >> scale);
    if (energy < 0) energy = 0;
    NormPair(energy, &energyOut[k], &energyShiftOut[k]);
  }
}

void TavixRtcIlbcfix_CbMemEnergy(int16_t range, const int16_t* memory, int16_t memoryLength,
                                 int16_t n, int16_t scale, int16_t offset, int16_t* energy,
                                 int16_t* energyShift) {
  if (range <= 0) return;
  const int16_t* newest = memory + memoryLength - n;
  int32_t e = TavixRtcSpl_DotProductWithScale(newest, newest, n, scale);
  NormPair(e, &energy[offset], &energyShift[offset]);
  /* Each further vector takes the sample before it and drops its last. */
  TavixRtcIlbcfix_CbMemEnergyCalc(e, (int16_t)(range - 1), newest - 1, memory + memoryLength - 1,
                                  scale, energy + offset + 1, energyShift + offset + 1);
}

void TavixRtcIlbcfix_InterpolateSamples(int16_t* out, const int16_t* memory, int16_t memoryLength) {
  const int16_t* m = memory + memoryLength;
  for (int j = 0; j < kLags; j++) {
    for (int k = 0; k < 4; k++) {
      out[4 * j + k] = (int16_t)(((m[-4 + k] * TavixRtcIlbcfix_kAlpha[3 - k]) >> 15) +
                                 ((m[-j - 24 + k] * TavixRtcIlbcfix_kAlpha[k]) >> 15));
    }
  }
}

void TavixRtcIlbcfix_CbMemEnergyAugmentation(const int16_t* interpolated,
                                             const int16_t* memoryEnd, int16_t scale,
                                             int16_t* energy, int16_t* energyShift) {
  int32_t r = TavixRtcSpl_DotProductWithScale(memoryEnd - 19, memoryEnd - 19, 15, scale);
  for (int lag = 20; lag < 40; lag++) {
    r = TavixRtcSpl_AddWrapW32(r, (memoryEnd[-lag] * memoryEnd[-lag]) >> scale);
    const int16_t* x = interpolated + 4 * (lag - 20);
    int32_t e = TavixRtcSpl_AddWrapW32(r, TavixRtcSpl_DotProductWithScale(x, x, 4, scale));
    e = TavixRtcSpl_AddWrapW32(
        e, TavixRtcSpl_DotProductWithScale(memoryEnd - lag, memoryEnd - lag, 40 - lag, scale));
    NormPair(e, &energy[lag - 20], &energyShift[lag - 20]);
  }
}

void TavixRtcIlbcfix_AugmentedCbCorr(const int16_t* target, const int16_t* memoryEnd,
                                     const int16_t* interpolated, int32_t* correlations,
                                     int16_t lowLag, int16_t highLag, int16_t scale) {
  for (int lag = lowLag; lag <= highLag; lag++) {
    int32_t c = TavixRtcSpl_DotProductWithScale(target, memoryEnd - lag, lag - 4, scale);
    c = TavixRtcSpl_AddWrapW32(c, TavixRtcSpl_DotProductWithScale(
                                      target + lag - 4, interpolated + 4 * (lag - 20), 4, scale));
    c = TavixRtcSpl_AddWrapW32(
        c, TavixRtcSpl_DotProductWithScale(target + lag, memoryEnd - lag, 40 - lag, scale));
    correlations[lag - lowLag] = c;
  }
}

void TavixRtcIlbcfix_EnergyInverse(int16_t* energy, int count) {
  for (int i = 0; i < count; i++) {
    const int16_t e = energy[i] < 16384 ? 16384 : energy[i];
    energy[i] = (int16_t)TavixRtcSpl_DivW32W16(536870911, e);
  }
}

void TavixRtcIlbcfix_CbSearchCore(int32_t* correlations, int16_t range, int16_t stage,
                                  const int16_t* inverseEnergy, const int16_t* inverseEnergyShift,
                                  int32_t* criteria, int16_t* bestIndex, int32_t* bestCriterion,
                                  int16_t* criterionShift) {
  if (stage == 0) {
    /* A first-stage vector must have a positive gain. */
    for (int i = 0; i < range; i++) {
      if (correlations[i] < 0) correlations[i] = 0;
    }
  }
  const int32_t largest = TavixRtcSpl_MaxAbsValueW32C(correlations, range);
  const int16_t sh = largest ? TavixRtcSpl_NormW32(largest) : 0;
  int16_t max_shift = 0;
  int any = 0;
  for (int i = 0; i < range; i++) {
    const int16_t c = (int16_t)((int32_t)((uint32_t)correlations[i] << sh) >> 16);
    criteria[i] = ((c * c) >> 16) * inverseEnergy[i];
    if (criteria[i] != 0 && (!any || inverseEnergyShift[i] > max_shift)) {
      max_shift = inverseEnergyShift[i];
      any = 1;
    }
  }
  for (int i = 0; i < range; i++) {
    if (criteria[i] == 0) continue;
    int d = max_shift - inverseEnergyShift[i];
    if (d > 16) d = 16;
    criteria[i] = IlbcShiftBy(criteria[i], -(d));
  }
  const int best = TavixRtcSpl_MaxIndexW32(criteria, range);
  *bestIndex = (int16_t)best;
  *bestCriterion = criteria[best];
  *criterionShift = (int16_t)(32 - 2 * sh + max_shift);
}

void TavixRtcIlbcfix_CbUpdateBestIndex(int32_t criterion, int16_t criterionShift, int16_t index,
                                       int32_t correlation, int16_t inverseEnergy,
                                       int16_t energyShift, int32_t* bestCriterion,
                                       int16_t* bestShift, int16_t* bestIndex, int16_t* bestGain) {
  int32_t kept = *bestCriterion, fresh = criterion;
  if (criterionShift > *bestShift) {
    const int d = criterionShift - *bestShift;
    kept = kept >> (d > 31 ? 31 : d);
  } else {
    const int d = *bestShift - criterionShift;
    fresh = fresh >> (d > 31 ? 31 : d);
  }
  if (fresh <= kept) return;
  const int t = 16 - TavixRtcSpl_NormW32(correlation);
  const int16_t c = (int16_t)IlbcShiftBy(correlation, -(t));
  int s = 31 - energyShift - t;
  if (s > 31) s = 31;
  const int32_t product = c * inverseEnergy;
  int32_t gain;
  if (s < 0) {
    /* A loud target on a near-silent memory: the gain is at its limit. */
    gain = product > 0 ? kGainLimit : (product < 0 ? -kGainLimit : 0);
  } else {
    gain = product >> s;
    if (gain > kGainLimit) gain = kGainLimit;
    if (gain < -kGainLimit) gain = -kGainLimit;
  }
  *bestCriterion = criterion;
  *bestShift = criterionShift;
  *bestIndex = index;
  *bestGain = (int16_t)gain;
}

int16_t TavixRtcIlbcfix_GainQuant(int16_t gain, int16_t previousGain, int16_t stage,
                                  int16_t* index) {
  static const int16_t kSizes[3] = {32, 16, 8};
  if (stage < 0 || stage > 2) stage = 2;
  const int16_t* table = TavixRtcIlbcfix_kGain[stage];
  const int top = kSizes[stage] - 1;
  const int32_t scale = previousGain < 1638 ? 1638 : previousGain;
  const int32_t target = gain * 16384;
  int pos = kSizes[stage] / 2, step = pos / 2;
  for (int n = 0; n < 4 - stage; n++) {
    pos += scale * table[pos] < target ? step : -step;
    step /= 2;
  }
  if (target > scale * table[pos] && pos < top) {
    if (abs(scale * table[pos + 1] - target) < abs(target - scale * table[pos])) pos++;
  } else if (pos > 0 && abs(target - scale * table[pos - 1]) <= abs(scale * table[pos] - target)) {
    pos--;
  }
  if (pos > top) pos = top;
  *index = (int16_t)pos;
  /* Gains the coder passes stay below 23594; a larger one given here
   * saturates rather than wraps. */
  const int32_t q = (scale * table[pos] + 8192) >> 14;
  return (int16_t)(q > 32767 ? 32767 : (q < -32768 ? -32768 : q));
}

/* The V samples of memory vector `lag` (0 = the newest). */
static const int16_t* MemoryVector(const int16_t* memory, int m, int n, int lag) {
  return memory + m - n - lag;
}

int TavixRtcIlbcfix_CbSearch(const IlbcEncoderState* state, int16_t* index, int16_t* gainIndex,
                             const int16_t* target, const int16_t* memory, int16_t memoryLength,
                             int16_t targetLength, const int16_t* weightFilter, int16_t block) {
  (void)state;
  const int m = memoryLength, n = targetLength;
  const int long_target = n == kLong;
  if (block < 0 || block > 4 || !((m == kMaxMemory && n == kLong) || (m == 85 && (n == 22 || n == 23))))
    return -1;
  const int base = long_target ? m - 19 : m - n + 1;
  const int frange = TavixRtcIlbcfix_kFilterRange[block] > m ? m : TavixRtcIlbcfix_kFilterRange[block];
  const int z = m - frange;

  /* The weighted memory: 10 samples of history, 4 spare after. */
  int16_t wbuf[kOrder + kMaxMemory + 4];
  int16_t* w = wbuf + kOrder;
  memset(wbuf, 0, sizeof(wbuf));
  TavixRtcSpl_FilterARFastQ12(memory + z, w + z, weightFilter, kFilter, frange);
  int16_t tbuf[kOrder + kLong];
  int16_t* wt = tbuf + kOrder;
  memcpy(tbuf, w + m - kOrder, kOrder * sizeof(int16_t));
  TavixRtcSpl_FilterARFastQ12(target, wt, weightFilter, kFilter, n);
  int16_t saved[kLong];
  memcpy(saved, wt, (size_t)n * sizeof(int16_t));

  const int32_t mw = IlbcMaxAbs(w, m), mt = IlbcMaxAbs(wt, n);
  int16_t scale = 5;
  if (mw > 0 && mt > 0) {
    const int32_t mx = mw > mt ? mw : mt;
    scale = (int16_t)(TavixRtcSpl_GetSizeInBits((uint32_t)(mx * mx)) - 25);
    if (scale < 0) scale = 0;
  }
  const int32_t target_energy = TavixRtcSpl_DotProductWithScale(wt, wt, n, scale);

  int16_t f[kMaxMemory];
  TavixRtcIlbcfix_FilteredCbVecs(f, w, (int16_t)m, frange);

  int16_t energy[2 * kMaxCandidates], shift[2 * kMaxCandidates];
  memset(energy, 0, sizeof(energy));
  memset(shift, 0, sizeof(shift));
  int16_t interp_w[4 * kLags], interp_f[4 * kLags];
  const int16_t range0 = TavixRtcIlbcfix_kSearchRange[block][0];
  if (long_target) {
    TavixRtcIlbcfix_InterpolateSamples(interp_w, w, (int16_t)m);
    TavixRtcIlbcfix_InterpolateSamples(interp_f, f, (int16_t)m);
    TavixRtcIlbcfix_CbMemEnergyAugmentation(interp_w, w + m, scale, energy, shift);
    TavixRtcIlbcfix_CbMemEnergyAugmentation(interp_f, f + m, scale, energy + base, shift + base);
    TavixRtcIlbcfix_CbMemEnergy(range0, w, (int16_t)m, (int16_t)n, scale, kLags, energy, shift);
    TavixRtcIlbcfix_CbMemEnergy(range0, f, (int16_t)m, (int16_t)n, scale, (int16_t)(base + kLags),
                                energy, shift);
  } else {
    TavixRtcIlbcfix_CbMemEnergy(range0, w, (int16_t)m, (int16_t)n, scale, 0, energy, shift);
    TavixRtcIlbcfix_CbMemEnergy(range0, f, (int16_t)m, (int16_t)n, scale, (int16_t)base, energy,
                                shift);
  }
  TavixRtcIlbcfix_EnergyInverse(energy, 2 * base);

  int16_t gains[4] = {16384, 0, 0, 0};
  int32_t corr[kMaxCandidates], crit[kMaxCandidates];
  for (int stage = 0; stage < 3; stage++) {
    int range = TavixRtcIlbcfix_kSearchRange[block][stage];
    int at = 0;
    if (long_target) {
      TavixRtcIlbcfix_AugmentedCbCorr(wt, w + m, interp_w, corr, 20, 39, scale);
      at = kLags;
    }
    TavixRtcSpl_CrossCorrelationC(corr + at, wt, MemoryVector(w, m, n, 0), (int16_t)n,
                                  (int16_t)range, scale, -1);
    range += at;

    int32_t best_crit = 0;
    int16_t best_shift = -100, best_index = 0, best_gain = 0;
    int16_t i, csh;
    int32_t cr;
    TavixRtcIlbcfix_CbSearchCore(corr, (int16_t)range, (int16_t)stage, energy, shift, crit, &i, &cr,
                                 &csh);
    TavixRtcIlbcfix_CbUpdateBestIndex(cr, csh, i, corr[i], energy[i], shift[i], &best_crit,
                                      &best_shift, &best_index, &best_gain);

    /* The filtered section near the best plain candidate only. */
    int first = best_index - 17, last = first + 34;
    if (first < 0) {
      last -= first;
      first = 0;
    }
    if (last >= range) {
      last = range - 1;
      first = last - 34;
    }
    int count = 0;
    if (long_target) {
      if (first < kLags) {
        const int high = last + 20 < 39 ? last + 20 : 39;
        TavixRtcIlbcfix_AugmentedCbCorr(wt, f + m, interp_f, corr, (int16_t)(first + 20),
                                        (int16_t)high, scale);
        count = high - (first + 20) + 1;
      }
      const int lo = first > kLags ? first : kLags;
      if (last >= lo) {
        TavixRtcSpl_CrossCorrelationC(corr + count, wt, MemoryVector(f, m, n, lo - kLags),
                                      (int16_t)n, (int16_t)(last - lo + 1), scale, -1);
        count += last - lo + 1;
      }
    } else {
      TavixRtcSpl_CrossCorrelationC(corr, wt, MemoryVector(f, m, n, first), (int16_t)n,
                                    (int16_t)(last - first + 1), scale, -1);
      count = last - first + 1;
    }
    const int off = base + first;
    TavixRtcIlbcfix_CbSearchCore(corr, (int16_t)count, (int16_t)stage, energy + off, shift + off,
                                 crit, &i, &cr, &csh);
    TavixRtcIlbcfix_CbUpdateBestIndex(cr, csh, (int16_t)(i + off), corr[i], energy[off + i],
                                      shift[off + i], &best_crit, &best_shift, &best_index,
                                      &best_gain);

    int16_t gidx;
    const int16_t previous = (int16_t)abs(gains[stage]);
    const int16_t gq = TavixRtcIlbcfix_GainQuant(best_gain, previous, (int16_t)stage, &gidx);

    /* The chosen vector in the weighted domain, and its stream index. */
    int16_t augmented[kLong];
    const int16_t* vec;
    int stream;
    const int filtered = best_index >= base;
    const int j = filtered ? best_index - base : best_index;
    const int16_t* section = filtered ? f : w;
    if (long_target && j < kLags) {
      TavixRtcIlbcfix_CreateAugmentedVec(j + 20, section + m, augmented);
      vec = augmented;
      stream = best_index + base - kLags;
    } else if (long_target) {
      vec = MemoryVector(section, m, n, j - kLags);
      stream = best_index - kLags;
    } else {
      vec = MemoryVector(section, m, n, j);
      stream = best_index;
    }
    TavixRtcSpl_AddAffineVectorToVector(wt, vec, (int16_t)-gq, 8192, 14, n);
    index[stage] = (int16_t)stream;
    gainIndex[stage] = gidx;
    gains[stage + 1] = gq;
  }

  /* Energy matching of the first gain. */
  int16_t coded[kLong];
  for (int k = 0; k < n; k++) coded[k] = (int16_t)(saved[k] - wt[k]);
  const int32_t coded_energy = TavixRtcSpl_DotProductWithScale(coded, coded, n, scale);
  const int nc = coded_energy ? TavixRtcSpl_NormW32(coded_energy) : 0;
  const int ntg = target_energy ? TavixRtcSpl_NormW32(target_energy) : 0;
  const int b = 16 - (nc < ntg ? nc : ntg);
  const int32_t t = (gains[1] * gains[1]) >> 14;
  const int32_t big_t = (int16_t)IlbcShiftBy(target_energy, -(b)) * t;
  const int32_t limit = (gains[1] - 1) * 2;
  const int32_t c = (int16_t)IlbcShiftBy(coded_energy, -(b));
  int sel = gainIndex[0];
  for (int k = gainIndex[0]; k < 32; k++) {
    if (c * TavixRtcIlbcfix_kGainSq5Sq[k] - big_t < 0 && TavixRtcIlbcfix_kGainSq5[sel] < limit) {
      sel = k;
    }
  }
  gainIndex[0] = (int16_t)sel;
  return 0;
}
