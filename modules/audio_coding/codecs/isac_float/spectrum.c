/* Spectrum coding of an iSAC band: subtractive dither drawn from the coder's
 * interval width, a sixth-order AR envelope coded as reflection coefficients
 * and a squared gain, and the logistic coder whose width follows the
 * envelope. Intermediate sums run in 64 bits: a loud spectrum's would pass
 * 32 bits. */
#include <stdint.h>
#include <string.h>

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_float/isac.h"

/* Codes one band's complex spectrum to and from an entropy-coded stream. The encoder quantises the
   values around a pseudo-random dither, fits an AR model to their power spectrum, writes the model
   and its gain, and codes the values under the envelope rebuilt from those quantised parameters.
   The decoder reads in the same order and rebuilds the same dither and envelope, so the integer
   rounding in the shared steps is part of the format. The dither seed is the stream's W_upper on
   entry, so it must be taken before anything of the band is coded. Apart from the stream, no state
   is kept between calls. */
enum { kArOrder = 6, kPoints = 120, kHalf = 60, kValues = 480 };

/* Row k - 1 holds 512 * cos(k * pi * (n + 0.5) / 120) for the first 60 of 120 points. The other 60
   follow by symmetry: mirrored about the middle, even k keep their sign and odd k change it. */
static const int16_t kCos[6][60] = {
    {512, 512, 511, 510, 508, 507, 505, 502, 499, 496, 493, 489, 485, 480, 476,
     470, 465, 459, 453, 447, 440, 433, 426, 418, 410, 402, 394, 385, 376, 367,
     357, 348, 338, 327, 317, 306, 295, 284, 273, 262, 250, 238, 226, 214, 202,
     190, 177, 165, 152, 139, 126, 113, 100, 87, 73, 60, 47, 33, 20, 7},
    {512, 510, 508, 503, 498, 491, 483, 473, 462, 450, 437, 422, 406, 389, 371,
     352, 333, 312, 290, 268, 244, 220, 196, 171, 145, 120, 93, 67, 40, 13,
     -13, -40, -67, -93, -120, -145, -171, -196, -220, -244, -268, -290, -312, -333, -352,
     -371, -389, -406, -422, -437, -450, -462, -473, -483, -491, -498, -503, -508, -510, -512},
    {512, 508, 502, 493, 480, 465, 447, 426, 402, 376, 348, 317, 284, 250, 214,
     177, 139, 100, 60, 20, -20, -60, -100, -139, -177, -214, -250, -284, -317, -348,
     -376, -402, -426, -447, -465, -480, -493, -502, -508, -512, -512, -508, -502, -493, -480,
     -465, -447, -426, -402, -376, -348, -317, -284, -250, -214, -177, -139, -100, -60, -20},
    {511, 506, 495, 478, 456, 429, 398, 362, 322, 279, 232, 183, 133, 80, 27,
     -27, -80, -133, -183, -232, -279, -322, -362, -398, -429, -456, -478, -495, -506, -511,
     -511, -506, -495, -478, -456, -429, -398, -362, -322, -279, -232, -183, -133, -80, -27,
     27, 80, 133, 183, 232, 279, 322, 362, 398, 429, 456, 478, 495, 506, 511},
    {511, 502, 485, 459, 426, 385, 338, 284, 226, 165, 100, 33, -33, -100, -165,
     -226, -284, -338, -385, -426, -459, -485, -502, -511, -511, -502, -485, -459, -426, -385,
     -338, -284, -226, -165, -100, -33, 33, 100, 165, 226, 284, 338, 385, 426, 459,
     485, 502, 511, 511, 502, 485, 459, 426, 385, 338, 284, 226, 165, 100, 33},
    {510, 498, 473, 437, 389, 333, 268, 196, 120, 40, -40, -120, -196, -268, -333,
     -389, -437, -473, -498, -510, -510, -498, -473, -437, -389, -333, -268, -196, -120, -40,
     40, 120, 196, 268, 333, 389, 437, 473, 498, 510, 510, 498, 473, 437, 389,
     333, 268, 196, 120, 40, -40, -120, -196, -268, -333, -389, -437, -473, -498, -510},
};

/* Twelve edges make eleven cells, cell i running from edge i to edge i + 1; kRcLevels gives each
   coefficient its own reconstruction value per cell. */
static const int32_t kRcBounds[12] = {-32768, -31441, -27566, -21458, -13612, -4663,
                                      4663,   13612,  21458,  27566,  31441,  32767};
