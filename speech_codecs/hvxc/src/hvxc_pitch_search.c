/*
 * Finds pitch candidates in a 256-sample window and picks one lag. A prediction residual of up to
 * order 10 is band filtered, its autocorrelation is formed through the FFT, and the local maxima
 * become a list sorted strongest first. The decision step then weighs the top peaks against the
 * previous record, the global lag and the level. The scans rely on that sorting: the first match
 * they meet is the strongest in range.
 */
#include "speech_codecs/hvxc/src/hvxc_pitch_search.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

/* Symmetric about the centre tap, so the centred filter adds no delay. The taps sum to about 1,
   which leaves slow components at their level. */
const float kHvxcLpfPiPer4[kHvxcBandTaps] = {
    0.001991f, 0.0f,      -0.006003f, -0.016366f, -0.020612f, 0.0f,      0.057490f,
    0.141337f, 0.217772f, 0.248785f,  0.217772f,  0.141337f,  0.057490f, 0.0f,
    -0.020612f, -0.016366f, -0.006003f, 0.0f,     0.001991f};
/* The low-pass taps with alternating signs, scaled by about 0.8533: the centre is 0.248785 *
   0.8533, about 0.2123. Changing one table alone would break this mirror relation between the
   bands. */
const float kHvxcHpfPi1Per4[kHvxcBandTaps] = {
    -0.001699f, 0.0f,      0.005123f,  -0.013965f, 0.017588f, 0.0f,      -0.049056f,
    0.120602f,  -0.185824f, 0.212287f, -0.185824f, 0.120602f, -0.049056f, 0.0f,
    0.017588f,  -0.013965f, 0.005123f, 0.0f,       -0.001699f};
/* Tapers the autocorrelation slightly with lag, which widens sharp spectral peaks and steadies the
   recursion in HvxcPitchPeaks. */
const float kHvxcPitchLagWindow[11] = {1.0f,       0.9994438f, 0.9977772f, 0.9950056f,
                                       0.9911382f, 0.9861880f, 0.9801714f, 0.9731081f,
                                       0.9650213f, 0.9559375f, 0.9458861f};

int HvxcBandFilter(const float* x, float* y, int mode) {
  const float* h;
  if (mode == kHvxcBandNone) {
    memcpy(y, x, sizeof(float) * 256);
    return 0;
  }
  if (mode == kHvxcBandLow) {
    h = kHvxcLpfPiPer4;
  } else if (mode == kHvxcBandHigh) {
    h = kHvxcHpfPi1Per4;
  } else {
    return -1;
  }
  /* Samples outside the window count as 0. x and y must be separate buffers, since earlier samples
     of x are still read after the same places in y are written. */
  const int half = kHvxcBandTaps / 2;
  for (int n = 0; n < 256; ++n) {
    float s = 0.0f;
    for (int k = 0; k < kHvxcBandTaps; ++k) {
      const int i = n + k - half;
      if (i >= 0 && i < 256) s += h[k] * x[i];
    }
    y[n] = s;
  }
  return 0;
}

void sort2(float* values, int first, int last, float* lags) {
  /* Recursion on the smaller side and a loop on the larger keeps the depth below
   * log2 of the count whatever the data. */
  while (first < last) {
    HvxcSwapPair(values, lags, first, (first + last) / 2);
    int split = first;
    for (int i = first + 1; i <= last; ++i) {
      /* Larger values collect on the left, so the order is descending, and each lag moves with its
         value. */
      if (values[i] > values[first]) HvxcSwapPair(values, lags, ++split, i);
    }
    HvxcSwapPair(values, lags, first, split);
    if (split - first < last - split) {
      sort2(values, first, split - 1, lags);
      first = split + 1;
    } else {
      sort2(values, split + 1, last, lags);
      last = split - 1;
    }
  }
}

/* True when a is within 11 % of itself from 2, 3, 1/2 or 1/3 times b. The order of the arguments
   matters: (56, 100) is ambiguous as |56 - 50| < 6.16, but (100, 56) is not as |100 - 112| > 11.
   Equal lags, or a lag of 0 on either side, give false. */
