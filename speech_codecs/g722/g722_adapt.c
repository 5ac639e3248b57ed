#include <string.h>
#include <stdlib.h>

#include "speech_codecs/g722/g722_internal.h"

const int16_t kTavixRtcG722Qmf[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

/* Decision levels of the 6-bit low-band quantiser (level 0 unused). */
static const int16_t kQ6[30] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,
                                422,  473,  530,  587,  650,  714,  786,  858,  940,  1023,
                                1121, 1219, 1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919};
/* Code of each quantiser interval for negative and positive differences. */
static const int8_t kIlNeg[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                  18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
static const int8_t kIlPos[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                                  46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};

/* Each output is the midpoint of its interval times 8 (the outermost one
 * mirrored); the 5- and 4-bit outputs are 6-bit decision levels, which is what
 * lets a decoder drop the low bits of a code. */
const int16_t kTavixRtcG722Qm6[64] = {
    -136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704, -14984, -13512, -12280,
    -11192, -10232, -9360,  -8576,  -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
    -4008,  -3576,  -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
    21904,  19008,  16704,  14984,  13512,  12280,  11192,  10232,  9360,   8576,   7856,
    7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,   3168,   2776,   2400,
    2032,   1688,   1360,   1040,   728,    432,    136,    -432,   -136};
const int16_t kTavixRtcG722Qm5[32] = {
    -280,  -280,  -23352, -17560, -14120, -11664, -9752, -8184, -6864, -5712, -4696,
    -3784, -2960, -2208,  -1520,  -880,   23352,  17560, 14120, 11664, 9752,  8184,
    6864,  5712,  4696,   3784,   2960,   2208,   1520,  880,   280,   -280};
const int16_t kTavixRtcG722Qm4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                                      20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
const int16_t kTavixRtcG722Qm2[4] = {-7408, -1616, 7408, 1616};

/* Scale-factor multipliers, indexed by the magnitude rank of the code. */
static const int16_t kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
static const int8_t kRl42[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
static const int16_t kWh[3] = {0, -214, 798};
static const int8_t kRh2[4] = {2, 1, 2, 1};

/* round(2048 * 2^(i / 32)): the fractional part of the log-to-linear step. */
static const int16_t kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383,
                                 2435, 2489, 2543, 2599, 2656, 2714, 2774, 2834,
                                 2896, 2960, 3025, 3091, 3158, 3228, 3298, 3371,
                                 3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

int32_t TavixRtcG722_Saturate(int32_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return v;
}

TavixRtcG722State* TavixRtcG722_InitState(TavixRtcG722State* s, int rate, int options) {
  if (s == NULL && (s = (TavixRtcG722State*)malloc(sizeof(*s))) == NULL) {
    return NULL;
  }
  memset(s, 0, sizeof(*s));
  if (rate == 48000) {
    s->bits_per_sample = 6;
  } else if (rate == 56000) {
    s->bits_per_sample = 7;
  } else {
    s->bits_per_sample = 8;
  }
  if (options & TAVIX_G722_SAMPLE_RATE_8000) {
    s->eight_k = 1;
  }
  if ((options & TAVIX_G722_PACKED) && s->bits_per_sample != 8) {
    s->packed = 1;
  }
  s->band[0].det = 32;
  s->band[1].det = 8;
  return s;
}

/* One's-complement magnitude of a difference, as the quantisers compare it. */
static int32_t Magnitude(int32_t e) { return e >= 0 ? e : ~e; }

int TavixRtcG722_QuantizeLow(int32_t el, int32_t det) {
  int32_t wd = Magnitude(el);
  int mil = 1;
  while (mil < 30 && wd >= ((kQ6[mil] * det) >> 12)) {
    mil++;
  }
  return el < 0 ? kIlNeg[mil] : kIlPos[mil];
}

int TavixRtcG722_QuantizeHigh(int32_t eh, int32_t det) {
  int large = Magnitude(eh) >= ((564 * det) >> 12);
  if (eh < 0) {
    return large ? 0 : 1;
  }
  return large ? 2 : 3;
}

/* Step size from the log scale factor; `base` is 8 for the low band and 10 for
 * the high band, so that a zero scale factor gives 32 and 8. */
static int32_t StepSize(int32_t nb, int base) {
  int32_t wd1 = (nb >> 6) & 31;
  int32_t wd2 = base - (nb >> 11);
  int32_t wd3 = wd2 < 0 ? (kIlb[wd1] << -wd2) : (kIlb[wd1] >> wd2);
  return wd3 << 2;
}

static int32_t Sign(int32_t v) { return v >> 31; }

/* Pole-zero predictor: reconstruct, adapt the coefficients to the quantised
 * difference `d`, then form the next signal estimate. */
static void Predict(TavixRtcG722Band* band, int32_t d) {
  int32_t r = TavixRtcG722_Saturate(band->s + d);
  int32_t p = TavixRtcG722_Saturate(d + band->sz);

  /* Second pole coefficient. */
  int32_t sg0 = Sign(p), sg1 = Sign(band->p[0]), sg2 = Sign(band->p[1]);
  int32_t wd1 = TavixRtcG722_Saturate(band->a[0] * 4);
  int32_t wd2 = TavixRtcG722_Saturate(sg0 == sg1 ? -wd1 : wd1);
  int32_t wd3 = (wd2 >> 7) + (sg0 == sg2 ? 128 : -128) + ((band->a[1] * 32512) >> 15);
  int32_t a2 = wd3 > 12288 ? 12288 : (wd3 < -12288 ? -12288 : wd3);

  /* First pole coefficient, kept inside the stability triangle. */
  int32_t a1 = TavixRtcG722_Saturate((sg0 == sg1 ? 192 : -192) + ((band->a[0] * 32640) >> 15));
  int32_t lim = TavixRtcG722_Saturate(15360 - a2);
  if (a1 > lim) a1 = lim;
  if (a1 < -lim) a1 = -lim;

  /* Zero coefficients. */
  int32_t step = d == 0 ? 0 : 128;
  int32_t sgd = Sign(d);
  for (int i = 0; i < 6; i++) {
    int32_t wd = Sign(band->d[i]) == sgd ? step : -step;
    band->b[i] = TavixRtcG722_Saturate(wd + ((band->b[i] * 32640) >> 15));
  }

  /* Delay line. */
  for (int i = 5; i > 0; i--) {
    band->d[i] = band->d[i - 1];
  }
  band->d[0] = d;
  band->r[1] = band->r[0];
  band->r[0] = r;
  band->p[1] = band->p[0];
  band->p[0] = p;
  band->a[0] = a1;
  band->a[1] = a2;

  /* Next estimate: pole section, zero section, sum. */
  int32_t sp = (band->a[0] * TavixRtcG722_Saturate(band->r[0] * 2)) >> 15;
  sp += (band->a[1] * TavixRtcG722_Saturate(band->r[1] * 2)) >> 15;
  band->sp = TavixRtcG722_Saturate(sp);
  /* The zero section's output is a 16-bit quantity, its running sum is not:
   * saturating after each tap would clip a sum that later taps bring back
   * into range (near the rails, after a full-scale step). */
  int32_t sz = 0;
  for (int i = 0; i < 6; i++) {
    sz += (band->b[i] * TavixRtcG722_Saturate(band->d[i] * 2)) >> 15;
  }
  band->sz = TavixRtcG722_Saturate(sz);
  band->s = TavixRtcG722_Saturate(band->sp + band->sz);
}

/* Scale-factor update with leak 127/128, clamped to [0, limit], the step
 * size that follows from it, and the predictor driven by the difference `d`. */
static void Adapt(TavixRtcG722Band* band, int32_t d, int32_t multiplier, int32_t limit, int base) {
  int32_t nb = ((band->nb * 127) >> 7) + multiplier;
  band->nb = nb < 0 ? 0 : (nb > limit ? limit : nb);
  band->det = StepSize(band->nb, base);
  Predict(band, d);
}

void TavixRtcG722_AdaptLow(TavixRtcG722Band* band, int ilow4) {
  Adapt(band, (band->det * kTavixRtcG722Qm4[ilow4]) >> 15, kWl[kRl42[ilow4]], 18432, 8);
}

void TavixRtcG722_AdaptHigh(TavixRtcG722Band* band, int ihigh) {
  Adapt(band, (band->det * kTavixRtcG722Qm2[ihigh]) >> 15, kWh[kRh2[ihigh]], 22528, 10);
}
