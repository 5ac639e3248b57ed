/*
 * Codes the start state of a frame, the short stretch of residual sent sample by sample, and
 * rebuilds it. FrameClassify picks the pair of subblocks to take it from. StateSearch passes the
 * residual through an all-pass filter, chooses a scale from the peak and hands the scaled samples
 * to AbsQuant, which quantises them to 3-bit indices in a perceptually weighted domain.
 * StateConstruct reverses this from the indices alone. The caller must set params->stateFirst
 * before StateSearch, because the order of the two weighting sections depends on it.
 */
#include "modules/audio_coding/codecs/ilbc/start_state.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "common_audio/signal_processing/include/spl_inl.h"

enum { kOrder = kIlbcLpcOrder, kFilter = kIlbcLpcOrder + 1, kMaxState = kIlbcStateShortMax };

/* Q11 weights (0.8, 0.9, 1, 0.9, 0.8) that favour the middle of the frame. Mode 20 starts at the
   second entry, so its three pairs get 0.9, 1, 0.9. */
const int16_t TavixRtcIlbcfix_kStartSequenceEnrgWin[5] = {1638, 1843, 2048, 1843, 1638};
const int16_t TavixRtcIlbcfix_kStateSq3[8] = {-30473, -17838, -9257, -2537,
                                              3639,   10893,  19958, 32636};
const int32_t TavixRtcIlbcfix_kChooseFrgQuant[64] = {
    118,      163,      222,      305,      425,      604,      851,       1174,
    1617,     2222,     3080,     4191,     5525,     7215,     9193,      11540,
    14397,    17604,    21204,    25209,    29863,    35720,    42531,     50375,
    59162,    68845,    80108,    93754,    110326,   129488,   150654,    174328,
    201962,   233195,   267843,   308239,   354503,   405988,   464251,    531550,
    608652,   697516,   802526,   928793,   1080145,  1258120,  1481106,   1760881,
    2111111,  2546619,  3078825,  3748642,  4563142,  5573115,  6887601,   8582108,
    10797296, 14014513, 18625760, 25529599, 37302935, 58819185, 109782723, 2147483647};
/* Entries 0 to 26 go with a right shift of 4 and the rest with 9, hence the jump from 1083 to
   32081; StateSearch tests the same border. */
const int16_t TavixRtcIlbcfix_kScale[64] = {
    29485, 25003, 21345, 18316, 15578, 13128, 10973, 9310,  7955,  6762,  5789,  4877,  4255,
    3699,  3258,  2904,  2595,  2328,  2123,  1932,  1785,  1631,  1493,  1370,  1260,  1167,
    1083,  32081, 29611, 27262, 25229, 23432, 21803, 20226, 18883, 17609, 16408, 15311, 14327,
    13390, 12513, 11693, 10919, 10163, 9435,  8739,  8100,  7424,  6813,  6192,  5648,  5122,
    4639,  4207,  3798,  3404,  3048,  2706,  2348,  2036,  1713,  1393,  1087,  747};
/* Three fixed-point formats, changing at entries 37 and 59; StateConstruct picks its shift by
   these borders, so table and shifts must change together. */
const int16_t TavixRtcIlbcfix_kFrgQuantMod[64] = {
    569,   671,   786,   916,   1077,  1278,  1529,  1802,  2109,  2481,  2898,  3440,  3943,
    4535,  5149,  5778,  6464,  7208,  7904,  8682,  9397,  10285, 11240, 12246, 13313, 14382,
    15492, 16735, 18131, 19693, 21280, 22912, 24624, 26544, 28432, 30488, 32720, 4383,  4684,
    5012,  5363,  5739,  6146,  6603,  7113,  7679,  8285,  9040,  9850,  10838, 11882, 13103,
    14467, 15950, 17669, 19712, 22016, 24800, 28576, 8240,  9792,  12040, 15440, 22472};

static int StateLength(const IlbcEncoderState* state) {
  /* At least 41, so that neither of AbsQuant's sections, 40 and n - 40 samples, is empty. */
  const int n = state->stateShortLength;
  return n < 41 ? 41 : (n > kMaxState ? kMaxState : n);
}

