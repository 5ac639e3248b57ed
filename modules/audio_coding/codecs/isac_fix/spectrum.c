/*
 * The fixed-point codec's spectrum coding: dither, quantisation to steps of
 * 128, the sixth-order model of the quantised power spectrum coded as six
 * reflection coefficients and a squared gain, and the 480 values under the
 * envelope that both sides derive from the coded model. The envelope's
 * arithmetic is the floating-point codec's, so either decodes the other's
 * spectra.
 */
#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_coder.h"
#include "modules/audio_coding/codecs/isac_fix/isacfix_tables.h"

/* Turns 240 real and 240 imaginary values into a coded spectrum and back. The encoder adds dither,
   quantises, fits the model to the quantised values, and replaces the coefficients and gain with
   their coded levels before computing the envelope. The decoder thus reaches the same envelope
   through InvArSpec, which the entropy coder depends on. Both sides must keep one order: dither
   seeded from the coder's width, then coefficients, gain and values. Any change to dither or
   envelope arithmetic has to be made on both sides. */
enum { kOrder = 6, kValues = 480, kPoints = 120, kHalf = 60 };

static int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}

static uint32_t Next(uint32_t s) {
  return s * 196314165u + 907633515u;
}

void TavixRtcIsacfix_GenerateDitherQ7(int16_t* d, uint32_t seed, int16_t avg_pitch_gain_q12) {
  if (avg_pitch_gain_q12 < 614) {
    for (int k = 0; k < 478; k += 3) {
      seed = Next(seed);
      const int16_t a = (int16_t)((int32_t)(seed + (1u << 24)) >> 25);
      seed = Next(seed);
      const int16_t b = (int16_t)((seed + (1u << 24)) >> 25);
      /* Bits taken from the top of the last step choose which of the three values stays 0: the
         third for 0..4, the second for 5..9, else the first. */
      const int c = (int)((seed >> 25) & 15);
      if (c < 5) {
        d[k] = a, d[k + 1] = b, d[k + 2] = 0;
      } else if (c <= 9) {
        d[k] = a, d[k + 1] = 0, d[k + 2] = b;
      } else {
        d[k] = 0, d[k + 1] = a, d[k + 2] = b;
      }
    }
    return;
  }
  /* Voiced frames get one dither value per pair, weaker as the pitch gain grows: about 1 at 614
     and 12288, or 0.75, at 1024, where a = -64 becomes -48. */
  const int32_t scale = 22528 - 10 * avg_pitch_gain_q12; /* Q14 */
  for (int k = 0; k < 479; k += 2) {
    seed = Next(seed);
    const int32_t a = (int32_t)(seed + (1u << 24)) >> 25;
    const int i = (int)((seed >> 25) & 1);
    d[k + i] = (int16_t)((a * scale + 8192) >> 14);
    d[k + 1 - i] = 0;
  }
}

/* Searches outwards from the middle cell, 5, and stops at cells 0 and 10, so out-of-range input
   takes an end level. rc is overwritten with the chosen levels, so the caller goes on with what
   the decoder will read. */
int TavixRtcIsacfix_EncodeRcCoef(int16_t* rc, IsacfixBitWriter* w) {
  int16_t index[kOrder];
  for (int k = 0; k < kOrder; ++k) {
    int i = 5;
    if (rc[k] <= TavixRtcIsacfix_kRcBound[5]) {
      --i;
      while (i > 0 && rc[k] < TavixRtcIsacfix_kRcBound[i]) --i;
    } else if (rc[k] > TavixRtcIsacfix_kRcBound[6]) {
      ++i;
      while (i < 10 && rc[k] > TavixRtcIsacfix_kRcBound[i + 1]) ++i;
    }
    index[k] = (int16_t)i;
    rc[k] = TavixRtcIsacfix_kRcLevels[k][i];
  }
  return TavixRtcIsacfix_EncHistMulti(w, index, TavixRtcIsacfix_kRcCdfPtr, kOrder);
}

