/*
 * Each input frame becomes LSF vectors, codebook indices and one pair of filters per sub-block.
 * LpcEncode runs the stages in order: windowed analysis, split quantisation, the stability check,
 * then interpolation with the previous frame's vectors. The decoder's side looks up vectors by
 * index and interpolates them through the same helpers, so equal indices and equal history give
 * equal synthesis filters. The state carries the recent samples and the last LSF vectors from
 * frame to frame, so every frame must pass through exactly once and in order.
 */
#include "modules/audio_coding/codecs/ilbc/lpc.h"

#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/lsf.h"

enum { kFilter = kIlbcLpcOrder + 1, kLpcBuffer = 300, kLpcWindow = 240 };

void TavixRtcIlbcfix_Window32W32(int32_t* out, const int32_t* in, const int32_t* window,
                                 int count) {
  if (count <= 0) return;
  /* The shift comes from the lag-0 value alone and is undone on the result, so small
     autocorrelations keep more bits through the multiply. */
  const int n = TavixRtcSpl_NormW32(in[0]);
  for (int i = 0; i < count; i++) {
    /* The lag-0 value leads the autocorrelation, so the others fit after its
     * shift; should one not, it saturates rather than wraps. */
    int64_t shifted = (int64_t)in[i] * ((int64_t)1 << n);
    if (shifted > INT32_MAX) shifted = INT32_MAX;
    if (shifted < INT32_MIN) shifted = INT32_MIN;
    const int32_t x = (int32_t)shifted;
    const int32_t y = window[i];
    const int32_t xh = x >> 16, xl = (x & 0xFFFF) >> 1;
    const int32_t yh = y >> 16, yl = (y & 0xFFFF) >> 1;
    /* Both factors are split into a high half and a 15-bit low part. The sum is x * y / 2^31
       without the low-by-low product, which is too small to matter. */
    const int64_t p = 2 * (int64_t)xh * yh + (((int64_t)xl * yh) >> 14) + (((int64_t)xh * yl) >> 14);
    out[i] = (int32_t)(uint32_t)(uint64_t)p >> n;
  }
}

void TavixRtcIlbcfix_SimpleLpcAnalysis(int16_t* lsf, const int16_t* frame,
                                       IlbcEncoderState* state) {
  int16_t windowed[kLpcWindow];
  int32_t r[kFilter];
  int16_t a[kFilter];
  int16_t k[kIlbcLpcOrder];
  const int block = state->blockLength;
  /* The new frame goes to the end of the 300-sample buffer, behind samples kept from earlier
     frames: 60 of them in 30 ms mode, 140 in 20 ms mode. */
  memcpy(state->lpcBuffer + kLpcBuffer - block, frame, (size_t)block * sizeof(int16_t));
  for (int set = 0; set < state->lpcSetCount; set++) {
    /* The last set uses the asymmetric window over the newest 240 samples. With two sets, the
       first one uses the other window over samples 0 to 239, so it describes an earlier part of
       the signal. */
    if (set < state->lpcSetCount - 1) {
      TavixRtcSpl_ElementwiseVectorMult(windowed, state->lpcBuffer, TavixRtcIlbcfix_kLpcWin,
                                        kLpcWindow, 15);
    } else {
      TavixRtcSpl_ElementwiseVectorMult(windowed, state->lpcBuffer + kLpcBuffer - kLpcWindow,
                                        TavixRtcIlbcfix_kLpcAsymWin, kLpcWindow, 15);
    }
    int scale;
    /* The scale is not needed afterwards: it is common to all lags, and the predictor depends only
       on their ratios. */
    TavixRtcSpl_AutoCorrelation(windowed, kLpcWindow, kIlbcLpcOrder, r, &scale);
    TavixRtcIlbcfix_Window32W32(r, r, TavixRtcIlbcfix_kLpcLagWin, kFilter);
    /* When the recursion fails, the filter falls back to 1.0 followed by zeros, which predicts
       nothing and still converts to LSF. */
    if (!TavixRtcSpl_LevinsonDurbin(r, a, k, kIlbcLpcOrder)) {
      a[0] = 4096;
      memset(a + 1, 0, kIlbcLpcOrder * sizeof(int16_t));
    }
    TavixRtcIlbcfix_BwExpand(a, a, TavixRtcIlbcfix_kLpcChirpSyntDenum, kFilter);
    TavixRtcIlbcfix_Poly2Lsf(lsf + set * kIlbcLpcOrder, a);
  }
  /* The shift must wait until every set is analysed. It leaves the newest 300 - block samples at
     the front, just where the next frame's copy ends its history. */
  memmove(state->lpcBuffer, state->lpcBuffer + block,
          (size_t)(kLpcBuffer - block) * sizeof(int16_t));
}

/* Squared distance of a code vector; the difference is taken as 16 bits and
 * the squares summed unsigned (four LSF differences near pi pass 2^31). */
