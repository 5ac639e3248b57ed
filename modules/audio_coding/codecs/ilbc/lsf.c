/*
 * Predictor polynomials are converted to line spectral frequencies and back, in fixed point.
 * Poly2Lsf finds the roots as cosines (LSP) and maps them to angles by table; Lsf2Poly maps the
 * angles back and multiplies the factors out again. Polynomials are Q12, LSP are Q15 cosines and
 * LSF are Q13 radians, so pi is about 25736. The helpers at the end mix, damp and space out such
 * vectors and keep no state.
 */
#include "modules/audio_coding/codecs/ilbc/lsf.h"

#include "common_audio/signal_processing/include/signal_processing_library.h"
#include "modules/audio_coding/codecs/ilbc/constants.h"
#include "modules/audio_coding/codecs/ilbc/ilbc_math.h"

/* Two's-complement wrap of a 64-bit intermediate to 32 bits: the fixed-point
 * recurrences are defined modulo 2^32, and C's signed overflow is not. */
static int32_t Wrap32(int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; }

static int32_t Sat32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : (int32_t)v);
}

/* The high and low parts of a 32-bit value as the Q15 multiplies use them:
 * v = hi * 2^16 + lo * 2, lo in 0..32767. */
static void Split(int32_t v, int32_t* hi, int32_t* lo) {
  *hi = v >> 16;
  *lo = (int32_t)((v - (int64_t)*hi * 65536) >> 1);
}

/* Evaluates the series by a backward recurrence, t = 2 * x * b1 - b2 + f[i], with the b values in
   Q24 and x in Q15. f[0] is not read: its 1.0 is the starting b2. The last step uses x instead of
   2x and half of f[5], and the result is Q14, saturated to 16 bits. */
int16_t TavixRtcIlbcfix_Chebyshev(int16_t x, const int16_t* f) {
  int32_t b2 = 16777216;
  int32_t b1 = Wrap32((int64_t)x * 1024 + (int64_t)f[1] * 16384);
  int32_t hi, lo;
  for (int i = 2; i < 5; i++) {
    Split(b1, &hi, &lo);
    int32_t t = Wrap32(((int64_t)hi * x + (((int64_t)lo * x) >> 15)) * 4);
    t = Wrap32((int64_t)t - b2 + (int64_t)f[i] * 16384);
    b2 = b1;
    b1 = t;
  }
  Split(b1, &hi, &lo);
  const int32_t t = Wrap32((int64_t)hi * x * 2 + (((int64_t)lo * x) >> 15) * 2 - b2 +
                           (int64_t)f[5] * 8192);
  if (t > 33553408) return 32767;
  if (t < -33554432) return -32768;
  return (int16_t)(t >> 10);
}

