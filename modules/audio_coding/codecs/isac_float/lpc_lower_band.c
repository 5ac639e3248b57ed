/* Quantisation and coding of the lower band's LPC shape and gains through
 * the two-dimensional KLT (within a sub-frame, then across the six). */
#include <math.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

/* Each stride is the order plus one slot for the gain: 12 + 1 and 6 + 1. The 18 shape values of a
   sub-frame are the 12 lower LARs followed by the 6 upper ones. */
enum { kSubframes = 6, kLoStride = 13, kHiStride = 7, kShapePerSub = 18, kLoOrder = 12, kHiOrder = 6 };

/* Means of the natural logarithms of the gains, as lower, upper pairs for each sub-frame. */
static const double kLpcMeansGain[kIsacLbGains] = {
    -6.86881911, -5.35075273, -6.8679268,  -5.36200897, -6.86401538, -5.36921533,
    -6.86802969, -5.36893966, -6.86538097, -5.36315063, -6.85535304, -5.35155315};
/* Symmetric with orthonormal rows, so this matrix is its own inverse. */
static const double kKltT1Gain[2][2] = {{-0.79742827, 0.60341375}, {0.60341375, 0.79742827}};
/* Encoding multiplies along the rows and decoding along the columns; the transpose serves as the
   inverse because the rows are orthonormal. */
static const double kKltT2Gain[kSubframes][kSubframes] = {
    {0.14572837, -0.45446306, 0.61990621, -0.52197033, 0.32145074, -0.110269},
    {-0.20698282, 0.48962182, -0.27127933, -0.33627476, 0.65094037, -0.32715751},
    {0.40262573, -0.47844405, -0.33876075, 0.44130653, 0.37383966, -0.39964662},
    {-0.5173048, 0.06611973, 0.49030187, 0.47512886, -0.02141226, -0.51129451},
    {-0.58578569, -0.39132064, -0.13187771, 0.15649421, 0.40735596, 0.54396897},
    {0.40381276, 0.40904942, 0.41179766, 0.41167576, 0.40840251, 0.40468132}};
/* Added to the rounded value to make the index start at 0. For gain 0, the 3 here and the maximum
   of 6 below map -3..3 to 0..6. */
static const int16_t kQuantMinGain[kIsacLbGains] = {3, 6, 4, 6, 6, 9, 5, 16, 11, 34, 32, 47};
static const int16_t kMaxIndGain[kIsacLbGains] = {6, 12, 8, 14, 10, 19, 12, 31, 22, 56, 52, 138};
/* Start of each gain's levels in the shared level table. Each entry is the previous one plus that
   gain's maximum index plus 1 (0 + 6 + 1 = 7), and the last run ends at 253 + 139 = 392, the
   table's size. A changed maximum therefore moves all later offsets. */
static const int16_t kOffsetGain[kIsacLbGains] = {0, 7, 20, 29, 44, 55, 75, 88, 120, 143, 200, 253};
/* Index at which the decoder starts its search in each distribution. */
static const uint16_t kInitIndexGain[kIsacLbGains] = {3, 6, 4, 7, 5, 10, 6, 16, 11, 28, 26, 69};

static const double kKltT2Shape[kSubframes][kSubframes] = {
    {0.13427386, -0.35132558, 0.52506528, -0.59419077, 0.45075085, -0.16312057},
    {0.29857439, -0.58660147, 0.34265431, 0.2087951, -0.56063262, 0.30238345},
    {0.43308283, -0.41186999, -0.35288681, 0.42768996, 0.36094634, -0.4528491},
    {-0.4711668, 0.02893449, 0.54326135, 0.4524904, -0.0626442, -0.5228383},
    {0.57137758, 0.44298139, 0.12617554, -0.20819946, -0.42324603, -0.48876443},
    {0.3959705, 0.40713935, 0.4138988, 0.41512486, 0.411304, 0.40575001}};
/* The distribution has room for three models, though the encoder here writes only model 0 and the
   decoder accepts no other. The symbol still costs about 2 bits and has to stay in the stream. */
static const uint16_t kModelCdf[4] = {0, 15434, 37548, 65535};
static const uint16_t* const kModelCdfPtr[1] = {kModelCdf};
static const uint16_t kModelInitIndex[1] = {1};
/* Single-precision constants, as the shapes were scaled when trained. */
static const float kScaleLo = 2.1f;
static const float kScaleHi = 0.45f;

