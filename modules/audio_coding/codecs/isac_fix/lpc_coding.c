/*
 * The fixed-point codec's LPC parameter coding: reflection coefficients to
 * log-area ratios and gains to log gains, the two-sided Karhunen-Loeve
 * transform, quantisation and coding, and the decoder's reconstruction
 * (which the encoder runs too, so both filter with the same model).
 */
#include "common_audio/signal_processing/include/spl_inl.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_dsp.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Turns six sub-frames of filter parameters (12 lower-band and 6 upper-band reflection
   coefficients, 2 gains each) into 108 shape and 12 gain indices, and back. The encoder converts
   to the log domain, removes means, transforms within and then across sub-frames, rounds and
   codes; the decoder reads the indices and runs the transposed transforms. The stream order is
   model, shapes, gains, and the gains come last so that they can be coded again from a saved coder
   state without repeating the shapes. Both sides end in the same Reconstruct and Lar2polyFix, so
   any change there alters both filters together. */
enum { kSub = 6, kLoOrder = 12, kHiOrder = 6, kPerSub = 18 };

/* The multi-symbol coder and decoder take one distribution pointer and one start index per symbol,
   hence arrays of one element. */
static const uint16_t* const kModelCdfPtr[1] = {TavixRtcIsacfix_kModelCdf};
static const uint16_t kModelInitIndex[1] = {1};

/* Natural logarithm of x in Q8. The bits below the leading one serve directly as the fraction of
   log2, and 45426 is ln 2 in Q16. That straight line lies up to about 15 units below the true
   curve, which the added 11 evens out. For x = 3, log2 is 384 in Q8 and the result 277, against an
   exact 281. */
int32_t TavixRtcIsacfix_CalcLogN(uint32_t x) {
  /* The formula would answer 31 x 256 for 0: silence would read as 2^31. */
  if (x == 0) return 0;
  /* Relies on the zero test above: __builtin_clz is undefined for 0. */
  const int z = __builtin_clz(x);
  const int32_t log2 = ((31 - z) << 8) | (int32_t)(((x << z) >> 23) & 255u);
  return ((log2 * 45426) >> 16) + 11;
}

/* exp(x / 256) in Q17, the counterpart of CalcLogN. The integer part of x log2(e) becomes a shift
   and the fraction a straight line between powers of two, so x = 0 gives 131072, which is 1.0. */
int32_t TavixRtcIsacfix_CalcExpN(int32_t x) {
  const int64_t a = ((int64_t)x * 94548) >> 16; /* x log2(e), Q8 */
  if (x >= 0) {
    const int64_t shift = a >> 8;
    /* 1 << 15 as 16 bits would be -32768: large results saturate. */
    if (shift >= 22) return INT32_MAX;
    /* 256 << 9 is 2^17, the Q17 one; the 64-bit product lets the next line clamp instead of
       overflowing. */
    const int64_t v = ((256 + (a & 255)) << 9) * ((int64_t)1 << shift);
    return v > INT32_MAX ? INT32_MAX : (int32_t)v;
  }
  const int64_t b = -a;
  /* The extra shift pairs with the 511 - fraction below, which runs downwards from twice 256. For
     b = 256, one halving, the shift is 2 and (8192 x 511) >> 6 = 65408, close to half of 131072. */
  const int64_t shift = (b >> 8) + 1;
  /* 32768 >> 16 is already 0: inputs below about -2660 give a gain of exactly 0. */
  if (shift >= 16) return 0;
  const int32_t m = (int16_t)(32768 >> shift);
  return (int32_t)((m * (256 + 255 - (b & 255))) >> 6);
}

/* Approximates ln((1 + r) / (1 - r)), from Q15 to Q17, by four straight lines that get steeper
   towards |r| = 1. The breakpoints correspond to those of Lar2RcFix, so the two have to be changed
   together. */