int TavixRtcIsacfix_DecodeRcCoef(IsacfixBitReader* r, int16_t* rc) {
  int16_t index[kOrder];
  const int n = TavixRtcIsacfix_DecHistOneStepMulti(index, r, TavixRtcIsacfix_kRcCdfPtr,
                                                    TavixRtcIsacfix_kRcInitInd, kOrder);
  if (n < 0) return n;
  for (int k = 0; k < kOrder; ++k) rc[k] = TavixRtcIsacfix_kRcLevels[k][index[k]];
  return 0;
}

/* Same outward search as for the coefficients, from cell 11 of 0..17, and *gain is likewise
   replaced by its coded level. */
int TavixRtcIsacfix_EncodeGain2(int32_t* gain, IsacfixBitWriter* w) {
  const int32_t* bound = TavixRtcIsacfix_kGain2Bound;
  int i = 11;
  if (*gain <= bound[11]) {
    --i;
    while (i > 0 && *gain < bound[i]) --i;
  } else if (*gain > bound[12]) {
    ++i;
    while (i < 17 && *gain > bound[i + 1]) ++i;
  }
  *gain = TavixRtcIsacfix_kGain2Lev[i];
  const int16_t index = (int16_t)i;
  return TavixRtcIsacfix_EncHistMulti(w, &index, TavixRtcIsacfix_kGainPtr, 1);
}

int TavixRtcIsacfix_DecodeGain2(IsacfixBitReader* r, int32_t* gain) {
  int16_t index = 0;
  const int n = TavixRtcIsacfix_DecHistOneStepMulti(&index, r, TavixRtcIsacfix_kGainPtr,
                                                    TavixRtcIsacfix_kGainInitInd, 1);
  if (n < 0) return n;
  *gain = TavixRtcIsacfix_kGain2Lev[index];
  return 0;
}

/* Row k holds the cosines that go with lag k + 1, for the first 60 of the 120 points. */
static int32_t Cos(int k, int n) {
  return TavixRtcIsacfix_kCos[60 * k + n];
}

/* Evaluates the power response of the predictor a, scaled by gain2, from the autocorrelation of
   its coefficients. The result is large where the modelled spectrum is weak. */
void TavixRtcIsacfix_InvArSpec(const int16_t* a, int32_t gain2, int32_t* curve) {
  int64_t c[kOrder + 1];
  int64_t s = 0;
  for (int n = 0; n <= kOrder; ++n) s += (int64_t)a[n] * a[n];
  /* The factor 65 / 64 raises lag 0 slightly above its true value, which lifts the whole curve: a
     sum of 1 << 24 gives 260 instead of 256. */
  s = ((s >> 6) * 65 + 32768) >> 16;
  c[0] = Sat32((s * gain2 + 256) >> 9);
  int64_t g = gain2, round = 256;
  int shift = 9;
  /* Dropping three bits of a large gain rounds differently from the full product, so this must
     stay even though 64 bits would hold it; otherwise the envelope would differ from the other
     side's. */
  if (gain2 > 400000) {
    g = gain2 >> 3;
    round = 32;
    shift = 6;
  }
  for (int k = 1; k <= kOrder; ++k) {
    int64_t sum = 16384;
    for (int n = k; n <= kOrder; ++n) sum += (int64_t)a[n - k] * a[n];
    c[k] = Sat32(((sum >> 15) * g + round) >> shift);
  }
  int64_t q[kPoints];
  for (int n = 0; n < kHalf; ++n) {
    int64_t v = c[0] * 128;
    for (int k = 1; k < kOrder; k += 2) v += (Cos(k, n) * c[k + 1] + 2) >> 2;
    q[n] = v;
  }
  const int h = c[1] != 0 ? TavixRtcSpl_NormW32((int32_t)c[1]) : TavixRtcSpl_NormW32((int32_t)c[2]);
  const int sh = h < 9 ? 9 - h : 0;
  /* Cosines of odd lags change sign about the middle of the band and those of even lags do not, so
     one pass over 60 points yields all 120. The mirrored point must be written before q[n]
     changes. */
  for (int n = 0; n < kHalf; ++n) {
    int64_t diff = 0;
    for (int k = 0; k < kOrder; k += 2) diff += (Cos(k, n) * (c[k + 1] >> sh) + 2) >> 2;
    diff *= (int64_t)1 << sh;
    q[kPoints - 1 - n] = q[n] - diff;
    q[n] += diff;
  }
  for (int n = 0; n < kPoints; ++n) curve[n] = Sat32(q[n]);
}