static const int16_t kRcLevels[kArOrder][11] = {
    {-32104, -29007, -23202, -15496, -9279, -2577, 5934, 17535, 24512, 29503, 32104},
    {-32104, -29503, -23494, -15261, -7309, -1399, 6158, 16381, 24512, 29503, 32104},
    {-32104, -29503, -23157, -15186, -7347, -1359, 5829, 17535, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15362, -6665, -342, 6596, 14585, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15005, -6564, -106, 7123, 14920, 24512, 29503, 32104},
    {-32104, -29503, -24512, -15096, -6656, -37, 7036, 14847, 24512, 29503, 32104}};
/* Symbol i owns the span from entry i to entry i + 1, so eleven cells need twelve entries. The
   entries rise by at least 2, which leaves even the rarest cell a non-empty interval. */
static const uint16_t kRcCdf[kArOrder][12] = {
    {0, 2, 4, 129, 7707, 57485, 65495, 65527, 65529, 65531, 65533, 65535},
    {0, 2, 4, 7, 531, 25298, 64525, 65526, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 620, 22898, 64843, 65527, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 35, 10034, 60733, 65506, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 36, 7567, 56727, 65385, 65529, 65531, 65533, 65535},
    {0, 2, 4, 6, 14, 6579, 57360, 65409, 65529, 65531, 65533, 65535}};
static const uint16_t* const kRcCdfPtr[kArOrder] = {kRcCdf[0], kRcCdf[1], kRcCdf[2],
                                                    kRcCdf[3], kRcCdf[4], kRcCdf[5]};
static const uint16_t kRcInitIndex[kArOrder] = {5, 5, 5, 5, 5, 5};

/* Eighteen cells, the last one open up to INT32_MAX. The lowest five share level 128, so a decoded
   gain is never below that. */
static const int32_t kGain2Bounds[19] = {0,    21,    35,    59,    99,     166,    280,
                                         475,  815,   1414,  2495,  4505,   8397,   16405,
                                         34431, 81359, 240497, 921600, 2147483647};
static const int32_t kGain2Levels[18] = {128,  128,  128,  128,   128,   215,    364,    709,    1268,
                                         1960, 3405, 6078, 11286, 17827, 51918, 134498, 487432, 2048000};
static const uint16_t kGainCdf[19] = {0,     2,     4,     6,     8,     10,    12,
                                      14,    16,    1172,  11119, 29411, 51699, 64445,
                                      65527, 65529, 65531, 65533, 65535};
static const uint16_t* const kGainCdfPtr[1] = {kGainCdf};
static const uint16_t kGainInitIndex[1] = {11};

static int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}

/* A linear congruential step; the unsigned arithmetic wraps modulo 2^32, which keeps the sequence
   the same on both sides. */
static uint32_t Step(uint32_t seed) {
  return seed * 196314165u + 907633515u;
}

/* (signed)(seed + 2^24) >> shift: a centred draw. */
static int32_t Draw(uint32_t seed, int shift) {
  /* The cast binds before the shift, so the sign is carried down: a shift of 25 gives -64..63,
     half a quantiser step of 128 either way, and a shift of 27 gives -16..15. */
  return (int32_t)(seed + (1u << 24)) >> shift;
}

/* Fills all 480 entries whatever the band, though band 1 uses only the first 240. The three
   patterns draw different numbers of seeds, so encoder and decoder must pass the same seed, pitch
   gain and band. */
void TavixRtcIsac_GenerateDitherQ7(int16_t* dither, uint32_t seed, int16_t avgPitchGainQ12,
                                   int band) {
  if (band != 0) {
    for (int k = 0; k < kValues; ++k) {
      seed = Step(seed);
      dither[k] = (int16_t)Draw(seed, 27);
    }
    return;
  }
  /* Weakly voiced low band: two of each three values get dither and one gets zero. The second
     draw's bits 25 to 28 also choose the zero's place: 0-4 the third, 5-9 the second, 10-15 the
     first. */
  if (avgPitchGainQ12 < 614) {
    for (int k = 0; k < kValues; k += 3) {
      seed = Step(seed);
      const int16_t d1 = (int16_t)Draw(seed, 25);
      seed = Step(seed);
      const int16_t d2 = (int16_t)Draw(seed, 25);
      const int sel = (int)((seed >> 25) & 15);
      if (sel < 5) {
        dither[k] = d1, dither[k + 1] = d2, dither[k + 2] = 0;
      } else if (sel < 10) {
        dither[k] = d1, dither[k + 1] = 0, dither[k + 2] = d2;
      } else {
        dither[k] = 0, dither[k + 1] = d1, dither[k + 2] = d2;
      }
    }
    return;
  }
  /* Q14 scale that shrinks as the pitch gain grows: 614 gives 16388, about 1.0, and 1000 gives
     12528, so a draw of 63 becomes 48. One value of each pair gets it, picked by a bit of the same
     seed. */
  const int32_t g = (int16_t)(22528 - 10 * avgPitchGainQ12);
  for (int k = 0; k < kValues; k += 2) {
    seed = Step(seed);
    const int32_t d = Draw(seed, 25);
    const int b = (int)((seed >> 25) & 1);
    dither[k + b] = (int16_t)((g * d + 8192) >> 14);
    dither[k + 1 - b] = 0;
  }
}