/* The first 12 values of a sub-frame belong to the lower filter, the other 6 to the upper. Encoder
   and decoder must share this scale, as one multiplies by it and the other divides. */
static double ShapeScale(int n) {
  return n < kLoOrder ? (double)kScaleLo : (double)kScaleHi;
}

/* Nearest integer, ties to even; a value no stable filter gives (or NaN)
 * lands at an end of the index range instead of overflowing. */
static int RoundToInt(double u) {
  /* NaN has to be caught first, since it would pass both range tests and reach the integer cast.
     With ties to even, 2.5 becomes 2 and 3.5 becomes 4. The limit of a million also leaves room
     for adding the index offset afterwards. */
  if (u != u) return 0;
  const double r = nearbyint(u);
  return r < -1e6 ? -1000000 : (r > 1e6 ? 1000000 : (int)r);
}

/* LARs of the 6 blocks from the 108 quantisation indices. */
static void ShapeFromIndices(const int* indices, double* lars) {
  double v[kIsacLbShapes], t[kIsacLbShapes];
  for (int k = 0; k < kIsacLbShapes; ++k) {
    /* The indices are used unchecked, so they must already lie within each coefficient's range:
       EncodeLar clamps them and DecodeLpcCoef rejects others. */
    v[k] = TavixRtcIsac_kQKltLevelsShape[TavixRtcIsac_kQKltOffsetShape[k] + indices[k]];
  }
  /* Undoes the transform within each sub-frame, using the matrix transposed relative to EncodeLar.
     The two transforms work along different axes, so they can be undone in either order. */
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < kShapePerSub; ++k) {
      double sum = 0.0;
      for (int n = 0; n < kShapePerSub; ++n) {
        sum += v[kShapePerSub * j + n] * TavixRtcIsac_kKltT1Shape[k][n];
      }
      t[kShapePerSub * j + k] = sum;
    }
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < kShapePerSub; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[kShapePerSub * n + k] * kKltT2Shape[n][j];
      /* The scale comes off before the mean goes back, mirroring the encoder. Slots 0 and 1 of
         each block, the gains, are not written; callers rely on that or fill them in. */
      lars[kIsacLbLarBlock * j + 2 + k] =
          u / ShapeScale(k) + TavixRtcIsac_kLpcMeansShape[kShapePerSub * j + k];
    }
  }
}

/* The model number goes first because DecodeLpcCoef must read it before the shape indices. */
void TavixRtcIsac_EncodeLpcShapeIndices(const int* indices, IsacBitstream* stream) {
  const int model = 0;
  TavixRtcIsac_EncHistMulti(stream, &model, kModelCdfPtr, 1);
  TavixRtcIsac_EncHistMulti(stream, indices, TavixRtcIsac_kQKltCdfShape, kIsacLbShapes);
}

/* DecodeLpcCoef reads the gains right after the shape, so in a stream meant for it this call
   follows EncodeLpcShapeIndices. */
void TavixRtcIsac_EncodeLpcGainIndices(const int* indices, IsacBitstream* stream) {
  TavixRtcIsac_EncHistMulti(stream, indices, TavixRtcIsac_kQKltCdfGain, kIsacLbGains);
}

/* Centres and scales the LARs, applies both transforms, rounds to indices and codes them. On
   return lars holds the quantised shape with its gain slots as they were. indices may be NULL when
   the caller has no use for them. */
void TavixRtcIsac_EncodeLar(double* lars, IsacBitstream* stream, int* indices) {
  double s[kIsacLbShapes], t[kIsacLbShapes];
  int index[kIsacLbShapes];
  for (int j = 0; j < kSubframes; ++j) {
    for (int n = 0; n < kShapePerSub; ++n) {
      s[kShapePerSub * j + n] =
          (lars[kIsacLbLarBlock * j + 2 + n] - TavixRtcIsac_kLpcMeansShape[kShapePerSub * j + n]) *
          ShapeScale(n);
    }
  }
  /* Transform within a sub-frame: correlation among its 18 values is removed first. */
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < kShapePerSub; ++k) {
      double sum = 0.0;
      for (int n = 0; n < kShapePerSub; ++n) {
        sum += s[kShapePerSub * j + n] * TavixRtcIsac_kKltT1Shape[n][k];
      }
      t[kShapePerSub * j + k] = sum;
    }
  }
  /* Transform across sub-frames: each of the 18 components is followed over the six sub-frames. */
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < kShapePerSub; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[kShapePerSub * n + k] * kKltT2Shape[j][n];
      const int c = kShapePerSub * j + k;
      int i = RoundToInt(u) + TavixRtcIsac_kQKltQuantMinShape[c];
      /* Clamping keeps the index inside both its distribution and its run of levels, so an extreme
         shape is coded as the nearest end rather than failing. */
      if (i < 0) i = 0;
      if (i > TavixRtcIsac_kQKltMaxIndShape[c]) i = TavixRtcIsac_kQKltMaxIndShape[c];
      index[c] = i;
    }
  }
  TavixRtcIsac_EncodeLpcShapeIndices(index, stream);
  /* Rebuilding from the indices with the decoder's own function gives the encoder the shape the
     decoder will use, quantisation error included. */
  ShapeFromIndices(index, lars);
  if (indices != NULL) memcpy(indices, index, sizeof(index));
}