void TavixRtcIlbcfix_Poly2Lsp(const int16_t* a, int16_t* lsp, const int16_t* fallback) {
  int16_t f[2][6];
  f[0][0] = f[1][0] = 1024;
  for (int i = 0; i < 5; i++) {
    /* Forms the sum and difference polynomials in Q10. Subtracting or adding the preceding
       coefficient divides out their fixed roots at -1 and 1, leaving five roots to find in each. */
    f[0][i + 1] = (int16_t)((((int32_t)a[i + 1] + a[10 - i]) >> 2) - f[0][i]);
    f[1][i + 1] = (int16_t)((((int32_t)a[i + 1] - a[10 - i]) >> 2) + f[1][i]);
  }
  int sel = 0;
  int found = 0;
  int16_t xl = TavixRtcIlbcfix_kCosGrid[0];
  int16_t yl = TavixRtcIlbcfix_Chebyshev(xl, f[sel]);
  for (int j = 1; j < 60 && found < 10; j++) {
    int16_t xh = xl, yh = yl;
    xl = TavixRtcIlbcfix_kCosGrid[j];
    yl = TavixRtcIlbcfix_Chebyshev(xl, f[sel]);
    /* Only a strictly equal sign moves on, so a value of exactly zero counts as a crossing. */
    if ((int32_t)yl * yh > 0) continue;
    /* Four halvings narrow the grid interval to about a sixteenth. The ends are halved before they
       are added so that the midpoint fits in 16 bits. */
    for (int b = 0; b < 4; b++) {
      const int16_t xm = (int16_t)((xl >> 1) + (xh >> 1));
      const int16_t ym = TavixRtcIlbcfix_Chebyshev(xm, f[sel]);
      if ((int32_t)yl * ym <= 0) {
        xh = xm;
        yh = ym;
      } else {
        xl = xm;
        yl = ym;
      }
    }
    /* The interval and the rise are kept in 32 bits: yh - yl spans up to
     * 65535 and would wrap in 16. */
    const int32_t x = (int32_t)xh - xl;
    int32_t y = (int32_t)yh - yl;
    int16_t root;
    if (y == 0) {
      root = xl;
    } else {
      const int32_t sign = y;
      y = y < 0 ? -y : y;
      const int s = TavixRtcSpl_NormW32(y) - 16;
      y = s >= 0 ? y << s : y >> -s;
      const int32_t q = TavixRtcSpl_DivW32W16(536838144, (int16_t)y);
      /* t is the slope x / y in Q10. For x = 50 and y = 100, s is 8, y becomes 25600, q is 20970
         and t is 511; with yl = -40 the root lands 20 above xl. */
      int64_t t = ((int64_t)x * q) >> (19 - s);
      if (sign < 0) t = -t;
      /* The interpolated root lies between the ends (yl and yh differ in
       * sign); a steep, tiny rise must not throw it out of the interval. */
      int64_t r = xl - (((int64_t)yl * t) >> 10);
      if (r < xl) r = xl;
      if (r > xh) r = xh;
      root = (int16_t)r;
    }
    lsp[found++] = root;
    if (found < 10) {
      xl = root;
      /* The roots of the two polynomials alternate, so the search goes on from this root with the
         other one, whose value there has to be computed afresh. */
      sel ^= 1;
      yl = TavixRtcIlbcfix_Chebyshev(xl, f[sel]);
    }
  }
  /* A partial set is useless, so all ten values are replaced, including those already found. */
  if (found < 10) {
    for (int i = 0; i < 10; i++) lsp[i] = fallback[i];
  }
}

void TavixRtcIlbcfix_Lsp2Lsf(const int16_t* lsp, int16_t* lsf, int count) {
  if (count > 10) count = 10;
  /* k is never reset between values. The walk runs from the last LSP to the first and relies on
     their descending order, which lets one pass over the table serve all of them. */
  int k = 63;
  for (int n = 0; n < count; n++) {
    const int i = 9 - n;
    while (TavixRtcIlbcfix_kCos[k] < lsp[i] && k > 0) k--;
    const int32_t d = (int32_t)lsp[i] - TavixRtcIlbcfix_kCos[k];
    const int16_t freq =
        (int16_t)(k * 512 + (((int32_t)TavixRtcIlbcfix_kAcosDerivative[k] * d) >> 11));
    lsf[i] = (int16_t)(((int32_t)freq * 25736) >> 15);
  }
}

void TavixRtcIlbcfix_Lsf2Lsp(const int16_t* lsf, int16_t* lsp, int count) {
  /* Here pi corresponds to 16384, giving 64 table steps of 256. An LSF of 12868 (pi / 2) gives
     8192, hence entry 32 with remainder 0. */
  for (int i = 0; i < count; i++) {
    const int16_t freq = (int16_t)(((int32_t)lsf[i] * 20861) >> 15);
    int k = freq >> 8;
    /* A negative LSF (never made by the quantiser) reads entry 0, not before
     * the table. */
    if (k > 63) k = 63;
    if (k < 0) k = 0;
    const int32_t d = freq & 255;
    lsp[i] = (int16_t)(TavixRtcIlbcfix_kCos[k] +
                       (((int32_t)TavixRtcIlbcfix_kCosDerivative[k] * d) >> 12));
  }
}

/* Multiplies out five factors 1 - 2 * l * z^-1 + z^-2, taking every other LSP from the given
   start. Only the first half of the symmetric result is kept, which is why f[i] can start as f[i -
   2]. The inner loop runs downwards so that it reads coefficients the current factor has not
   changed yet. */