int TavixRtcIsacfix_EncodeSpec(const int16_t* real_q7, const int16_t* imag_q7, IsacfixBitWriter* w,
                               int16_t avg_pitch_gain_q12) {
  int16_t d[kValues];
  /* Has to come before anything is written here, since coding changes the width that the decoder
     uses as its seed. */
  TavixRtcIsacfix_GenerateDitherQ7(d, w->width, avg_pitch_gain_q12);
  /* Interleaved: real and imaginary of two bins per four values. */
  for (int k = 0; k < kValues; k += 4) {
    const int16_t x[4] = {real_q7[k / 2], imag_q7[k / 2], real_q7[k / 2 + 1], imag_q7[k / 2 + 1]};
    for (int j = 0; j < 4; ++j) {
      /* Saturated first, so that the quantised value still fits 16 bits
       * (in 16 bits a value near full scale would wrap to the other sign). */
      int32_t v = x[j] > 32639 ? 32639 : (x[j] < -32639 ? -32639 : x[j]);
      /* Rounds value plus dither to a multiple of 128 and takes the dither off again: 200 with
         dither 30 gives 256 - 30 = 226. From here d holds quantised values, no longer dither. */
      d[k + j] = (int16_t)(((v + d[k + j] + 64) & ~127) - d[k + j]);
    }
  }
  int32_t p[kPoints];
  for (int m = 0; m < kPoints; ++m) {
    int64_t sum = 0;
    for (int j = 0; j < 4; ++j) sum += (int64_t)d[4 * m + j] * d[4 * m + j];
    p[m] = (int32_t)(sum >> 2);
  }
  /* Correlation of the power spectrum, normalised to about 2^12. */
  int64_t sums[kHalf], diffs[kHalf], r64[kOrder + 1];
  /* Starting at 2 keeps r[0] above zero for an all-zero spectrum. */
  r64[0] = 2;
  for (int n = 0; n < kHalf; ++n) {
    sums[n] = ((int64_t)p[n] + p[kPoints - 1 - n] + 16) >> 5;
    diffs[n] = ((int64_t)p[n] - p[kPoints - 1 - n] + 16) >> 5;
    r64[0] += sums[n];
  }
  for (int k = 0; k < kOrder; ++k) {
    /* The same symmetry as in InvArSpec: an odd k is an even lag and needs the sums, an even k the
       differences. */
    const int64_t* src = (k & 1) ? sums : diffs;
    int64_t sum = 0;
    for (int n = 0; n < kHalf; ++n) sum += (Cos(k, n) * src[n] + 256) >> 9;
    r64[k + 1] = sum;
  }
  int32_t r[kOrder + 1];
  for (int k = 0; k <= kOrder; ++k) r[k] = Sat32(r64[k]);
  /* Brings r[0] into 4096..8191: 2 has 29 spare bits, so l = 11 and it becomes 4096. A negative l
     shifts down instead. */
  const int l = (r[0] == 0 ? 0 : TavixRtcSpl_NormW32(r[0])) - 18;
  for (int k = 0; k <= kOrder; ++k) {
    r[k] = l > 0 ? Sat32((int64_t)r[k] * ((int64_t)1 << l)) : (r[k] >> -l);
  }
  int16_t rc[kOrder], a[kOrder + 1];
  TavixRtcSpl_AutoCorrToReflCoef(r, kOrder, rc);
  int res = TavixRtcIsacfix_EncodeRcCoef(rc, w);
  if (res != 0) return res;
  /* Built from the coded levels, so the energy and envelope below belong to the filter the decoder
     will have. */
  TavixRtcSpl_ReflCoefToLpc(rc, kOrder, a);
  /* Residual energy of the model, in 64 bits, back on the spectrum's scale
   * before it is limited to 32. */
  int64_t e = 0;
  for (int j = 0; j <= kOrder; ++j) {
    for (int n = 0; n <= kOrder; ++n) {
      const int dist = j > n ? j - n : n - j;
      e += (a[j] * (((int64_t)r[dist] * a[n] + 256) >> 9) + 4) >> 3;
    }
  }
  if (l > 0) {
    e >>= l;
  } else if (e > 0) {
    /* The test comes first because -l can reach 18, and a larger energy could overflow even 64
       bits. */
    e = e >= ((int64_t)1 << 40) ? INT32_MAX : e * ((int64_t)1 << -l);
  }
  const int32_t energy = (e < 0 || e > INT32_MAX) ? INT32_MAX : (int32_t)e;
  /* The quotient is only right for an energy above 120. */
  int32_t gain2 = energy > 131072 ? TavixRtcSpl_DivResultInQ31(120, energy) : 120;
  if (TavixRtcIsacfix_EncodeGain2(&gain2, w) != 0) return -1;
  int32_t curve[kPoints];
  uint16_t env[kPoints];
  TavixRtcIsacfix_InvArSpec(a, gain2, curve);
  TavixRtcIsacfix_EnvelopeRoots(curve, kPoints, env);
  return TavixRtcIsacfix_EncLogisticMulti2(w, d, env, kValues);
}

