/*
 * Rebuilds residual segments from codebook indices and gain indices. CbConstruct dequantises three
 * gains, each scaled by the one before, fetches three vectors through GetCbVec and adds them with
 * rounding and saturation. GetCbVec maps an index to one of four regions: plain memory, repeated
 * short lags, filtered memory, and repeated short lags of filtered memory. The filtering paths
 * write zeros around the caller's memory array, so that array cannot be const or shared while a
 * call runs.
 */
#include "modules/audio_coding/codecs/ilbc/codebook.h"

#include <stdlib.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"

enum { kTaps = 8, kHalfTaps = 4, kLongVector = 40, kMaxMemory = 147 };

const int16_t TavixRtcIlbcfix_kCbFiltersRev[8] = {-140, 446, -755, 3302, 2922, -590, 343, -138};
/* Cross-fade weights 0.2, 0.4, 0.6 and 0.8 in Q15; only the first four are read here. */
const int16_t TavixRtcIlbcfix_kAlpha[8] = {6554, 13107, 19661, 26214, 0, 0, 0, 0};
const int16_t TavixRtcIlbcfix_kGainSq5[32] = {
    614,   1229,  1843,  2458,  3072,  3686,  4301,  4915,  5530,  6144,  6758,
    7373,  7987,  8602,  9216,  9830,  10445, 11059, 11674, 12288, 12902, 13517,
    14131, 14746, 15360, 15974, 16589, 17203, 17818, 18432, 19046, 19661};
const int16_t TavixRtcIlbcfix_kGainSq4[16] = {-17203, -14746, -12288, -9830, -7373, -4915,
                                              -2458,  0,      2458,   4915,  7373,  9830,
                                              12288,  14746,  17203,  19661};
const int16_t TavixRtcIlbcfix_kGainSq3[8] = {-16384, -10813, -5407, 0, 4096, 8192, 12288, 16384};
const int16_t* const TavixRtcIlbcfix_kGain[3] = {TavixRtcIlbcfix_kGainSq5, TavixRtcIlbcfix_kGainSq4,
                                                 TavixRtcIlbcfix_kGainSq3};
/* Must match the lengths of the tables in TavixRtcIlbcfix_kGain, as index clamping relies on it. */
static const int kGainSizes[3] = {32, 16, 8};

static int LengthsValid(int memoryLength, int vectorLength) {
  return vectorLength > 0 && vectorLength <= kLongVector && memoryLength >= vectorLength &&
         memoryLength <= kMaxMemory;
}

int TavixRtcIlbcfix_CbSize(int memoryLength, int vectorLength) {
  if (!LengthsValid(memoryLength, vectorLength)) return 0;
  /* A memory of 147 and a vector of 40 give 2 * 108 + 40 = 256 entries. */
  return 2 * (memoryLength - vectorLength + 1) + (vectorLength == kLongVector ? 40 : 0);
}

void TavixRtcIlbcfix_CreateAugmentedVec(int lag, const int16_t* memoryEnd, int16_t* out) {
  /* Below 20 the second copy would run past memoryEnd: lag 19 would need 21 samples from 19 before
     the end. */
  if (lag < 20) lag = 20;
  if (lag > 39) lag = 39;
  memcpy(out, memoryEnd - lag, (size_t)lag * sizeof(int16_t));
  for (int k = 0; k < 4; k++) {
    /* Fades the last four samples of the first copy into those that precede the repeated stretch,
       so the join at out[lag] is smooth. This reads lag + 4 samples back from memoryEnd. */
    out[lag - 4 + k] = (int16_t)(((memoryEnd[-lag - 4 + k] * TavixRtcIlbcfix_kAlpha[k]) >> 15) +
                                 ((memoryEnd[-4 + k] * TavixRtcIlbcfix_kAlpha[3 - k]) >> 15));
  }
  memcpy(out + lag, memoryEnd - lag, (size_t)(kLongVector - lag) * sizeof(int16_t));
}

static void ZeroPadding(int16_t* memory, int memoryLength) {
  memset(memory - kHalfTaps, 0, kHalfTaps * sizeof(int16_t));
  memset(memory + memoryLength, 0, kHalfTaps * sizeof(int16_t));
}