void TavixRtcIsacfix_Rc2LarFix(const int16_t* rc, int32_t* lar, int n) {
  for (int k = 0; k < n; ++k) {
    /* Widened before negating, since -(-32768) does not fit 16 bits. */
    const int32_t r = rc[k] < 0 ? -(int32_t)rc[k] : rc[k];
    int32_t v;
    if (r <= 24955) {
      /* At the end of this segment r = 24955 (0.7616) gives 262124, practically 2.0 in Q17. */
      v = (r * 21512) >> 11;
    } else if (r <= 29999) {
      v = ((r * 29837) >> 10) - 465024;
    } else if (r < 32500) {
      v = ((r * 31863) >> 8) - 3324784;
    } else {
      v = ((r * 21973) >> 3) - 88546020;
    }
    lar[k] = rc[k] > 0 ? v : -v;
  }
}

/* Inverse of Rc2LarFix, segment by segment. The input is rounded from Q17 to Q11: 262124 becomes
   4096, and (4096 x 24957) >> 12 = 24957, two steps from the 24955 it came from. */
void TavixRtcIsacfix_Lar2RcFix(const int32_t* lar, int16_t* rc, int n) {
  for (int k = 0; k < n; ++k) {
    /* |lar| from about 11 on would wrap 16 bits: l and the result
     * saturate. */
    int64_t l = ((int64_t)lar[k] + 32) >> 6;
    if (l < 0) l = -l;
    if (l > 32767) l = 32767;
    int32_t v;
    if (l < 4097) {
      v = (int32_t)((l * 24957) >> 12);
    } else if (l < 6393) {
      v = (int32_t)((l * 17993 + 130738688) >> 13);
    } else if (l < 11255) {
      v = (int32_t)((l * 16850 + 875329820) >> 15);
    } else {
      v = (int32_t)((((l * 24433) >> 16) + 515804) >> 4);
    }
    /* The last segment reaches 33001 at l = 32767. The clamp also keeps the result at -32767 or
       above, never -32768. */
    if (v > 32767) v = 32767;
    rc[k] = (int16_t)(lar[k] <= 0 ? -v : v);
  }
}

/* Splits each sub-frame's 18 ratios, 12 lower then 6 upper, into the two filters' separate arrays. */
void TavixRtcIsacfix_Lar2polyFix(const int32_t* lars, int16_t* lower, int16_t* upper) {
  for (int j = 0; j < kSub; ++j) {
    TavixRtcIsacfix_Lar2RcFix(lars + kPerSub * j, lower + kLoOrder * j, kLoOrder);
    TavixRtcIsacfix_Lar2RcFix(lars + kPerSub * j + kLoOrder, upper + kHiOrder * j, kHiOrder);
  }
}

/* out[mid j + k] = sum over n < inner of M16(m0[i0 + n step0], m1[i1 + n step1] << shift),
 * i0 = f0 (swap ? j : k), i1 = f1 (swap ? k : j), for j < 6, k < mid. */
static void MatrixProduct1(const int16_t* m0, const int32_t* m1, int32_t* out, int f1, int f0,
                           int swap, int step1, int step0, int inner, int mid, int shift) {
  for (int j = 0; j < kSub; ++j) {
    for (int k = 0; k < mid; ++k) {
      const int i0 = f0 * (swap ? j : k);
      /* Without swap, j selects a sub-frame's run of m1 and the product mixes values within that
         sub-frame. With swap, j selects the row of m0 and k a column of m1, so the product runs
         across the six sub-frames. */
      const int i1 = f1 * (swap ? k : j);
      int32_t sum = 0;
      for (int n = 0; n < inner; ++n) {
        sum = TavixRtcSpl_AddWrapW32(
            sum, TavixRtcIsacfix_M16(m0[i0 + n * step0], TavixRtcSpl_LShiftW32(m1[i1 + n * step1], shift)));
      }
      out[mid * j + k] = sum;
    }
  }
}

/* out[2j + p] = (sum over n < 6 of M16(m0[f j + n step], m1[2n + p])) >> 3. */
static void MatrixProduct2(const int16_t* m0, const int32_t* m1, int32_t* out, int f, int step) {
  /* f = 6 with step 1 walks the rows of m0 for the encoder; f = 1 with step 6 walks its columns
     for the inverse. */
  for (int j = 0; j < kSub; ++j) {
    for (int p = 0; p < 2; ++p) {
      int32_t sum = 0;
      for (int n = 0; n < kSub; ++n) {
        sum = TavixRtcSpl_AddWrapW32(sum, TavixRtcIsacfix_M16(m0[f * j + n * step], m1[2 * n + p]));
      }
      out[2 * j + p] = sum >> 3;
    }
  }
}

