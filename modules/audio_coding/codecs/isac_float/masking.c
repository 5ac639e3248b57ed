/* The lower band's perceptual (masking) model: per 5 ms sub-frame a 12th-
 * order low-half and a 6th-order high-half predictor with the gain that sets
 * how much coding noise the band may carry, and the normalised lattice that
 * whitens each half with them. */
#include <math.h>
#include <string.h>

#include "modules/audio_coding/codecs/isac_float/isac.h"
#include "modules/audio_coding/codecs/isac_float/isac_analysis.h"
#include "modules/audio_coding/codecs/isac_float/isac_tables.h"

/* Derives six sets of predictors and noise-shaping gains per frame for the two half bands, and
   filters a half band with such sets. GetLpcCoefLb slides a 256-sample history by 40 samples per
   sub-frame, smooths its correlation and solves for a predictor, with GetVars steering how strong
   the shaping is. NormLatticeFilterMa later turns each coefficient set into lattice sines and
   cosines and runs the samples through them. Histories, smoothed correlations and the last energy
   live in MaskingState, so InitMasking must come first and frames must follow in order. */
enum { kSub = 6, kSubLength = 40, kWindow = 256, kLoOrd = 12, kHiOrd = 6 };

void TavixRtcIsac_InitMasking(MaskingState* masking) {
  memset(masking, 0, sizeof(*masking));
  /* GetVars divides by this energy on the first frame, so it must not stay at zero. */
  masking->old_energy = 10.0;
  TavixRtcIsac_InitTransform();
}

void TavixRtcIsac_GetVars(const double* inLo, const int16_t* pitchGainsQ12, double* oldEnergy,
                          double* varscale) {
  double e[4];
  for (int i = 0; i < 4; ++i) {
    /* The small offset keeps the ratios and logarithms below finite for silent input. */
    double sum = 0.0001;
    for (int n = 12 + 60 * i; n < 72 + 60 * i; ++n) sum += inLo[n] * inLo[n];
    e[i] = sum;
  }
  /* Mean absolute level change in dB over four steps, the first of them from the previous frame's
     last quarter. */
  const double change = 0.25 * (fabs(10.0 * log10(e[3] / e[2])) + fabs(10.0 * log10(e[2] / e[1])) +
                                fabs(10.0 * log10(e[1] / e[0])) + fabs(10.0 * log10(e[0] / *oldEnergy)));
  /* With a steady level, a mean pitch gain of 0 gives a varscale of exp(-1.4), about 0.25, while
     0.25 already gives about 0.94; large level changes also push it towards 1. */
  double g = 0.0;
  for (int k = 0; k < 4; ++k) g += (double)((float)pitchGainsQ12[k] / 4096.0f);
  g *= 0.25;
  *varscale = exp(-1.4 * exp(-200.0 * g * g * g) / (1.0 + 0.4 * change));
  *oldEnergy = e[3];
}

/* Correlation of the windowed buffer. */
static void WindowedCorr(const double* buffer, double* r, int order) {
  double w[kWindow];
  for (int i = 0; i < kWindow; ++i) w[i] = buffer[i] * TavixRtcIsac_kLpcCorrWindow[i];
  TavixRtcIsac_AutoCorr(r, w, kWindow, order);
}

/* Computes the quadratic form a'Ra, where R is the symmetric Toeplitz matrix built from r: the
   energy left after filtering with a. */
static double ResidualEnergy(const double* a, const double* r, int order) {
  double e = 0.0;
  for (int j = 0; j <= order; ++j) {
    for (int n = 0; n <= order; ++n) e += a[j] * r[j > n ? j - n : n - j] * a[n];
  }
  return e;
}

