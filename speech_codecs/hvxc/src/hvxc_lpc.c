/*
 * Derives predictor coefficients from windowed speech, converts a predictor polynomial to line
 * spectral frequencies and filters a window through it to get the residual. The analysis returns
 * coefficients for 1 - sum without a leading 1, while pc2lsf and IPC_calc_residue256 read a[1..10]
 * as added terms, so the signs must be flipped in between. HvxcLsfTrack and HvxcResidue carry
 * memory between frames and must be initialised once, then used in frame order.
 */
#include "speech_codecs/hvxc/src/hvxc_lpc.h"

#include <math.h>
#include <string.h>

int PHI_lpc_analysis(const float* signal, float* coef, float* first_rc, const float* window,
                     int offset, int size, const float* gamma, int order) {
  if (order < 1 || order > kHvxcLpcMaxOrder || size < 1 || size > kHvxcLpcMaxSize) return -1;
  double w[kHvxcLpcMaxSize];
  for (int i = 0; i < size; ++i) w[i] = (double)window[i] * (double)signal[offset + i];
  double r[kHvxcLpcMaxOrder + 1] = {0.0};
  for (int k = 0; k <= order; ++k) {
    double s = 0.0;
    for (int n = 0; n + k < size; ++n) s += w[n] * w[n + k];
    r[k] = s;
  }
  double c[kHvxcLpcMaxOrder] = {0.0};
  double k0 = 0.0;
  /* With no energy the recursion is skipped, leaving the coefficients and the reflection
     coefficient at 0. */
  if (r[0] > 0.0) {
    double err = r[0];
    double prev[kHvxcLpcMaxOrder];
    for (int i = 0; i < order; ++i) {
      double acc = 0.0;
      for (int j = 0; j < i; ++j) acc += c[j] * r[i - j];
      /* Levinson-Durbin step. With r[0] = 4 and r[1] = 2 the first k is 0.5 and err drops to 4 *
         0.75 = 3. */
      const double k = (r[i + 1] - acc) / err;
      /* An unstable or non-finite stage ends the recursion: the filter so far stays
       * minimum phase and nothing non-finite reaches the quantisers. */
      if (!isfinite(k) || fabs(k) >= 1.0) break;
      /* The update pairs coefficient j with i - 1 - j, so it must read the old values from a copy. */
      memcpy(prev, c, sizeof(double) * (size_t)i);
      for (int j = 0; j < i; ++j) c[j] = prev[j] - prev[i - 1 - j] * k;
      c[i] = k;
      if (i == 0) k0 = k;
      err = err * (1.0 - k * k);
    }
  }
  *first_rc = (float)k0;
  for (int j = 0; j < order; ++j) coef[j] = (float)(c[j] * (double)gamma[j]);
  return 0;
}

int celp_lpc_analysis(const float* signal, float* coef, float* first_rc, const int* offsets,
                      const int* sizes, const float* const* windows, const float* gamma,
                      int order, int count) {
  for (int k = 0; k < count; ++k) {
    /* All analyses share first_rc, so the last one's value remains. On a failure the results of
       earlier analyses stay written. */
    if (PHI_lpc_analysis(signal, coef + k * order, first_rc, windows[k], offsets[k], sizes[k],
                         gamma, order) != 0) {
      return -1;
    }
  }
  return 0;
}

float FNevChebP(const float* c, int n, float x) {
  float b1 = 0.0f, b2 = 0.0f, b0 = 0.0f;
  const float x2 = 2.0f * x;
  for (int k = n - 1; k >= 0; --k) {
    b0 = x2 * b1 - b2 + c[k];
    /* The last step leaves b1 and b2 unshifted for the closing formula. For c = {1, 2} and x =
       0.5, b0 ends at 3 and b2 at 0, giving (3 - 0 + 1) / 2 = 2, which is 1 + 2 * 0.5. */
    if (k > 0) {
      b2 = b1;
      b1 = b0;
    }
  }
  /* Here b1 is b_1 and b2 is b_2 of the recurrence. */
  return (b0 - b2 + c[0]) / 2.0f;
}