/* Replaces the polynomials by their quantised versions. The gains travel through the LAR blocks
   unquantised and return to slot 0; EncodeLpcGainLb quantises them separately. The optional saved
   copies are taken afterwards, so they hold the quantised shape with the unquantised gains. */
void TavixRtcIsac_EncodeLpcLb(double* lo, double* hi, IsacBitstream* stream, int* indices,
                              double* savedLo, double* savedHi) {
  double lars[kIsacLbLarBlock * kSubframes];
  TavixRtcIsac_Poly2Lar(lo, kLoOrder, hi, kHiOrder, kSubframes, lars);
  TavixRtcIsac_EncodeLar(lars, stream, indices);
  TavixRtcIsac_Lar2Poly(lars, lo, kLoOrder, hi, kHiOrder, kSubframes);
  if (savedLo != NULL) memcpy(savedLo, lo, sizeof(double) * kLoStride * kSubframes);
  if (savedHi != NULL) memcpy(savedHi, hi, sizeof(double) * kHiStride * kSubframes);
}

/* Indices of the 12 gains. */
static void GainIndices(const double* lo, const double* hi, int* indices) {
  double g[kIsacLbGains], t[kIsacLbGains];
  for (int j = 0; j < kSubframes; ++j) {
    /* A silent sub-frame's gain of 0 has no logarithm. */
    const double l = lo[kLoStride * j] < 1e-10 ? 1e-10 : lo[kLoStride * j];
    const double h = hi[kHiStride * j] < 1e-10 ? 1e-10 : hi[kHiStride * j];
    /* The factor 4 makes one rounding unit a quarter in the natural logarithm, a gain ratio of
       about 1.28. The floor of 1e-10 gives (-23.03 + 6.87) * 4, about -64.6, for the first gain. */
    g[2 * j] = (log(l) - kLpcMeansGain[2 * j]) * 4.0;
    g[2 * j + 1] = (log(h) - kLpcMeansGain[2 * j + 1]) * 4.0;
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      t[2 * j + k] = g[2 * j] * kKltT1Gain[0][k] + g[2 * j + 1] * kKltT1Gain[1][k];
    }
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[2 * n + k] * kKltT2Gain[j][n];
      const double r = nearbyint(u); /* ties to even */
      /* The negated test sends NaN to the low end, so it ends as index 0 after the clamp;
         RoundToInt would give the middle of the range instead. */
      int i = !(r > -1e6) ? -1000000 : (r > 1e6 ? 1000000 : (int)r);
      i += kQuantMinGain[2 * j + k];
      if (i < 0) i = 0;
      if (i > kMaxIndGain[2 * j + k]) i = kMaxIndGain[2 * j + k];
      indices[2 * j + k] = i;
    }
  }
}

/* Gains from their indices: the inverse transforms of the levels. */
static void GainsFromIndices(const int* indices, double* gains) {
  /* Looks up each gain's level, undoes the two transforms, then divides by 4 and adds the mean to
     reverse GainIndices. The exponential makes the gains positive. Indices must be in range, as
     nothing is checked here. */
  double v[kIsacLbGains], t[kIsacLbGains];
  for (int k = 0; k < kIsacLbGains; ++k) v[k] = TavixRtcIsac_kQKltLevelsGain[kOffsetGain[k] + indices[k]];
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      t[2 * j + k] = v[2 * j] * kKltT1Gain[k][0] + v[2 * j + 1] * kKltT1Gain[k][1];
    }
  }
  for (int j = 0; j < kSubframes; ++j) {
    for (int k = 0; k < 2; ++k) {
      double u = 0.0;
      for (int n = 0; n < kSubframes; ++n) u += t[2 * n + k] * kKltT2Gain[n][j];
      gains[2 * j + k] = exp(u / 4.0 + kLpcMeansGain[2 * j + k]);
    }
  }
}