static void Rc2Lars(const int16_t* lower, const int16_t* upper, int32_t* lars) {
  for (int j = 0; j < kSub; ++j) {
    TavixRtcIsacfix_Rc2LarFix(lower + kLoOrder * j, lars + kPerSub * j, kLoOrder);
    TavixRtcIsacfix_Rc2LarFix(upper + kHiOrder * j, lars + kPerSub * j + kLoOrder, kHiOrder);
  }
}

/* Gains to their 12 indices (model 0). */
static void QuantiseGains(const int32_t* gains, int16_t* index) {
  /* Log gains in Q8, then the results of the first and second transform. A gain of 1.0 (131072)
     has the logarithm 3027 and leaves 10 before its mean is removed. */
  int32_t g[kIsacfixLpcGains], u[kIsacfixLpcGains], t[kIsacfixLpcGains];
  for (int k = 0; k < kIsacfixLpcGains; ++k) {
    /* 3017 is 17 ln 2 in Q8: it removes the gains' Q17. */
    g[k] = TavixRtcIsacfix_CalcLogN((uint32_t)gains[k]) - 3017 - TavixRtcIsacfix_kMeansGainQ8[k];
  }
  const int16_t* t1 = TavixRtcIsacfix_kT1GainQ15;
  for (int j = 0; j < kSub; ++j) {
    /* Q8 times Q15 gives Q23. The 2 x 2 matrix is read by columns here and by rows in Reconstruct. */
    u[2 * j] = g[2 * j] * t1[0] + g[2 * j + 1] * t1[2];
    u[2 * j + 1] = g[2 * j] * t1[1] + g[2 * j + 1] * t1[3];
  }
  MatrixProduct2(TavixRtcIsacfix_kT2GainQ15, u, t, 6, 1);
  for (int k = 0; k < kIsacfixLpcGains; ++k) {
    /* The transformed value is in Q19, so adding 65536 and shifting by 17 rounds to the nearest
       quarter of a log unit. The offset then moves the index into the table's range. */
    int32_t i = (TavixRtcSpl_AddWrapW32(t[k], 65536) >> 17) + TavixRtcIsacfix_kQuantMinGain[k];
    /* The clamps matter beyond precision: the index addresses the level and code-length tables and
       selects a symbol of the distribution. */
    if (i < 0) i = 0;
    if (i > TavixRtcIsacfix_kMaxIndGain[k]) i = TavixRtcIsacfix_kMaxIndGain[k];
    index[k] = (int16_t)i;
  }
}

/* The decoder's reconstruction of a model's indices: 108 log-area ratios
 * and 12 gains. */