/* The cell of v among `cells` cells, searched from the start cell: upwards
 * past boundaries v is strictly above, else downwards while v is below the
 * cell's floor. */
static int BoundaryIndex(int32_t v, const int32_t* bounds, int cells, int start) {
  /* The start must be at least 1 and is best the likeliest region, as the search walks one cell at
     a time. The result stays within 0 to cells - 1 even for values beyond the outer edges. */
  int i = start;
  if (v > bounds[start]) {
    while (i < cells - 1 && v > bounds[i + 1]) ++i;
  } else {
    /* A value equal to the start cell's floor also comes here and lands in the cell below. Further
       down, a value on a floor keeps the upper cell, while the upward search leaves it in the
       lower one: with the coefficient bounds, -13612 gives cell 4 and 13612 gives cell 6. */
    --i;
    while (i > 0 && v < bounds[i]) --i;
  }
  return i;
}

/* Replaces each coefficient by its quantised level, so that the caller goes on with what the
   decoder will have. For the first coefficient, 10000 falls in cell 6 and becomes 5934. */
int TavixRtcIsac_EncodeRc(int16_t* rcQ15, IsacBitstream* stream) {
  int index[kArOrder];
  for (int k = 0; k < kArOrder; ++k) {
    const int i = BoundaryIndex(rcQ15[k], kRcBounds, 11, 5);
    index[k] = i;
    rcQ15[k] = kRcLevels[k][i];
  }
  TavixRtcIsac_EncHistMulti(stream, index, kRcCdfPtr, kArOrder);
  return 0;
}

int TavixRtcIsac_DecodeRc(IsacBitstream* stream, int16_t* rcQ15) {
  int index[kArOrder];
  const int r = TavixRtcIsac_DecHistOneStepMulti(index, stream, kRcCdfPtr, kRcInitIndex, kArOrder);
  if (r < 0) return r;
  for (int k = 0; k < kArOrder; ++k) {
    /* Checked for all six before any is used as a table index, so a bad index leaves rcQ15
       untouched. */
    if (index[k] < 0 || index[k] > 10) return -3;
  }
  for (int k = 0; k < kArOrder; ++k) rcQ15[k] = kRcLevels[k][index[k]];
  return 0;
}

/* Writes the level back as EncodeRc does: 3000 lies between 2495 and 4505, so it is coded as cell
   10 and becomes 3405. */
int TavixRtcIsac_EncodeGain2(int32_t* gainQ10, IsacBitstream* stream) {
  int i = BoundaryIndex(*gainQ10, kGain2Bounds, 18, 11);
  *gainQ10 = kGain2Levels[i];
  TavixRtcIsac_EncHistMulti(stream, &i, kGainCdfPtr, 1);
  return 0;
}

int TavixRtcIsac_DecodeGain2(IsacBitstream* stream, int32_t* gainQ10) {
  /* Starting at -1 makes an index that was never set fail the range test below. */
  int i = -1;
  const int r = TavixRtcIsac_DecHistOneStepMulti(&i, stream, kGainCdfPtr, kGainInitIndex, 1);
  if (r < 0) return r;
  if (i < 0 || i > 17) return -3;
  *gainQ10 = kGain2Levels[i];
  return 0;
}

/* Evaluates gain * |A|^2 at 120 points as a cosine series over the autocorrelation of the filter
   coefficients. It is the inverse of the AR power spectrum, so it is large where the signal is
   weak. For arQ12 = {4096, 0, ...} and gain 128, R[0] is 65 and every point is 65 * 128 = 8320. */