int Ambiguous(float a, float b) {
  const double da = a, db = b, tol = 0.11 * da;
  return fabs(da - 2.0 * db) < tol || fabs(da - db / 2.0) < tol || fabs(da - 3.0 * db) < tol ||
         fabs(da - db / 3.0) < tol;
}

/* Looks for the strongest peak within 10 % of p. On a miss it returns 0 and leaves lag and record
   as they were. */
int ScanPeakPos(float* lag, int npeaks, const float* peak_lags, const float* peak_values,
                const float* r, float* record, float p) {
  for (int i = 0; i < npeaks; ++i) {
    const float l = peak_lags[i];
    if (l > 0.9f * p && l < 1.1f * p) {
      *lag = l;
      record[0] = l;
      record[1] = peak_values[i] != 0.0f ? peak_values[0] / peak_values[i] : 0.0f;
      record[2] = r[0] != 0.0f ? peak_values[0] / r[0] : 0.0f;
      return 1;
    }
  }
  return 0;
}

int p_scan(int npeaks, const float* peak_lags, const float* r, float p) {
  if (r[0] == 0.0f) return 0;
  int match = 0;
  for (int i = 0; i < npeaks; ++i) {
    const float l = peak_lags[i];
    if (l > 0.81f * p && l < 1.2f * p) {
      match = (int)l;
      break;
    }
  }
  /* For p = 50 the range is 40.5 to 60. Without a match, or with one below a tenth of r[0], p
     itself is returned, cut to a whole number. */
  if (match == 0 || r[match] / r[0] < 0.1f) return (int)p;
  return match;
}

void shift_ngbPrm(int n, float (*records)[kHvxcNgbFields]) {
  /* Oldest first, so each record is copied before it is overwritten. The last slot keeps its old
     content until the caller fills it. */
  for (int i = 0; i + 1 < n; ++i) memcpy(records[i], records[i + 1], sizeof(records[i]));
}

