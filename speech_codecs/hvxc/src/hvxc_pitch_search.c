#include "speech_codecs/hvxc/src/hvxc_pitch_search.h"

#include <math.h>
#include <string.h>

#include "speech_codecs/hvxc/src/hvxc_common.h"

const float kHvxcLpfPiPer4[kHvxcBandTaps] = {
    0.001991f, 0.0f,      -0.006003f, -0.016366f, -0.020612f, 0.0f,      0.057490f,
    0.141337f, 0.217772f, 0.248785f,  0.217772f,  0.141337f,  0.057490f, 0.0f,
    -0.020612f, -0.016366f, -0.006003f, 0.0f,     0.001991f};
const float kHvxcHpfPi1Per4[kHvxcBandTaps] = {
    -0.001699f, 0.0f,      0.005123f,  -0.013965f, 0.017588f, 0.0f,      -0.049056f,
    0.120602f,  -0.185824f, 0.212287f, -0.185824f, 0.120602f, -0.049056f, 0.0f,
    0.017588f,  -0.013965f, 0.005123f, 0.0f,       -0.001699f};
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

int Ambiguous(float a, float b) {
  const double da = a, db = b, tol = 0.11 * da;
  return fabs(da - 2.0 * db) < tol || fabs(da - db / 2.0) < tol || fabs(da - 3.0 * db) < tol ||
         fabs(da - db / 3.0) < tol;
}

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
  if (match == 0 || r[match] / r[0] < 0.1f) return (int)p;
  return match;
}

void shift_ngbPrm(int n, float (*records)[kHvxcNgbFields]) {
  for (int i = 0; i + 1 < n; ++i) memcpy(records[i], records[i + 1], sizeof(records[i]));
}