void TavixRtcIsac_GetLpcCoefLb(const double* inLo, const double* inHi, MaskingState* masking,
                               double s2nr, const int16_t* pitchGainsQ12, double* lo, double* hi) {
  const double S = pow(10.0, 0.05 * s2nr) / 3.46;
  const double H = 0.03981071705534971; /* 10^(-28/20): the hearing threshold */
  double v;
  TavixRtcIsac_GetVars(inLo, pitchGainsQ12, &masking->old_energy, &v);
  const double aa = 0.35 * (0.5 + 0.5 * v);
  /* This frame's first 24 samples replace the end of the low history, and sub-frame k then appends
     samples 24 + 40k to 63 + 40k. The low window thus runs 24 samples ahead of the high one. */
  memcpy(masking->data_lo + kWindow - 24, inLo, 24 * sizeof(double));
  for (int k = 0; k < kSub; ++k) {
    memmove(masking->data_lo, masking->data_lo + kSubLength, (kWindow - kSubLength) * sizeof(double));
    memmove(masking->data_hi, masking->data_hi + kSubLength, (kWindow - kSubLength) * sizeof(double));
    memcpy(masking->data_lo + kWindow - kSubLength, inLo + 24 + kSubLength * k, kSubLength * sizeof(double));
    memcpy(masking->data_hi + kWindow - kSubLength, inHi + kSubLength * k, kSubLength * sizeof(double));
    /* rl holds one lag more than the predictor needs, because r2[12] is formed from rl[13]. */
    double rl[kLoOrd + 2], rh[kHiOrd + 1], r2[kLoOrd + 1];
    WindowedCorr(masking->data_lo, rl, kLoOrd + 1);
    WindowedCorr(masking->data_hi, rh, kHiOrd);
    /* Less noise where the low band's low frequencies are. */
    r2[0] = (1.0 + aa * aa) * rl[0] - 2.0 * aa * rl[1];
    /* This is the correlation after the filter 1 - aa z^-1. Lag 0 stands apart above because
       rl[-1] equals rl[1]. The high half is only scaled, by that filter's power gain at its upper
       edge. */
    for (int n = 1; n <= kLoOrd; ++n) r2[n] = (1.0 + aa * aa) * rl[n] - aa * (rl[n - 1] + rl[n + 1]);
    for (int n = 0; n <= kHiOrd; ++n) rh[n] *= (1.0 + aa) * (1.0 + aa);
    r2[0] += 1e-6;
    rh[0] += 1e-6;
    /* The state is updated before r2 is overwritten. A constant r settles at a state of r / 0.99,
       and 0.0099 / 0.99 + 0.99 = 1 returns r unchanged. */
    for (int n = 0; n <= kLoOrd; ++n) {
      masking->corr_lo[n] = 0.01 * masking->corr_lo[n] + r2[n];
      r2[n] = 0.0099 * masking->corr_lo[n] + 0.99 * r2[n];
    }
    for (int n = 0; n <= kHiOrd; ++n) {
      masking->corr_hi[n] = 0.01 * masking->corr_hi[n] + rh[n];
      rh[n] = 0.0099 * masking->corr_hi[n] + 0.99 * rh[n];
    }
    double a[kLoOrd + 1], refl[kLoOrd], expanded[kLoOrd + 1];
    double* outs[2] = {lo + (kLoOrd + 1) * k, hi + (kHiOrd + 1) * k};
    const double* rs[2] = {r2, rh};
    const int orders[2] = {kLoOrd, kHiOrd};
    const double chirp[2] = {0.9, 0.8};
    for (int b = 0; b < 2; ++b) {
      TavixRtcIsac_LevDurb(a, refl, rs[b], (size_t)orders[b]);
      TavixRtcIsac_BwExpand(expanded, a, chirp[b], (int16_t)(orders[b] + 1));
      const double E = ResidualEnergy(expanded, rs[b], orders[b]);
      /* Slot 0 carries the gain in place of the polynomial's leading 1. H bounds it at S / H when
         the residual energy is zero, and a rounding result below zero counts as zero. */
      outs[b][0] = S / (sqrt(E > 0.0 ? E : 0.0) / v + H);
      for (int n = 1; n <= orders[b]; ++n) outs[b][n] = expanded[n];
    }
  }
}

/* The negated test also catches NaN, which becomes 0. */
static float LimitRcFloat(float k) {
  if (!(k > -0.9999f)) return k != k ? 0.0f : -0.9999f;
  return k > 0.9999f ? 0.9999f : k;
}