int pc2lsf(float* lsf, const float* a, int order) {
  if (order < 2 || order > kHvxcLpcMaxOrder || (order & 1)) return -1;
  const int half = order / 2;
  float f1[kHvxcLpcMaxOrder / 2 + 1], f2[kHvxcLpcMaxOrder / 2 + 1];
  f1[0] = 1.0f;
  f2[0] = 1.0f;
  /* Sum and difference polynomials, whose roots on the unit circle give the frequencies. */
  for (int i = 1; i <= half; ++i) {
    f1[i] = a[i] + a[order + 1 - i];
    f2[i] = a[i] - a[order + 1 - i];
  }
  /* Divides out the fixed roots at z = -1 (sum) and z = 1 (difference), which carry no
     information. */
  for (int i = 1; i <= half; ++i) {
    f1[i] = f1[i] - f1[i - 1];
    f2[i] = f2[i] + f2[i - 1];
  }
  /* The remaining polynomials are symmetric, so on the unit circle each becomes a Chebyshev series
     in x = cos(w). */
  float t[2][kHvxcLpcMaxOrder / 2 + 1];
  t[0][0] = f1[half];
  t[1][0] = f2[half];
  for (int k = 1; k <= half; ++k) {
    t[0][k] = 2.0f * f1[half - k];
    t[1][k] = 2.0f * f2[half - k];
  }
  const int nt = half + 1;
  int found = 0;
  int series = 0;
  /* Searching from x = 1 down to -1 yields the frequencies in ascending order. */
  float xl = 1.0f;
  float yl = FNevChebP(t[series], nt, xl);
  while (found < order) {
    float x = xl, y = yl;
    int bracketed = 0;
    while (xl > -1.0f) {
      /* The step shrinks from about 0.031 at x = 0 to 0.002 near the ends, where a small change in
         x is a large change in angle. */
      x = xl - (0.03141076f - 0.029437002f * xl * xl);
      if (x < -1.0f) x = -1.0f;
      y = FNevChebP(t[series], nt, x);
      if (yl * y <= 0.0f) {
        bracketed = 1;
        break;
      }
      xl = x;
      yl = y;
    }
    if (!bracketed) break;
    /* Bracket [x, xl] with values y, yl: four bisections keep the half with the
     * sign change. */
    float d = xl - x;
    float yu = yl;
    for (int b = 0; b < 4; ++b) {
      d = d / 2.0f;
      const float xm = x + d;
      const float ym = FNevChebP(t[series], nt, xm);
      if (ym * y <= 0.0f) {
        yu = ym;
      } else {
        x = xm;
        y = ym;
      }
    }
    /* Linear interpolation between the bracket's ends: y = -1 and yu = 3 give x + d / 4. Equal
       values would divide by zero, so the upper end is taken. */
    float xr = y != yu ? x + d * y / (y - yu) : x + d;
    if (xr > 1.0f) xr = 1.0f;
    if (xr < -1.0f) xr = -1.0f;
    lsf[found++] = (float)acos((double)xr);
    /* Roots of the two series interlace, so the search goes on from this root in the other series. */
    series ^= 1;
    xl = xr;
    yl = FNevChebP(t[series], nt, xl);
  }
  return found == order ? 1 : 0;
}

void HvxcLsfTrackInit(HvxcLsfTrack* t) {
  for (int k = 0; k < kHvxcLpcOrder; ++k) {
    t->prev[k] = (float)((double)(k + 1) * 3.14159265358979323846 / 11.0);
  }
  t->failures = 0;
}

void HvxcLsfTrackAnalyse(HvxcLsfTrack* t, float* lsf, const float* a) {
  float got[kHvxcLpcOrder];
  /* Seeding with the previous frame fills whatever pc2lsf leaves unwritten: if it finds 7
     frequencies, entries 7..9 keep their old values. */
  memcpy(got, t->prev, sizeof(got));
  if (pc2lsf(got, a, kHvxcLpcOrder) != 1) t->failures++;
  memcpy(lsf, got, sizeof(got));
  memcpy(t->prev, got, sizeof(got));
}

void HvxcResidueInit(HvxcResidue* r) { memset(r, 0, sizeof(*r)); }

void IPC_calc_residue256(HvxcResidue* r, const float* window, const float* a, float* residual) {
  /* History and window are joined so that the first ten outputs can look back past the window's
     start. */
  float x[256 + kHvxcLpcOrder];
  memcpy(x, r->hist, sizeof(r->hist));
  memcpy(x + kHvxcLpcOrder, window, sizeof(float) * 256);
  for (int n = kHvxcLpcOrder; n < 256 + kHvxcLpcOrder; ++n) {
    float e = x[n];
    for (int k = 1; k <= kHvxcLpcOrder; ++k) e += a[k] * x[n - k];
    residual[n - kHvxcLpcOrder] = e;
  }
  /* The next window starts 160 samples on: its history is this one's 150..159, taken
   * from the copy so that residual may alias window. */
  memcpy(r->hist, x + kHvxcLpcOrder + 150, sizeof(r->hist));
}