void TavixRtcIsac_FindInvArSpec(const int16_t* arQ12, int32_t gainQ10, int32_t* curveQ16) {
  int64_t R[kArOrder + 1];
  int64_t s = 0;
  for (int n = 0; n <= kArOrder; ++n) s += (int64_t)arQ12[n] * arQ12[n];
  s = ((s >> 6) * 65 + 32768) >> 16;
  /* R[0] is kept at half the scale of the other lags, since the series is r0 + 2 * sum(rk * cos). */
  R[0] = Sat32((s * gainQ10 + 256) >> 9);
  int64_t g = gainQ10, round = 256;
  int shift = 9;
  /* 512 = 8 * 64, so the scale is unchanged. The two table levels above 400000, 487432 and
     2048000, are multiples of 8 and lose nothing in the shift. */
  if (gainQ10 > 400000) {
    g = gainQ10 >> 3;
    round = 32;
    shift = 6;
  }
  for (int k = 1; k <= kArOrder; ++k) {
    int64_t sum = 16384;
    for (int n = k; n <= kArOrder; ++n) sum += (int64_t)arQ12[n - k] * arQ12[n];
    sum >>= 15;
    R[k] = Sat32((sum * g + round) >> shift);
  }
  int64_t curve[kPoints];
  for (int n = 0; n < kHalf; ++n) {
    int64_t c = R[0] * 128;
    for (int k = 2; k <= kArOrder; k += 2) c += (kCos[k - 1][n] * R[k] + 2) >> 2;
    curve[n] = c;
  }
  const int16_t sh = R[1] != 0 ? TavixRtcSpl_NormW32((int32_t)R[1]) : TavixRtcSpl_NormW32((int32_t)R[2]);
  /* With less than 9 bits of headroom the odd lags drop low bits before the product and the sum is
     scaled back afterwards. The lost bits shape the curve, so both sides depend on this exact
     shift. */
  const int dshift = sh < 9 ? 9 - sh : 0;
  for (int n = 0; n < kHalf; ++n) {
    int64_t d = 0;
    for (int k = 1; k <= kArOrder; k += 2) d += (kCos[k - 1][n] * (R[k] >> dshift) + 2) >> 2;
    d *= (int64_t)1 << dshift;
    /* Odd terms change sign in the mirrored half. This line must come first, because the next one
       overwrites the even sum it reads. */
    curve[kPoints - 1 - n] = curve[n] - d;
    curve[n] += d;
  }
  for (int n = 0; n < kPoints; ++n) curveQ16[n] = Sat32(curve[n]);
}

/* Amplitudes by the integer square root, each point starting from the last
 * one's root. A zero point has no root to converge to (the recursion would
 * reach a division by zero): it gets amplitude 1, and the next starts from 1.
 * Amplitudes reach 46341 and stay unsigned. */
static void Envelope(const int32_t* curve, uint16_t* env) {
  /* Negating as unsigned gives the right magnitude even for INT32_MIN. */
  uint32_t x0 = curve[0] < 0 ? 0u - (uint32_t)curve[0] : (uint32_t)curve[0];
  int bits = 0;
  while (bits < 32 && (x0 >> bits) != 0) ++bits;
  /* About the square root to start from, and never 0: 8320 has 14 bits, so r starts at 128 and
     goes through 96 to 91. */
  uint32_t r = 1u << (bits >> 1);
  for (int m = 0; m < kPoints; ++m) {
    const uint32_t x = curve[m] < 0 ? 0u - (uint32_t)curve[m] : (uint32_t)curve[m];
    if (x == 0) {
      env[m] = 1;
      r = 1;
      continue;
    }
    /* For a non-zero x the root cannot reach 0: r = 1 yields at least 1, and a larger r yields at
       least r / 2. */
    uint32_t next = (x / r + r) >> 1;
    for (int i = 0; i < 11; ++i) {
      r = next;
      next = (x / r + r) >> 1;
      if (next == r) break;
    }
    env[m] = next > 65535 ? 65535 : (uint16_t)next;
  }
}

/* Coded order of the values: position k of the sequence and its (re, im)
 * source index. */
static int Place(int band, int k, int* is_imag) {
  /* Each group of four values shares one m. Band 2 pairs the spectrum's two ends, others take
     neighbours: k = 6 is the real part at 238 in band 2 and at 3 otherwise. */
  const int m = k >> 2, j = k & 3;
  *is_imag = j & 1;
  if (band == 2) return (j < 2) ? m : 239 - m;
  return 2 * m + (j >> 1);
}