static void Reconstruct(int model, const int16_t* shape_index, const int16_t* gain_index,
                        int32_t* lars, int32_t* gains) {
  int32_t g[kIsacfixLpcGains], u[kIsacfixLpcGains], gg[kIsacfixLpcGains];
  for (int k = 0; k < kIsacfixLpcGains; ++k) {
    /* Three-part address: start of the model, start of the coefficient within it, then the index,
       which must be within that coefficient's range. */
    g[k] = TavixRtcIsacfix_kLevelsGainQ17[TavixRtcIsacfix_kOfLevelsGain[model] +
                                          TavixRtcIsacfix_kOffsetGain[12 * model + k] + gain_index[k]];
  }
  MatrixProduct1(TavixRtcIsacfix_kT1GainQ15 + 4 * model, g, u, 2, 2, 0, 1, 1, 2, 2, 5);
  /* This transform is shared by the three models, unlike the other matrices and the means, which
     are offset by model. */
  MatrixProduct2(TavixRtcIsacfix_kT2GainQ15, u, gg, 1, 6);
  const int16_t* means_gain = TavixRtcIsacfix_kMeansGainQ8 + 12 * model;
  for (int k = 0; k < kIsacfixLpcGains; ++k) {
    /* The levels count quarter units in Q17, which is Q19 of the logarithm, so >> 11 lands on the
       Q8 of the means. */
    gains[k] = TavixRtcIsacfix_CalcExpN((gg[k] >> 11) + means_gain[k]);
  }

  int32_t v[kIsacfixLpcShapes], s[kIsacfixLpcShapes];
  const int16_t* t1 = TavixRtcIsacfix_kT1ShapeQ15 + 324 * model;
  for (int j = 0; j < kSub; ++j) {
    int32_t level[kPerSub];
    for (int n = 0; n < kPerSub; ++n) {
      const int k = kPerSub * j + n;
      level[n] = TavixRtcIsacfix_kLevelsShapeQ10[TavixRtcIsacfix_kOfLevelsShape[model] +
                                                 TavixRtcIsacfix_kOffsetShape[108 * model + k] +
                                                 shape_index[k]];
    }
    for (int k = 0; k < kPerSub; ++k) {
      int32_t sum = 0;
      /* Q10 times Q15, less 7 bits, is Q18. Each term is at most 2^23 in magnitude, so 18 of them
         fit 32 bits and a plain sum is enough. */
      for (int n = 0; n < kPerSub; ++n) sum += (level[n] * t1[kPerSub * k + n]) >> 7;
      v[kPerSub * j + k] = sum; /* Q18 */
    }
  }
  /* The sum over sub-frames uses the columns of the matrix whose rows the encoder used, and brings
     Q18 down to the Q17 of the means. */
  MatrixProduct1(TavixRtcIsacfix_kT2ShapeQ15 + 36 * model, v, s, 1, 1, 1, 18, 6, 6, 18, 0);
  const int32_t* means_shape = TavixRtcIsacfix_kMeansShapeQ17 + 108 * model;
  for (int j = 0; j < kSub; ++j) {
    for (int n = 0; n < kPerSub; ++n) {
      const int k = kPerSub * j + n;
      /* 1 / 2.1 and 1 / 0.45 undo the shapes' scales. */
      const int32_t x = n < kLoOrder ? TavixRtcIsacfix_M16(31208, s[k])
                                     : TavixRtcSpl_LShiftW32(TavixRtcIsacfix_M16(18204, s[k]), 3);
      lars[k] = TavixRtcSpl_AddWrapW32(x, means_shape[k]);
    }
  }
}

/* The start tables hold absolute positions for every model, so only the row of the model is added,
   not a separate model offset. */
static const uint16_t* Cdf(int model, int shape, int k) {
  return shape ? TavixRtcIsacfix_kCdfShape + TavixRtcIsacfix_kCdfShapeStart[108 * model + k]
               : TavixRtcIsacfix_kCdfGain + TavixRtcIsacfix_kCdfGainStart[12 * model + k];
}

static int CodeGains(const int16_t* index, IsacfixBitWriter* w) {
  const uint16_t* cdfs[kIsacfixLpcGains];
  for (int k = 0; k < kIsacfixLpcGains; ++k) cdfs[k] = Cdf(0, 0, k);
  return TavixRtcIsacfix_EncHistMulti(w, index, cdfs, kIsacfixLpcGains);
}

/* Codes one 30 ms block and replaces gains, lower and upper by their decoded values. The
   replacement is the last step: on a coder error the three stay as they came in, though size,
   model and parts of the store may already be written. Returns 0 or the coder's error. */