static uint32_t Distance(const int16_t* code, const int16_t* target, int dim) {
  uint32_t sum = 0;
  for (int i = 0; i < dim; i++) {
    const int16_t d = (int16_t)(target[i] - code[i]);
    sum += (uint32_t)((int32_t)d * d);
  }
  return sum;
}

/* A size of zero or less leaves out and index as they were. The comparison is strict, so among
   equal distances the lowest index wins; changing that would change the encoded bits. */
static void Vq(int16_t* out, int16_t* index, const int16_t* cb, const int16_t* target,
               int16_t size, int dim) {
  if (size <= 0) return;
  int best = 0;
  uint32_t best_dist = UINT32_MAX;
  for (int j = 0; j < size; j++) {
    const uint32_t d = Distance(cb + j * dim, target, dim);
    if (d < best_dist) {
      best_dist = d;
      best = j;
    }
  }
  memcpy(out, cb + best * dim, (size_t)dim * sizeof(int16_t));
  *index = (int16_t)best;
}

void TavixRtcIlbcfix_Vq3(int16_t* out, int16_t* index, const int16_t* cb,
                         const int16_t* target, int16_t size) {
  Vq(out, index, cb, target, size, 3);
}

void TavixRtcIlbcfix_Vq4(int16_t* out, int16_t* index, const int16_t* cb,
                         const int16_t* target, int16_t size) {
  Vq(out, index, cb, target, size, 4);
}

/* The dims only advance the pointers, while the search lengths are fixed at 3, 3 and 4, so dims
   must hold these same values. With them the parts start at elements 0, 3 and 6 of the vector. */
void TavixRtcIlbcfix_SplitVq(int16_t* out, int16_t* index, const int16_t* lsf,
                             const int16_t* cb, const int16_t* dims, const int16_t* sizes) {
  int at = 0;
  for (int s = 0; s < 3; s++) {
    if (s < 2) {
      TavixRtcIlbcfix_Vq3(out + at, index + s, cb, lsf + at, sizes[s]);
    } else {
      TavixRtcIlbcfix_Vq4(out + at, index + s, cb, lsf + at, sizes[s]);
    }
    cb += dims[s] * sizes[s];
    at += dims[s];
  }
}

void TavixRtcIlbcfix_LsfInterpolate2PloyEnc(int16_t* a, const int16_t* lsf1,
                                            const int16_t* lsf2, int16_t coef, int length) {
  /* Zero-filled because the conversion below always reads ten values, even when a shorter length
     is interpolated. */
  int16_t mixed[kIlbcLpcOrder] = {0};
  if (length > kIlbcLpcOrder) length = kIlbcLpcOrder;
  TavixRtcIlbcfix_Interpolate(mixed, lsf1, lsf2, coef, length);
  TavixRtcIlbcfix_Lsf2Poly(a, mixed);
}

void TavixRtcIlbcfix_LspInterpolate2PolyDec(int16_t* a, const int16_t* lsf1,
                                            const int16_t* lsf2, int16_t coef, int length) {
  TavixRtcIlbcfix_LsfInterpolate2PloyEnc(a, lsf1, lsf2, coef, length);
}

/* The filter of sub-block i mixes (first, second) with weight w on first:
 * 30 ms takes (old, set 0) for sub-block 0 and (set 0, set 1) after it;
 * 20 ms takes (old, set 0) throughout. */
static void MixPair(int thirty, int i, const int16_t* old, const int16_t* sets,
                    const int16_t** first, const int16_t** second, int16_t* weight) {
  if (thirty) {
    *first = i == 0 ? old : sets;
    *second = i == 0 ? sets : sets + kIlbcLpcOrder;
    *weight = TavixRtcIlbcfix_kLsfWeight30ms[i];
  } else {
    *first = old;
    *second = sets;
    *weight = TavixRtcIlbcfix_kLsfWeight20ms[i];
  }
}

/* Keeps the sub-block index inside the mode's range, and so the weight lookups and filter writes
   too, whatever count the state holds. */
static int SubblocksOf(int thirty, int16_t count) {
  const int most = thirty ? 6 : 4;
  return count < 0 ? 0 : (count > most ? most : count);
}

/* The synthesis filters come from the quantised vectors, the only ones a decoder can rebuild, and
   the weighting filters from the unquantised ones, which follow the input more closely. The
   weighting filters are also bandwidth-expanded. */