/* Turns the power spectrum into autocorrelation lags 0 to 6 by a cosine sum. Returns the shift
   applied to C, which the caller must undo to get energies on the original scale. */
int TavixRtcIsac_ArCorrelation(const int32_t* P, int32_t* C) {
  int64_t S[kHalf], D[kHalf], C64[kArOrder + 1];
  /* The bias of 2 keeps lag 0 positive for an all-zero spectrum, so the normalisation has
     something to work on. */
  C64[0] = 2;
  for (int n = 0; n < kHalf; ++n) {
    S[n] = ((int64_t)P[n] + P[kPoints - 1 - n] + 16) >> 5;
    D[n] = ((int64_t)P[n] - P[kPoints - 1 - n] + 16) >> 5;
    C64[0] += S[n];
  }
  for (int k = 0; k < kArOrder; ++k) {
    /* Row k holds harmonic k + 1, so odd k are the symmetric ones and need the folded sum, the
       rest the difference. That halves the products. */
    const int64_t* src = (k & 1) ? S : D;
    int64_t sum = 0;
    for (int n = 0; n < kHalf; ++n) sum += (kCos[k][n] * src[n] + 256) >> 9;
    C64[k + 1] = sum;
  }
  for (int k = 0; k <= kArOrder; ++k) C[k] = Sat32(C64[k]);
  /* A positive C[0] ends up in 2^12 to 2^13 - 1: the bare bias of 2 is shifted up by 11 to 4096.
     The shift is negative for large values and never below -18. */
  const int sh = TavixRtcSpl_NormW32(C[0]) - 18;
  for (int k = 0; k <= kArOrder; ++k) {
    C[k] = sh > 0 ? Sat32((int64_t)C[k] * ((int64_t)1 << sh)) : (C[k] >> -sh);
  }
  return sh;
}

int TavixRtcIsac_EncodeSpec(const int16_t* fr, const int16_t* fi, int16_t avgPitchGainQ12,
                            int band, IsacBitstream* stream) {
  const int n_values = band == 1 ? kValues / 2 : kValues;
  int16_t dither[kValues];
  int16_t data[kValues];
  TavixRtcIsac_GenerateDitherQ7(dither, stream->W_upper, avgPitchGainQ12, band);
  for (int k = 0; k < n_values; ++k) {
    int imag;
    const int p = Place(band, k, &imag);
    int32_t v = imag ? fi[p] : fr[p];
    /* Saturated so that the quantised value fits 16 bits. */
    v = v > 32639 ? 32639 : (v < -32639 ? -32639 : v);
    /* Rounds v plus dither to a multiple of 128, then takes the dither off again. With v = 200 and
       dither 10, 274 becomes 256 and the result is 246. The model is fitted to these values, not
       to the input. */
    data[k] = (int16_t)(((v + dither[k] + 64) & ~127) - dither[k]);
  }
  /* Power spectrum, Q14: four squares of up to 2^30 each, summed in 64 bits;
   * the quarter fits 32. */
  int32_t P[kPoints];
  /* Band 1 has two values per envelope point instead of four; dividing by the count gives a mean
     square on the same scale. */
  if (band == 1) {
    for (int m = 0; m < kPoints; ++m) {
      P[m] = (int32_t)(((int64_t)data[2 * m] * data[2 * m] +
                        (int64_t)data[2 * m + 1] * data[2 * m + 1]) >> 1);
    }
  } else {
    for (int m = 0; m < kPoints; ++m) {
      int64_t sum = 0;
      for (int j = 0; j < 4; ++j) sum += (int64_t)data[4 * m + j] * data[4 * m + j];
      P[m] = (int32_t)(sum >> 2);
    }
  }
  int32_t C[kArOrder + 1];
  const int sh = TavixRtcIsac_ArCorrelation(P, C);
  int16_t rc[kArOrder], ar[kArOrder + 1];
  TavixRtcSpl_AutoCorrToReflCoef(C, kArOrder, rc);
  TavixRtcIsac_EncodeRc(rc, stream);
  TavixRtcSpl_ReflCoefToLpc(rc, kArOrder, ar);
  /* Residual energy of the quantised filter, the quadratic form of ar with the lag matrix C. The
     two Q12 factors give Q24 and the shifts by 9 and 3 leave Q12. */
  int64_t E = 0;
  for (int j = 0; j <= kArOrder; ++j) {
    for (int n = 0; n <= kArOrder; ++n) {
      const int d = j > n ? j - n : n - j;
      E += (ar[j] * (((int64_t)C[d] * ar[n] + 256) >> 9) + 4) >> 3;
    }
  }
  /* Back to the spectrum's own scale, still in 64 bits, then limited. */
  if (sh > 0) {
    E >>= sh;
  } else if (E > 0) {
    /* As sh is at least -18, an E below 2^40 stays below 2^58 here. */
    E = E >= ((int64_t)1 << 40) ? INT32_MAX : E * ((int64_t)1 << -sh);
  }
  const int32_t energy = (E < 0 || E > INT32_MAX) ? INT32_MAX : (int32_t)E;
  /* The gain falls as the residual rises: an energy of 2^20 gives about 245760, which is coded as
     level 487432. */
  int32_t gain2 = energy > 131072 ? TavixRtcSpl_DivResultInQ31(120, energy) : 120;
  TavixRtcIsac_EncodeGain2(&gain2, stream);
  int32_t curve[kPoints];
  uint16_t env[kPoints];
  /* Uses ar and gain2 after quantisation, so the decoder can form the same envelope. */
  TavixRtcIsac_FindInvArSpec(ar, gain2, curve);
  Envelope(curve, env);
  return TavixRtcIsac_EncLogisticMulti2(stream, data, env, n_values, band == 1);
}