int TavixRtcIsacfix_DecodeSpec(IsacfixBitReader* r, int16_t* real_q7, int16_t* imag_q7,
                               int16_t avg_pitch_gain_q12) {
  int16_t d[kValues];
  /* Taken before the first symbol is read, to match the encoder's seed. */
  TavixRtcIsacfix_GenerateDitherQ7(d, r->width, avg_pitch_gain_q12);
  int16_t rc[kOrder], a[kOrder + 1];
  int32_t gain2;
  if (TavixRtcIsacfix_DecodeRcCoef(r, rc) != 0) return -kIsacfixErrSpectrumDecode;
  TavixRtcSpl_ReflCoefToLpc(rc, kOrder, a);
  if (TavixRtcIsacfix_DecodeGain2(r, &gain2) != 0) return -kIsacfixErrSpectrumDecode;
  int32_t curve[kPoints];
  TavixRtcIsacfix_InvArSpec(a, gain2, curve);
  const int bytes = TavixRtcIsacfix_DecLogisticMulti2(d, r, curve, kValues);
  if (bytes < 1) return -kIsacfixErrSpectrumDecode;
  /* The addends are 33.5 and 40.5 in Q16: an offset plus a half for rounding. Weak parts of the
     spectrum, where the curve is high, are scaled down: a curve of 60 << 16 gives den = 93 and f =
     330 in Q10, so 128 becomes 41, while a curve of 0 gives 930, about 0.91. */
  const int32_t num = avg_pitch_gain_q12 <= 614 ? 30720 : 36864;
  const int64_t add = avg_pitch_gain_q12 <= 614 ? 2195456 : 2654208;
  for (int g = 0; g < kPoints; ++g) {
    /* In 64 bits and kept within 1..32767: a crafted envelope would wrap
     * or divide by zero. */
    int64_t den = ((int64_t)curve[g] + add) >> 16;
    den = den < 1 ? 1 : (den > 32767 ? 32767 : den);
    const int32_t f = TavixRtcSpl_DivW32W16ResW16(num, (int16_t)den);
    int16_t* out[4] = {&real_q7[2 * g], &imag_q7[2 * g], &real_q7[2 * g + 1], &imag_q7[2 * g + 1]};
    for (int j = 0; j < 4; ++j) {
      *out[j] = TavixRtcSpl_SatW32ToW16((d[4 * g + j] * f + 512) >> 10);
    }
  }
  return bytes;
}