int16_t TavixRtcIlbcfix_FrameClassify(const IlbcEncoderState* state, const int16_t* residual) {
  const int pairs = (state->subblockCount > 6 ? 6 : state->subblockCount) - 1;
  const int block = state->blockLength > 240 ? 240 : state->blockLength;
  const int32_t m = IlbcMaxAbs(residual, block);
  /* Holds each product to 24 bits, so that the sum of 76 fits in 31. */
  int shift1 = TavixRtcSpl_GetSizeInBits((uint32_t)(m * m)) - 24;
  if (shift1 < 0) shift1 = 0;
  int32_t energy[5] = {0};
  int32_t largest = 0;
  for (int i = 0; i < pairs; i++) {
    /* Two adjacent 40-sample subblocks, less two samples at either end. */
    const int16_t* at = residual + 40 * i + 2;
    energy[i] = TavixRtcSpl_DotProductWithScale(at, at, 76, shift1);
    if (energy[i] > largest) largest = energy[i];
  }
  /* Energies of 20 bits times a weight of at most 2048 stay below 2^31. */
  int shift2 = TavixRtcSpl_GetSizeInBits((uint32_t)largest) - 20;
  if (shift2 < 0) shift2 = 0;
  const int16_t* window = TavixRtcIlbcfix_kStartSequenceEnrgWin + (state->frameMode == 20 ? 1 : 0);
  int best = 0;
  /* Starting at -1 lets a silent frame choose the first pair; on a tie the earlier pair stays. */
  int32_t best_energy = -1;
  for (int i = 0; i < pairs; i++) {
    const int32_t weighted = (energy[i] >> shift2) * window[i];
    if (weighted > best_energy) {
      best_energy = weighted;
      best = i;
    }
  }
  return (int16_t)(best + 1);
}

void TavixRtcIlbcfix_SortSq(int16_t* level, int16_t* index, int16_t value, const int16_t* levels,
                            int16_t count) {
  if (count <= 0) {
    *index = 0;
    *level = 0;
    return;
  }
  if (value <= levels[0]) {
    *index = 0;
    *level = levels[0];
    return;
  }
  int i = 0;
  while (i < count - 1 && levels[i] < value) i++;
  /* Compares with the midpoint of the two neighbouring levels, a tie going to the lower: between
     -2537 and 3639 the midpoint is 551, so 551 gives the lower level and 552 the upper. */
  if (value > ((levels[i] + levels[i - 1] + 1) >> 1)) {
    *index = (int16_t)i;
  } else {
    *index = (int16_t)(i - 1);
  }
  *level = levels[*index];
}

/* The circular convolution with num(z)/a(z) of n samples: FIR over n + 10,
 * the rest zero, all-pole over 2n; z holds 2n samples. */
static void AllPass(const int16_t* x, const int16_t* num, const int16_t* a, int n, int16_t* z) {
  /* The kOrder zeros in front serve as the filters' memory, which they read at negative offsets. */
  int16_t in[kOrder + 2 * kMaxState];
  int16_t y[kOrder + 2 * kMaxState];
  memset(in, 0, sizeof(in));
  memcpy(in + kOrder, x, (size_t)n * sizeof(int16_t));
  memset(y, 0, sizeof(y));
  TavixRtcSpl_FilterMAFastQ12(in + kOrder, y + kOrder, num, kFilter, (int16_t)(n + kOrder));
  TavixRtcSpl_FilterARFastQ12(y + kOrder, y + kOrder, a, kFilter, 2 * n);
  memcpy(z, y + kOrder, (size_t)(2 * n) * sizeof(int16_t));
}

void TavixRtcIlbcfix_AbsQuantLoop(int16_t* predBuffer, const int16_t* weighted,
                                  const int16_t* weightFilters, const int16_t* sectionLengths,
                                  int16_t* index) {
  int k = 0;
  for (int sec = 0; sec < 2; sec++) {
    const int16_t* a = weightFilters + sec * kFilter;
    for (int j = 0; j < sectionLengths[sec]; j++, k++) {
      /* The buffer sample is 0 until set: the filter's output is the
       * prediction from the samples before it. */
      predBuffer[k] = 0;
      TavixRtcSpl_FilterARFastQ12(predBuffer + k, predBuffer + k, a, kFilter, 1);
      const int32_t e = (int32_t)weighted[k] - predBuffer[k];
      int16_t level;
      /* The levels have four times the scale of e. Both bounds lie just inside the outermost
         levels, so the shortcut picks what the search would, and between them e * 4 fits in 16
         bits. */
      if (e < -7577) {
        index[k] = 0;
      } else if (e > 8151) {
        index[k] = 7;
      } else {
        TavixRtcIlbcfix_SortSq(&level, &index[k], IlbcSat16(e * 4), TavixRtcIlbcfix_kStateSq3, 8);
      }
      /* Prediction plus quantised error is the value later predictions build on, so an error left
         here is fed into the next samples. With e = 1000 the search sees 4000, picks 3639 and adds
         910. */
      predBuffer[k] = IlbcSat16(predBuffer[k] + ((TavixRtcIlbcfix_kStateSq3[index[k]] + 2) >> 2));
    }
  }
}