void TavixRtcIsac_Dir2Lat(double* a, int order, float* sth, float* cth) {
  if (order <= 0 || order > kIsacMaxLpcOrder) return;
  /* Coefficients kept within +-0.9999: the complements divide below. */
  sth[order - 1] = LimitRcFloat((float)a[order]);
  cth[order - 1] = sqrtf(1.0f - sth[order - 1] * sth[order - 1]);
  /* The step-down runs in single precision: the coefficients are taken to
   * floats once, and every value written back is a float already, so the
   * working copy holds exactly what a[] would. */
  float af[kIsacMaxLpcOrder + 1];
  for (int i = 1; i < order; ++i) af[i] = (float)a[i];
  for (int m = order - 1; m > 0; --m) {
    float next[kIsacMaxLpcOrder + 1];
    const float k = sth[m];
    const float inv = 1.0f - k * k;
    /* Both ends of af are read for each i, hence the separate next. For a = {1, 0.9, 0.5}, k is
       0.5 and next[1] = (0.9 - 0.45) / 0.75 = 0.6. */
    for (int i = 1; i <= m; ++i) next[i] = (af[i] - k * af[m - i + 1]) / inv;
    for (int i = 1; i < m; ++i) af[i] = next[i];
    sth[m - 1] = LimitRcFloat(next[m]);
    cth[m - 1] = sqrtf(1.0f - sth[m - 1] * sth[m - 1]);
  }
  for (int i = 1; i < order - 1; ++i) a[i] = af[i];
}

/* poly[0] is a gain, so the polynomial is copied with a leading 1, which also shields it from
   Dir2Lat's writes. The product of cosines cancels the division by cth in each lattice stage. */
float TavixRtcIsac_LatticeOfPolynomial(const double* poly, int order, float* sth, float* cth) {
  double a[kIsacMaxLpcOrder + 1];
  a[0] = 1.0;
  for (int i = 1; i <= order; ++i) a[i] = poly[i];
  TavixRtcIsac_Dir2Lat(a, order, sth, cth);
  float gain = (float)poly[0];
  for (int i = 0; i < order; ++i) gain *= cth[i];
  return gain;
}

void TavixRtcIsac_NormLatticeFilterMa(int order, float* stateF, float* stateG, const float* in,
                                      const double* coef, double* out) {
  if (order <= 0 || order > kIsacMaxLpcOrder) return;
  for (int u = 0; u < kSub; ++u) {
    float sth[kIsacMaxLpcOrder], cth[kIsacMaxLpcOrder];
    const float gain = TavixRtcIsac_LatticeOfPolynomial(coef + (order + 1) * u, order, sth, cth);
    float f[kIsacMaxLpcOrder + 1][kSubLength], g[kIsacMaxLpcOrder + 1][kSubLength];
    const float* x = in + kSubLength * u;
    for (int n = 0; n < kSubLength; ++n) f[0][n] = g[0][n] = x[n];
    /* Sample 0 takes its delayed values from the previous sub-frame's stateG; later samples find
       theirs in g. Both state arrays need order + 1 entries. */
    for (int i = 1; i <= order; ++i) {
      f[i][0] = (f[i - 1][0] + sth[i - 1] * stateG[i - 1]) / cth[i - 1];
      g[i][0] = cth[i - 1] * stateG[i - 1] + sth[i - 1] * f[i][0];
    }
    for (int k = 0; k < order; ++k) {
      for (int n = 0; n < kSubLength - 1; ++n) {
        f[k + 1][n + 1] = (f[k][n + 1] + sth[k] * g[k][n]) / cth[k];
        g[k + 1][n + 1] = cth[k] * g[k][n] + sth[k] * f[k + 1][n + 1];
      }
    }
    for (int n = 0; n < kSubLength; ++n) out[kSubLength * u + n] = (double)(gain * f[order][n]);
    for (int i = 0; i <= order; ++i) {
      stateF[i] = f[i][kSubLength - 1];
      stateG[i] = g[i][kSubLength - 1];
    }
  }
}