void TavixRtcIlbcfix_GetLspPoly(const int16_t* lsp, int32_t* f) {
  f[0] = 16777216;
  f[1] = -1024 * (int32_t)lsp[0];
  for (int i = 2; i <= 5; i++) {
    const int64_t l = lsp[2 * (i - 1)];
    f[i] = f[i - 2];
    for (int j = i; j >= 2; j--) {
      int32_t hi, lo;
      Split(f[j - 1], &hi, &lo);
      const int64_t term = (hi * l + ((lo * l) >> 15)) * 4;
      /* Five LSP clustered at one end multiply out to coefficients near 252
       * in Q24, past 32 bits: saturate rather than wrap. */
      f[j] = Sat32((int64_t)f[j] + f[j - 2] - term);
    }
    f[1] = Sat32((int64_t)f[1] - l * 1024);
  }
}

void TavixRtcIlbcfix_Lsf2Poly(int16_t* a, const int16_t* lsf) {
  int16_t lsp[10];
  int32_t f1[6], f2[6];
  TavixRtcIlbcfix_Lsf2Lsp(lsf, lsp, 10);
  TavixRtcIlbcfix_GetLspPoly(&lsp[0], f1);
  TavixRtcIlbcfix_GetLspPoly(&lsp[1], f2);
  /* Restores the factors 1 + z^-1 and 1 - z^-1 that Poly2Lsp divided out. Going downwards keeps
     f[i - 1] at its old value when it is used. */
  for (int i = 5; i > 0; i--) {
    f1[i] = Sat32((int64_t)f1[i] + f1[i - 1]);
    f2[i] = Sat32((int64_t)f2[i] - f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1; i <= 5; i++) {
    /* Half the sum or difference, taken from Q24 to Q12 with rounding, hence the shift of 13
       rather than 12. */
    a[i] = IlbcSat16(((int64_t)f1[i] + f2[i] + 4096) >> 13);
    a[11 - i] = IlbcSat16(((int64_t)f1[i] - f2[i] + 4096) >> 13);
  }
}

void TavixRtcIlbcfix_Poly2Lsf(int16_t* lsf, const int16_t* a) {
  int16_t lsp[10];
  TavixRtcIlbcfix_Poly2Lsp(a, lsp, TavixRtcIlbcfix_kLspMean);
  TavixRtcIlbcfix_Lsp2Lsf(lsp, lsf, 10);
}

/* coef is the Q14 weight of in1, and in2 gets the rest: 1000 and 2000 with coef 4096 give 1750. */
void TavixRtcIlbcfix_Interpolate(int16_t* out, const int16_t* in1, const int16_t* in2,
                                 int16_t coef, int length) {
  const int32_t other = 16384 - (int32_t)coef;
  for (int i = 0; i < length; i++) {
    out[i] = (int16_t)(((int32_t)in1[i] * coef + (int32_t)in2[i] * other + 8192) >> 14);
  }
}

void TavixRtcIlbcfix_BwExpand(int16_t* out, const int16_t* in, const int16_t* chirp,
                              int length) {
  if (length <= 0) return;
  out[0] = in[0];
  for (int i = 1; i < length; i++) {
    out[i] = (int16_t)(((int32_t)in[i] * chirp[i] + 16384) >> 15);
  }
}

int TavixRtcIlbcfix_LsfCheck(int16_t* lsf, int dim, int count) {
  int changed = 0;
  /* Lowering v[k] can narrow the gap to v[k - 1], which was already checked, so the vectors are
     gone over a second time. */
  for (int pass = 0; pass < 2; pass++) {
    for (int n = 0; n < count; n++) {
      int16_t* v = lsf + n * dim;
      for (int k = 0; k < dim - 1; k++) {
        if ((int32_t)v[k + 1] - v[k] < 319) {
          /* A pair in the wrong order has its upper value rebuilt from the lower one; a pair that
             is merely close is spread both ways, so 1000 and 1200 become 840 and 1360. */
          if (v[k + 1] < v[k]) {
            v[k + 1] = IlbcSat16((int32_t)v[k] + 160);
          } else {
            v[k] = IlbcSat16((int32_t)v[k] - 160);
            v[k + 1] = IlbcSat16((int32_t)v[k + 1] + 160);
          }
          changed = 1;
        }
        if (v[k] < 82) {
          v[k] = 82;
          changed = 1;
        } else if (v[k] > 25723) {
          v[k] = 25723;
          changed = 1;
        }
      }
    }
  }
  return changed;
}