/* Returns the byte count, or a negative error with fr and fi left untouched. Both must hold 240
   entries. */
int TavixRtcIsac_DecodeSpec(IsacBitstream* stream, int16_t avgPitchGainQ12, int band, double* fr,
                            double* fi) {
  const int n_values = band == 1 ? kValues / 2 : kValues;
  int16_t dither[kValues];
  int16_t data[kValues];
  TavixRtcIsac_GenerateDitherQ7(dither, stream->W_upper, avgPitchGainQ12, band);
  int16_t rc[kArOrder], ar[kArOrder + 1];
  int32_t gain2;
  if (TavixRtcIsac_DecodeRc(stream, rc) < 0) return -kIsacErrSpectrumDecode;
  TavixRtcSpl_ReflCoefToLpc(rc, kArOrder, ar);
  if (TavixRtcIsac_DecodeGain2(stream, &gain2) < 0) return -kIsacErrSpectrumDecode;
  int32_t curve[kPoints];
  uint16_t env[kPoints];
  TavixRtcIsac_FindInvArSpec(ar, gain2, curve);
  Envelope(curve, env);
  const int bytes = TavixRtcIsac_DecLogisticMulti2(data, stream, env, dither, n_values, band == 1);
  if (bytes < 1) return -kIsacErrSpectrumDecode;
  double values[kValues];
  for (int k = 0; k < n_values; ++k) values[k] = data[k] / 128.0;
  if (band == 0) {
    /* The decoder's noise level follows the envelope, more of it at low
     * pitch gains. */
    const int32_t p1 = avgPitchGainQ12 <= 614 ? 30720 : 36864;
    /* Added in 64 bits because the curve can be near INT32_MAX. At curve 0 the divisor is 33 and
       the gain 30720 / 33 = 930, about 0.91 in Q10; at 2^22 it is 97 and 316, about 0.31. */
    const int64_t p2 = avgPitchGainQ12 <= 614 ? 0x218000 : 0x288000;
    for (int m = 0; m < kPoints; ++m) {
      int64_t den = ((int64_t)curve[m] + p2) >> 16;
      /* The floor keeps the divisor from being zero or negative, and the ceiling lets it fit the
         16-bit argument. */
      den = den < 1 ? 1 : (den > 32767 ? 32767 : den);
      const int32_t gain = TavixRtcSpl_DivW32W16ResW16(p1, (int16_t)den);
      for (int j = 0; j < 4; ++j) {
        values[4 * m + j] = (double)(((int64_t)data[4 * m + j] * gain + 512) >> 10) / 128.0;
      }
    }
  }
  /* Band 1 fills only the first 120 positions, so the rest must be cleared. */
  for (int i = 0; i < 240; ++i) fr[i] = fi[i] = 0.0;
  for (int k = 0; k < n_values; ++k) {
    int imag;
    const int p = Place(band, k, &imag);
    (imag ? fi : fr)[p] = values[k];
  }
  return bytes;
}
