// Per-frame measures of decoded speech against a reference frame: the
// log-spectral distance (Hann window, power floored at -90 dBFS, RMS over
// the bins of the dB difference) and the normalised correlation.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace frame_distance {

inline double Lsd(const int16_t* a, const int16_t* b, int n) {
  double sum = 0;
  const double ref = std::pow(32768.0 * n / 4, 2);
  for (int k = 0; k <= n / 2; k++) {
    double ra = 0, ia = 0, rb = 0, ib = 0;
    for (int i = 0; i < n; i++) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n);
      const double ph = 2 * M_PI * ((static_cast<long>(k) * i) % n) / n;
      const double c = std::cos(ph), s = std::sin(ph);
      ra += w * a[i] * c;
      ia -= w * a[i] * s;
      rb += w * b[i] * c;
      ib -= w * b[i] * s;
    }
    const double da = std::max(-90.0, 10 * std::log10((ra * ra + ia * ia) / ref + 1e-30));
    const double db = std::max(-90.0, 10 * std::log10((rb * rb + ib * ib) / ref + 1e-30));
    sum += (da - db) * (da - db);
  }
  return std::sqrt(sum / (n / 2 + 1));
}

inline double Correlation(const int16_t* a, const int16_t* b, int n) {
  double ab = 0, aa = 1e-9, bb = 1e-9;
  for (int i = 0; i < n; i++) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

}  // namespace frame_distance