/* Only computes the indices: neither the gains nor a bitstream is touched, unlike EncodeLpcGainLb. */
void TavixRtcIsac_TranscodeLPCCoef(const double* lo, const double* hi, int* indices) {
  GainIndices(lo, hi, indices);
}

/* Overwrites slot 0 of each polynomial with the gain the decoder will rebuild and leaves the other
   coefficients alone. indices is required here, since the gains are rebuilt from it. */
void TavixRtcIsac_EncodeLpcGainLb(double* lo, double* hi, IsacBitstream* stream, int* indices) {
  double gains[kIsacLbGains];
  GainIndices(lo, hi, indices);
  GainsFromIndices(indices, gains);
  for (int j = 0; j < kSubframes; ++j) {
    lo[kLoStride * j] = gains[2 * j];
    hi[kHiStride * j] = gains[2 * j + 1];
  }
  TavixRtcIsac_EncodeLpcGainIndices(indices, stream);
}

int TavixRtcIsac_DecodeLpcGainsLb(IsacBitstream* stream, double* gains) {
  int indices[kIsacLbGains];
  const int r = TavixRtcIsac_DecHistOneStepMulti(indices, stream, TavixRtcIsac_kQKltCdfGain,
                                                 kInitIndexGain, kIsacLbGains);
  if (r < 0) return r;
  for (int k = 0; k < kIsacLbGains; ++k) {
    /* The levels of all gains lie end to end, so an index past its maximum would pick up a level
       of the next gain, or run off the table for the last one. */
    if (indices[k] > kMaxIndGain[k]) return -3;
  }
  /* Reached only once every index has passed, so gains stays unwritten on an error. */
  GainsFromIndices(indices, gains);
  return 0;
}

/* Reads the model, the 108 shape indices and the 12 gains, in the order they were coded. Results
   are gathered locally and copied at the end, so lars is unchanged on any error. */
int TavixRtcIsac_DecodeLpcCoef(IsacBitstream* stream, double* lars) {
  int model = -1;
  int r = TavixRtcIsac_DecHistOneStepMulti(&model, stream, kModelCdfPtr, kModelInitIndex, 1);
  if (r < 0) return r;
  if (model != 0) return -kIsacErrLpcModel;
  int index[kIsacLbShapes];
  r = TavixRtcIsac_DecHistOneStepMulti(index, stream, TavixRtcIsac_kQKltCdfShape,
                                       TavixRtcIsac_kQKltInitIndexShape, kIsacLbShapes);
  if (r < 0) return r;
  for (int k = 0; k < kIsacLbShapes; ++k) {
    if (index[k] < 0 || index[k] > TavixRtcIsac_kQKltMaxIndShape[k]) return -3;
  }
  double gains[kIsacLbGains];
  r = TavixRtcIsac_DecodeLpcGainsLb(stream, gains);
  if (r < 0) return r;
  double out[kIsacLbLarBlock * kSubframes];
  ShapeFromIndices(index, out);
  for (int j = 0; j < kSubframes; ++j) {
    /* Fills the two slots per block that ShapeFromIndices leaves unset; without this the copy
       would carry indeterminate values. */
    out[kIsacLbLarBlock * j] = gains[2 * j];
    out[kIsacLbLarBlock * j + 1] = gains[2 * j + 1];
  }
  memcpy(lars, out, sizeof(out));
  return 0;
}

/* Every cause of failure is reported as the one code -kIsacErrLpcDecode, with lo and hi untouched.
   On success lo receives 6 * 13 values and hi 6 * 7, each polynomial with its gain in slot 0. */
int TavixRtcIsac_DecodeLpc(IsacBitstream* stream, double* lo, double* hi) {
  double lars[kIsacLbLarBlock * kSubframes];
  if (TavixRtcIsac_DecodeLpcCoef(stream, lars) != 0) return -kIsacErrLpcDecode;
  TavixRtcIsac_Lar2Poly(lars, lo, kLoOrder, hi, kHiOrder, kSubframes);
  return 0;
}