int TavixRtcIlbcfix_GetCbVec(int16_t* out, int16_t* memory, int index, int memoryLength,
                             int vectorLength) {
  const int size = TavixRtcIlbcfix_CbSize(memoryLength, vectorLength);
  if (size == 0 || index < 0 || index >= size) {
    if (vectorLength > 0 && vectorLength <= kLongVector) {
      memset(out, 0, (size_t)vectorLength * sizeof(int16_t));
    }
    return -1;
  }
  const int M = memoryLength, V = vectorLength;
  /* First index of the filtered half. For M = 147 and V = 40 it is 128: 0-107 are plain, 108-127
     short lags, 128-235 filtered and 236-255 filtered short lags. Other vector lengths have no
     short-lag entries, so those two branches are not reached. */
  const int base = M - V + 1 + (V == kLongVector ? V / 2 : 0);
  if (index <= M - V) {
    /* Index 0 is the newest V samples; each step goes one sample further back. */
    memcpy(out, memory + M - index - V, (size_t)V * sizeof(int16_t));
  } else if (index < base) {
    const int lag = (2 * (index - (M - V + 1)) + V) >> 1;
    TavixRtcIlbcfix_CreateAugmentedVec(lag, memory + M, out);
  } else if (index <= base + M - V) {
    ZeroPadding(memory, M);
    const int start = M - (index - base + V);
    /* The input pointer runs kHalfTaps ahead to centre the filter, so the newest outputs read the
       zeroed samples after the memory. */
    TavixRtcSpl_FilterMAFastQ12(memory + start + kHalfTaps, out, TavixRtcIlbcfix_kCbFiltersRev,
                                kTaps, (int16_t)V);
  } else {
    int16_t scratch[kLongVector + 5];
    ZeroPadding(memory, M);
    /* Filters the last 45 samples, enough for the 43 that lag 39 reads back from the end of
       `scratch`. */
    TavixRtcSpl_FilterMAFastQ12(memory + M - V - 1, scratch, TavixRtcIlbcfix_kCbFiltersRev, kTaps,
                                kLongVector + 5);
    /* Maps the last 20 indices to lags 20 to 39: with M = 147, index 236 gives 20 and 255 gives
       39. */
    const int lag = 2 * V - 21 + index - base - M;
    TavixRtcIlbcfix_CreateAugmentedVec(lag, scratch + kLongVector + 5, out);
  }
  return 0;
}

void TavixRtcIlbcfix_FilteredCbVecs(int16_t* out, int16_t* memory, int memoryLength,
                                    int samples) {
  if (memoryLength <= 0 || memoryLength > kMaxMemory) return;
  if (samples < 0) samples = 0;
  if (samples > memoryLength) samples = memoryLength;
  ZeroPadding(memory, memoryLength);
  memset(out, 0, (size_t)(memoryLength - samples) * sizeof(int16_t));
  TavixRtcSpl_FilterMAFastQ12(memory + kHalfTaps + memoryLength - samples,
                              out + memoryLength - samples, TavixRtcIlbcfix_kCbFiltersRev, kTaps,
                              (int16_t)samples);
}

int16_t TavixRtcIlbcfix_GainDequant(int16_t index, int16_t previousGain, int16_t stage) {
  if (stage < 0 || stage > 2) return 0;
  /* Out-of-range indices take the nearest table entry, whereas an unknown stage gives gain 0. */
  int i = index < 0 ? 0 : (index >= kGainSizes[stage] ? kGainSizes[stage] - 1 : index);
  int32_t scale = abs(previousGain);
  /* A floor of about 0.1 in Q14 keeps a tiny earlier gain from silencing the later stages. */
  if (scale < 1638) scale = 1638;
  /* Gains the coder makes stay below 23594; a larger previous gain given
   * here saturates rather than wraps. */
  const int32_t g = (scale * TavixRtcIlbcfix_kGain[stage][i] + 8192) >> 14;
  return (int16_t)(g > 32767 ? 32767 : (g < -32768 ? -32768 : g));
}

int TavixRtcIlbcfix_CbConstruct(int16_t* out, const int16_t* cbIndex, const int16_t* gainIndex,
                                int16_t* memory, int memoryLength, int vectorLength) {
  if (!LengthsValid(memoryLength, vectorLength)) return -1;
  /* 16384 is 1.0 in Q14, so stage 0 yields its table value. With top indices the chain runs 19661,
     then 23593, then 23593. */
  const int16_t g0 = TavixRtcIlbcfix_GainDequant(gainIndex[0], 16384, 0);
  const int16_t g1 = TavixRtcIlbcfix_GainDequant(gainIndex[1], g0, 1);
  const int16_t g2 = TavixRtcIlbcfix_GainDequant(gainIndex[2], g1, 2);
  int16_t c0[kLongVector], c1[kLongVector], c2[kLongVector];
  /* `out` is written only after all three fetches, so a bad index leaves silence and not a partial
     sum. */
  if (TavixRtcIlbcfix_GetCbVec(c0, memory, cbIndex[0], memoryLength, vectorLength) != 0 ||
      TavixRtcIlbcfix_GetCbVec(c1, memory, cbIndex[1], memoryLength, vectorLength) != 0 ||
      TavixRtcIlbcfix_GetCbVec(c2, memory, cbIndex[2], memoryLength, vectorLength) != 0) {
    memset(out, 0, (size_t)vectorLength * sizeof(int16_t));
    return -1;
  }
  for (int j = 0; j < vectorLength; j++) {
    /* Full-scale vectors with the largest gains pass 2^31: 64 bits. */
    const int64_t sum = (int64_t)g0 * c0[j] + (int64_t)g1 * c1[j] + (int64_t)g2 * c2[j] + 8192;
    const int64_t v = sum >> 14;
    out[j] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
  }
  return 0;
}