void TavixRtcIlbcfix_AbsQuant(const IlbcEncoderState* state, IlbcFrameParams* params,
                              const int16_t* scaled, const int16_t* weightFilters) {
  const int n = StateLength(state);
  int16_t lengths[2];
  /* The 40-sample section comes first or last according to stateFirst: 57 samples split as 40 + 17
     or 17 + 40. weightFilters holds one 11-coefficient filter for each section, in the same order. */
  lengths[0] = (int16_t)(params->stateFirst ? 40 : n - 40);
  lengths[1] = (int16_t)(n - lengths[0]);
  /* The scaled state through the weighting filters, memory running on. */
  int16_t weighted[kOrder + kMaxState];
  memset(weighted, 0, sizeof(weighted));
  memcpy(weighted + kOrder, scaled, (size_t)n * sizeof(int16_t));
  TavixRtcSpl_FilterARFastQ12(weighted + kOrder, weighted + kOrder, weightFilters, kFilter,
                              lengths[0]);
  TavixRtcSpl_FilterARFastQ12(weighted + kOrder + lengths[0], weighted + kOrder + lengths[0],
                              weightFilters + kFilter, kFilter, lengths[1]);
  int16_t pred[kOrder + kMaxState];
  memset(pred, 0, sizeof(pred));
  TavixRtcIlbcfix_AbsQuantLoop(pred + kOrder, weighted + kOrder, weightFilters, lengths,
                               params->stateIndex);
}

void TavixRtcIlbcfix_StateSearch(const IlbcEncoderState* state, IlbcFrameParams* params,
                                 const int16_t* residual, const int16_t* synthFilter,
                                 const int16_t* weightFilters) {
  const int n = StateLength(state);
  /* A peak of more than 12 bits scales the numerator down by the excess, to leave headroom in the
     16-bit filter output; z is then 2^sr too small until the steps below allow for it. */
  int sr = TavixRtcSpl_GetSizeInBits((uint32_t)IlbcMaxAbs(residual, n)) - 12;
  if (sr < 0) sr = 0;
  int16_t num[kFilter];
  for (int i = 0; i < kFilter; i++) num[i] = (int16_t)(synthFilter[kOrder - i] >> sr);
  int16_t z[2 * kMaxState];
  AllPass(residual, num, synthFilter, n, z);
  /* Adding the tail that rings past n back onto the start makes the convolution circular. */
  for (int k = 0; k < n; k++) z[k] = IlbcSat16(z[k] + z[k + n]);
  const int32_t mx = IlbcMaxAbs(z, n);
  /* Four times the squared peak, with sr undone; from 23170 on it is pinned to the maximum, which
     selects scale 63. A peak of 100 with sr 0 gives 40000, and the first threshold above that is
     42531, entry 22. */
  const int32_t q = (mx << sr) < 23170 ? (mx * mx) << (2 + 2 * sr) : 2147483647;
  int scale = 63;
  for (int i = 0; i < 63; i++) {
    if (q < TavixRtcIlbcfix_kChooseFrgQuant[i]) {
      scale = i;
      break;
    }
  }
  params->scaleIndex = (int16_t)scale;
  /* Taking sr off the shift restores the level lost in the numerator. */
  const int shift = (scale < 27 ? 4 : 9) - sr;
  int16_t scaled[kMaxState];
  for (int k = 0; k < n; k++) {
    scaled[k] = IlbcSat16((z[k] * (int32_t)TavixRtcIlbcfix_kScale[scale]) >> shift);
  }
  TavixRtcIlbcfix_AbsQuant(state, params, scaled, weightFilters);
}

void TavixRtcIlbcfix_StateConstruct(int16_t scaleIndex, const int16_t* stateIndex,
                                    const int16_t* synthFilter, int16_t* out, int length) {
  const int n = length < 0 ? 0 : (length > kMaxState ? kMaxState : length);
  const int scale = scaleIndex < 0 ? 0 : (scaleIndex > 63 ? 63 : scaleIndex);
  const int32_t m = TavixRtcIlbcfix_kFrgQuantMod[scale];
  const int shift = scale < 37 ? 22 : (scale < 59 ? 19 : 17);
  int16_t v[kMaxState];
  for (int k = 0; k < n; k++) {
    /* The indices are read backwards and the output is turned round again at the end: the same
       all-pass run over reversed time cancels the phase change made in StateSearch. The mask keeps
       the index within the eight levels. */
    const int16_t idx = (int16_t)(stateIndex[n - 1 - k] & 7);
    v[k] = (int16_t)((TavixRtcIlbcfix_kStateSq3[idx] * m + (1 << (shift - 1))) >> shift);
  }
  int16_t num[kFilter];
  for (int i = 0; i < kFilter; i++) num[i] = synthFilter[kOrder - i];
  int16_t z[2 * kMaxState];
  AllPass(v, num, synthFilter, n, z);
  /* Folds the tail in and restores the time order in one step. */
  for (int k = 0; k < n; k++) out[k] = IlbcSat16(z[n - 1 - k] + z[2 * n - 1 - k]);
}