int TavixRtcIsacfix_EncodeLpc(int32_t* gains, int16_t* lower, int16_t* upper, int16_t* model,
                              int32_t* size_q11, IsacfixBitWriter* w, IsacfixSaveEncData* store,
                              IsacfixTranscodeState* transcode) {
  /* Selects the first or second block's half of the stored arrays, for instance lpc_gain[0..11] or
     [12..23]. */
  const int half = store != NULL ? (store->start_index & 1) : 0;
  int32_t lars[kIsacfixLpcShapes];
  Rc2Lars(lower, upper, lars);
  if (store != NULL) {
    /* The unquantised gains, copied here because Reconstruct overwrites them at the end. */
    for (int k = 0; k < kIsacfixLpcGains; ++k) store->lpc_gain[12 * half + k] = gains[k];
  }
  int16_t gain_index[kIsacfixLpcGains];
  QuantiseGains(gains, gain_index);

  /* Shapes: mean removed, scaled by 2.1 (lower) and 0.45 (upper), then both
   * transforms. */
  int32_t s[kIsacfixLpcShapes], v[kIsacfixLpcShapes], t[kIsacfixLpcShapes];
  for (int j = 0; j < kSub; ++j) {
    for (int n = 0; n < kPerSub; ++n) {
      const int k = kPerSub * j + n;
      /* Model 0's means sit at the start of the table, so no model offset is needed; the same
         holds for the matrices and limits below. */
      const int32_t d = TavixRtcSpl_SubWrapW32(lars[k], TavixRtcIsacfix_kMeansShapeQ17[k]);
      /* 17203 x 8 / 65536 is 2.1 and 14746 x 2 / 65536 is 0.45; the split shift keeps Q17. */
      s[k] = n < kLoOrder ? TavixRtcIsacfix_M16(17203, TavixRtcSpl_LShiftW32(d, 3))
                          : TavixRtcIsacfix_M16(14746, TavixRtcSpl_LShiftW32(d, 1));
    }
  }
  /* First within each sub-frame over its 18 ratios, then across the six sub-frames; Reconstruct
     undoes them in the opposite order. */
  MatrixProduct1(TavixRtcIsacfix_kT1ShapeQ15, s, v, 18, 1, 0, 1, 18, 18, 18, 1);
  MatrixProduct1(TavixRtcIsacfix_kT2ShapeQ15, v, t, 1, 6, 1, 18, 1, 6, 18, 1);
  int16_t shape_index[kIsacfixLpcShapes];
  int32_t size = 0;
  for (int k = 0; k < kIsacfixLpcShapes; ++k) {
    /* The value is still Q17 here, so this rounds to whole units: 1.5 becomes 2. Only the gains
       have the finer quarter step. */
    int32_t i = (TavixRtcSpl_AddWrapW32(t[k], 65536) >> 17) + TavixRtcIsacfix_kQuantMinShape[k];
    if (i < 0) i = 0;
    if (i > TavixRtcIsacfix_kMaxIndShape[k]) i = TavixRtcIsacfix_kMaxIndShape[k];
    shape_index[k] = (int16_t)i;
    /* Sums the table's code lengths in Q11 for shapes and gains; the model symbol is not included. */
    size += TavixRtcIsacfix_kCodeLenShapeQ11[TavixRtcIsacfix_kOffsetShape[k] + i];
  }
  for (int k = 0; k < kIsacfixLpcGains; ++k) {
    size += TavixRtcIsacfix_kCodeLenGainQ11[TavixRtcIsacfix_kOffsetGain[k] + gain_index[k]];
  }
  *size_q11 = size;
  *model = 0;

  const int16_t model0 = 0;
  int r = TavixRtcIsacfix_EncHistMulti(w, &model0, kModelCdfPtr, 1);
  if (r != 0) return r;
  const uint16_t* cdfs[kIsacfixLpcShapes];
  for (int k = 0; k < kIsacfixLpcShapes; ++k) cdfs[k] = Cdf(0, 1, k);
  r = TavixRtcIsacfix_EncHistMulti(w, shape_index, cdfs, kIsacfixLpcShapes);
  if (r != 0) return r;
  /* Has to happen exactly here, after the shapes and before the gains: restoring this state allows
     a different set of gains to follow the same shapes. */
  if (transcode != NULL) {
    transcode->full = w->full;
    transcode->word_index = w->word_index;
    transcode->value = w->value;
    transcode->width = w->width;
    /* The words on either side of the write position are saved with the coder state. The tests
       avoid reading before the first word or beyond the last; 0 stands in for a word that does not
       exist. */
    transcode->word_before = w->word_index > 0 ? w->words[w->word_index - 1] : 0;
    transcode->word_at = w->word_index < kIsacfixMaxPayloadWords ? w->words[w->word_index] : 0;
  }
  if (store != NULL) {
    for (int k = 0; k < kIsacfixLpcShapes; ++k) store->lpc_shape_index[108 * half + k] = shape_index[k];
    for (int k = 0; k < kIsacfixLpcGains; ++k) store->lpc_gain_index[12 * half + k] = gain_index[k];
  }
  r = CodeGains(gain_index, w);
  if (r != 0) return r;

  /* Uses the indices just coded, so the encoder goes on with the quantisation error the decoder
     will have. */
  Reconstruct(0, shape_index, gain_index, lars, gains);
  TavixRtcIsacfix_Lar2polyFix(lars, lower, upper);
  return 0;
}