void TavixRtcIlbcfix_SimpleInterpolateLsf(int16_t* synthFilters, int16_t* weightFilters,
                                          const int16_t* lsf, const int16_t* lsfDequant,
                                          int16_t* lsfOld, int16_t* lsfDequantOld,
                                          int length, const IlbcEncoderState* state) {
  const int thirty = state->frameMode == 30;
  const int blocks = SubblocksOf(thirty, state->subblockCount);
  int16_t a[kFilter];
  for (int i = 0; i < blocks; i++) {
    const int16_t *first, *second;
    int16_t weight;
    MixPair(thirty, i, lsfDequantOld, lsfDequant, &first, &second, &weight);
    TavixRtcIlbcfix_LsfInterpolate2PloyEnc(synthFilters + i * kFilter, first, second, weight,
                                           length);
    MixPair(thirty, i, lsfOld, lsf, &first, &second, &weight);
    TavixRtcIlbcfix_LsfInterpolate2PloyEnc(a, first, second, weight, length);
    TavixRtcIlbcfix_BwExpand(weightFilters + i * kFilter, a, TavixRtcIlbcfix_kLpcChirpWeightDenum,
                             kFilter);
  }
  const int last = thirty ? kIlbcLpcOrder : 0;
  /* The histories change only after the loop, since sub-blocks still mix with the old values. In
     30 ms mode the newest vector is the second set, at offset 10; in 20 ms mode it is the only
     one. */
  memcpy(lsfOld, lsf + last, kIlbcLpcOrder * sizeof(int16_t));
  memcpy(lsfDequantOld, lsfDequant + last, kIlbcLpcOrder * sizeof(int16_t));
}

/* Uses the same pairs, weights and rounding as the encoder. Any difference would make the two
   synthesis filters drift apart, so a change here has to be made on both sides. */
void TavixRtcIlbcfix_DecoderInterpolateLsp(int16_t* synthFilters, const int16_t* lsfDequant,
                                           int length, IlbcDecoderState* state) {
  const int thirty = state->frameMode == 30;
  const int blocks = SubblocksOf(thirty, state->subblockCount);
  for (int i = 0; i < blocks; i++) {
    const int16_t *first, *second;
    int16_t weight;
    MixPair(thirty, i, state->lsfDequantOld, lsfDequant, &first, &second, &weight);
    TavixRtcIlbcfix_LspInterpolate2PolyDec(synthFilters + i * kFilter, first, second, weight,
                                           length);
  }
  memcpy(state->lsfDequantOld, lsfDequant + (thirty ? kIlbcLpcOrder : 0),
         kIlbcLpcOrder * sizeof(int16_t));
}

void TavixRtcIlbcfix_SimpleLsfQ(int16_t* lsfDequant, int16_t* index, const int16_t* lsf,
                                int16_t setCount) {
  const int sets = setCount >= 2 ? 2 : 1;
  for (int k = 0; k < sets; k++) {
    TavixRtcIlbcfix_SplitVq(lsfDequant + k * kIlbcLpcOrder, index + 3 * k,
                            lsf + k * kIlbcLpcOrder, TavixRtcIlbcfix_kLsfCb,
                            TavixRtcIlbcfix_kLsfDimCb, TavixRtcIlbcfix_kLsfSizeCb);
  }
}

/* The codebook holds the three splits one after another, so cb moves past all dim * size values of
   a split, not just the chosen vector. It starts again from the beginning for the second set. */
void TavixRtcIlbcfix_SimpleLsfDeQ(int16_t* lsfDequant, const int16_t* index, int16_t setCount) {
  const int sets = setCount >= 2 ? 2 : 1;
  for (int k = 0; k < sets; k++) {
    const int16_t* cb = TavixRtcIlbcfix_kLsfCb;
    int16_t* out = lsfDequant + k * kIlbcLpcOrder;
    for (int s = 0; s < 3; s++) {
      const int dim = TavixRtcIlbcfix_kLsfDimCb[s], size = TavixRtcIlbcfix_kLsfSizeCb[s];
      int i = index[3 * k + s];
      i = i < 0 ? 0 : (i >= size ? size - 1 : i);
      memcpy(out, cb + i * dim, (size_t)dim * sizeof(int16_t));
      out += dim;
      cb += dim * size;
    }
  }
}

void TavixRtcIlbcfix_LpcEncode(int16_t* synthFilters, int16_t* weightFilters, int16_t* lsfIndex,
                               const int16_t* frame, IlbcEncoderState* state) {
  int16_t lsf[2 * kIlbcLpcOrder];
  int16_t lsfDequant[2 * kIlbcLpcOrder];
  const int16_t sets = state->lpcSetCount >= 2 ? 2 : 1;
  TavixRtcIlbcfix_SimpleLpcAnalysis(lsf, frame, state);
  TavixRtcIlbcfix_SimpleLsfQ(lsfDequant, lsfIndex, lsf, sets);
  /* The check alters the vectors after their indices are chosen, so the indices still name the raw
     code vectors. A decoder needs the same check after its lookup to arrive at the same filters. */
  TavixRtcIlbcfix_LsfCheck(lsfDequant, kIlbcLpcOrder, sets);
  TavixRtcIlbcfix_SimpleInterpolateLsf(synthFilters, weightFilters, lsf, lsfDequant,
                                       state->lsfOld, state->lsfDequantOld, kIlbcLpcOrder, state);
}