int HvxcPitchPeaks(const float* window, const float* coef, int mode, float* r,
                   float* peak_lags, float* peak_values, unsigned* stops) {
  if (mode != kHvxcBandLow && mode != kHvxcBandHigh && mode != kHvxcBandNone) return -1;
  float energy = 0.0f;
  for (int n = 0; n < 256; ++n) energy += window[n] * window[n];
  float e[256];
  /* 4096 over 256 samples is a mean square of 16. Below that the residual is set to zero, so r is
     zero too and no peak is found. */
  if (energy < 4096.0f) {
    memset(e, 0, sizeof(e));
  } else {
    /* a starts as a filter that passes its input through, so if the recursion stops early or does
       not run, the residual uses the orders reached so far. */
    float w[256], ac[11], a[11] = {1.0f};
    for (int n = 0; n < 256; ++n) w[n] = coef[n] * window[n];
    for (int k = 0; k <= 10; ++k) {
      float s = 0.0f;
      for (int n = 0; n + k < 256; ++n) s += w[n] * w[n + k];
      ac[k] = s * kHvxcPitchLagWindow[k];
    }
    if (ac[0] > 0.0f) {
      float err = ac[0];
      float prev[11];
      for (int i = 1; i <= 10; ++i) {
        float acc = ac[i];
        for (int j = 1; j < i; ++j) acc += a[j] * ac[i - j];
        const float k = -acc / err;
        /* A reflection coefficient that is not finite or has magnitude 1 or more ends the
           recursion; this order is dropped and the lower one kept. */
        if (!isfinite(k) || fabsf(k) >= 1.0f) {
          if (stops) (*stops)++;
          break;
        }
        /* The update of a[j] needs a[i - j] from the previous order, so it reads from a copy. */
        memcpy(prev, a, sizeof(prev));
        for (int j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
        a[i] = k;
        err = err * (1.0f - k * k);
        /* Unlike the stop above, this one keeps order i. Order 10 ends the loop anyway and is not
           counted as a stop. */
        if (i < 10 && err < 1e-6f * ac[0]) {
          if (stops) (*stops)++;
          break;
        }
      }
    }
    for (int n = 0; n < 256; ++n) {
      float s = window[n];
      for (int k = 1; k <= 10 && k <= n; ++k) s += a[k] * window[n - k];
      e[n] = s;
    }
  }
  float fe[256];
  HvxcBandFilter(e, fe, mode);
  float re[512], im[512];
  /* Padding with 256 zeros keeps the circular autocorrelation from wrapping: the longest real lag,
     255, fits in 512 points. */
  for (int n = 0; n < 512; ++n) {
    re[n] = n < 256 ? fe[n] : 0.0f;
    im[n] = 0.0f;
  }
  IPC_fft(re, im, 9);
  /* The inverse transform of the power spectrum is the autocorrelation; r[0] is the energy term
     that peaks are normalised by. */
  for (int n = 0; n < 512; ++n) {
    re[n] = re[n] * re[n] + im[n] * im[n];
    im[n] = 0.0f;
  }
  IPC_ifft(re, im, 9);
  memcpy(r, re, sizeof(re));
  int np = 0;
  for (int l = kHvxcPeakLagMin; l <= kHvxcPeakLagMax && np < kHvxcMaxPeaks; ++l) {
    /* A flat top gives no peak. Requiring a positive value lets the decision step divide by a
       peak. */
    if (r[l] > r[l - 1] && r[l] > 0.0f && r[l] > r[l + 1]) {
      peak_values[np] = r[l];
      peak_lags[np] = (float)l;
      np++;
    }
  }
  sort2(peak_values, 0, np - 1, peak_lags);
  return np;
}

static float NormAt(const HvxcPitchResult* res, float lag) {
  const int l = (int)lag;
  if (res->r[0] == 0.0f || l < 0 || l >= 512) return 0.0f;
  return res->r[l] / res->r[0];
}

static float Dist(float a, float b) { return fabsf(a - b); }

/* Presets cur[0..3] from the strongest peak, then walks the cases from strong to weak evidence;
   the first that fits sets lag, ratio and norm, which go to res. Only a successful ScanPeakPos
   changes cur after the preset. */
void HvxcPitchDecide(HvxcPitchResult* res, float* cur, const float* prev, float level, float g,
                     float g_prev) {
  const int n = res->npeaks;
  const float* lags = res->lags;
  const float* vals = res->values;
  const float r0 = res->r[0];
  float lag0, c;
  if (r0 != 0.0f) {
    lag0 = n > 0 ? lags[0] : 0.0f;
    c = n > 0 ? vals[0] / r0 : 0.0f;
  } else {
    lag0 = (float)(int)g;
    c = 0.0f;
  }
  const int two = n >= 2;
  const float ratio0 = two ? vals[0] / vals[1] : 2.0f;
  const float lag1 = two ? lags[1] : 0.0f;
  cur[0] = lag0;
  cur[1] = ratio0;
  cur[2] = c;
  cur[3] = c;
  const float best_norm = r0 != 0.0f && n > 0 ? vals[0] / r0 : 0.0f;
  /* Two comparable top peaks, one lag about twice the other, may be a pitch and its multiple: 80
     and 42 qualify, as |80 - 84| < 5. */
  const int amb = two && level > 1000.0f && ratio0 < 1.9375f &&
                  (fabsf(lag0 - 2.0f * lag1) < 5.0f || fabsf(2.0f * lag0 - lag1) < 5.0f);
  float lag = lag0, ratio = ratio0, norm = c;
  const float p_lag = prev[0];

  if ((!amb && lag0 > 0.4f * g && lag0 < 101.0f && level > 2000.0f && c > 0.39f) || c > 0.65f) {
    norm = NormAt(res, lag0);
  } else if (p_lag == 0.0f) {
    if (c > 0.25f) {
      norm = NormAt(res, lag0);
    } else if (g != 0.0f && ScanPeakPos(&lag, n, lags, vals, res->r, cur, g)) {
      ratio = cur[1];
      norm = cur[2];
    }
  } else if (level > 1000.0f && c > 0.3f) {
    norm = best_norm;
    if (Ambiguous(lag0, g) || amb) {
      float t;
      if (g != 0.0f) {
        t = Ambiguous(p_lag, g) ? g : p_lag;
      } else {
        t = g_prev != 0.0f ? g_prev : p_lag;
      }
      /* Takes the first peak nearer to t than lag0, which is the strongest such peak and not
         always the nearest. Peaks at 0.25 of r0 or below end the search. */
      for (int i = 1; i < n && r0 != 0.0f && vals[i] / r0 > 0.25f; ++i) {
        if (Dist(lags[i], t) < Dist(lag0, t)) {
          lag = lags[i];
          ratio = vals[i] / vals[0];
          break;
        }
      }
    }
  } else if (level > 4000.0f && c < 0.39f) {
    norm = NormAt(res, lag0);
  } else if (c <= 0.1f) {
    /* After a frame that was weak too, only a peak near the global lag can replace lag0. Otherwise
       the previous lag is followed, and finding no peak near it ends in lag 0 and norm 0. */
    if (prev[2] <= 0.3f) {
      if (g != 0.0f && ScanPeakPos(&lag, n, lags, vals, res->r, cur, g)) {
        ratio = cur[1];
        norm = cur[2];
      }
    } else {
      lag = 0.0f;
      int found = -1;
      for (int i = 0; i < n; ++i) {
        const float q = lags[i] / p_lag;
        if (q > 0.75f && q < 1.3f) {
          found = i;
          break;
        }
      }
      if (found >= 0) {
        lag = lags[found];
        ratio = found == 0 ? ratio0 : vals[found] / vals[0];
        /* A poor match near the previous lag gives way to a peak within 20 % of g, the strongest
           tried first. */
        if (g != 0.0f && NormAt(res, lag) < 0.3f) {
          const float q0 = lag0 / g;
          if (q0 > 0.8f && q0 < 1.2f) {
            lag = lag0;
            ratio = ratio0;
          } else {
            for (int i = 1; i < n; ++i) {
              const float q = lags[i] / g;
              if (q > 0.8f && q < 1.2f) {
                lag = lags[i];
                ratio = vals[i] / vals[0];
                break;
              }
            }
          }
        }
      }
      norm = lag == 0.0f ? 0.0f : c;
    }
  } else {
    /* With amb set, this case means a level above 1000 and up to 4000, and c above 0.1 and up to
       0.3. The second peak wins when it is at least as near to the reference, so a tie goes to
       lag1. */
    if (amb) {
      int take1 = 0;
      if (g == 0.0f) {
        if (ratio0 < 1.1f) take1 = !(Dist(lag0, p_lag) < Dist(lag1, p_lag));
      } else {
        const float ref = !Ambiguous(p_lag, g) && !Ambiguous(p_lag, lag0) ? p_lag : g;
        take1 = !(Dist(lag0, ref) < Dist(lag1, ref));
      }
      if (take1) {
        lag = lag1;
        ratio = vals[1] / vals[0];
      }
    }
    norm = best_norm;
  }
  /* With almost no residual energy the quotient means little, so the frame is reported as having
     no correlation. */
  if (r0 < 1e-5f) norm = 0.0f;
  res->lag = lag;
  res->ratio = ratio;
  res->norm = norm;
  res->best = n > 0 ? vals[0] : 0.0f;
}

int GetPitchNFD(const float* window, const float* coef, int mode, float* cur, const float* prev,
                HvxcPitchResult* res, float level, float g, float g_prev, unsigned* stops) {
  const int n = HvxcPitchPeaks(window, coef, mode, res->r, res->lags, res->values, stops);
  /* An invalid mode is rejected before anything is written, so cur and res keep their contents. */
  if (n < 0) return -1;
  res->npeaks = n;
  HvxcPitchDecide(res, cur, prev, level, g, g_prev);
  return 0;
}