/* Codes a set of gains alone, without model or shapes, so the writer must already stand just
   behind the shapes. The gains passed in are left unquantised, and a given store receives both
   them and their indices. */
int TavixRtcIsacfix_EstCodeLpcGain(const int32_t* gains, IsacfixBitWriter* w,
                                   IsacfixSaveEncData* store) {
  int16_t index[kIsacfixLpcGains];
  QuantiseGains(gains, index);
  if (store != NULL) {
    const int half = store->start_index & 1;
    for (int k = 0; k < kIsacfixLpcGains; ++k) {
      store->lpc_gain[12 * half + k] = gains[k];
      store->lpc_gain_index[12 * half + k] = index[k];
    }
  }
  return CodeGains(index, w);
}

/* Quantises only: nothing is written to a stream or a store. */
void TavixRtcIsacfix_TranscodeLpcCoef(const int32_t* gains, int16_t* index) {
  QuantiseGains(gains, index);
}

/* Reads model, shapes and gains in stream order. The outputs are written only after all three
   reads have succeeded; otherwise the reader's negative error is returned and they stay untouched. */
int TavixRtcIsacfix_DecodeLpcCoef(IsacfixBitReader* r, int32_t* lars, int32_t* gains,
                                  int16_t* model) {
  int16_t m = 0;
  int n = TavixRtcIsacfix_DecHistOneStepMulti(&m, r, kModelCdfPtr, kModelInitIndex, 1);
  if (n < 0) return n;
  const uint16_t* cdfs[kIsacfixLpcShapes];
  int16_t shape_index[kIsacfixLpcShapes];
  /* The distributions depend on the model just read (0..2), which is why it comes first in the
     stream. */
  for (int k = 0; k < kIsacfixLpcShapes; ++k) cdfs[k] = Cdf(m, 1, k);
  n = TavixRtcIsacfix_DecHistOneStepMulti(shape_index, r, cdfs,
                                          TavixRtcIsacfix_kInitIndexShape + 108 * m, kIsacfixLpcShapes);
  if (n < 0) return n;
  int16_t gain_index[kIsacfixLpcGains];
  /* Reuses the pointer array of the shapes; only its first 12 entries count for this read. */
  for (int k = 0; k < kIsacfixLpcGains; ++k) cdfs[k] = Cdf(m, 0, k);
  n = TavixRtcIsacfix_DecHistOneStepMulti(gain_index, r, cdfs,
                                          TavixRtcIsacfix_kInitIndexGain + 12 * m, kIsacfixLpcGains);
  if (n < 0) return n;
  Reconstruct(m, shape_index, gain_index, lars, gains);
  *model = m;
  return 0;
}

/* Gives the decoder filter coefficients instead of log-area ratios. Any read failure is reported
   as the one LPC error code, with gains, coefficients and model unchanged. */
int TavixRtcIsacfix_DecodeLpc(int32_t* gains, int16_t* lower, int16_t* upper, IsacfixBitReader* r,
                              int16_t* model) {
  int32_t lars[kIsacfixLpcShapes];
  if (TavixRtcIsacfix_DecodeLpcCoef(r, lars, gains, model) != 0) return -kIsacfixErrLpcDecode;
  TavixRtcIsacfix_Lar2polyFix(lars, lower, upper);
  return 0;
}
