// Test helper: a sine generator and a least-squares sine fit, to measure
// gain and distortion of resamplers and filters.
#ifndef COMMON_AUDIO_TESTS_SINE_FIT_H_
#define COMMON_AUDIO_TESTS_SINE_FIT_H_

#include <cmath>
#include <cstdint>
#include <vector>

namespace test {

inline std::vector<int16_t> Sine(int n, double freq, double rate, double amplitude,
                                 double phase = 0.3) {
  std::vector<int16_t> v(n);
  for (int i = 0; i < n; i++)
    v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate + phase)));
  return v;
}

struct Fit {
  double amplitude;  // of the fitted sine
  double snr_db;     // fitted sine power over residual power
  double rms;        // of the whole signal
};

// Fits a sin + b cos + c at the known frequency over y[from, to).
template <typename T>
Fit FitSine(const std::vector<T>& y, size_t from, size_t to, double freq, double rate) {
  // Normal equations of the three-parameter fit.
  double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, n = 0, ys = 0, yc = 0, y1 = 0;
  for (size_t i = from; i < to; i++) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w), v = y[i];
    ss += s * s; cc += c * c; sc += s * c; s1 += s; c1 += c; n += 1;
    ys += v * s; yc += v * c; y1 += v;
  }
  // Solve the 3x3 system by Cramer's rule.
  const double m[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
  const double r[3] = {ys, yc, y1};
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double d = det(m);
  double coef[3];
  for (int k = 0; k < 3; k++) {
    double mk[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) mk[i][j] = j == k ? r[i] : m[i][j];
    coef[k] = det(mk) / d;
  }
  double fit_power = 0, residual = 0, total = 0;
  for (size_t i = from; i < to; i++) {
    const double w = 2 * M_PI * freq * static_cast<double>(i) / rate;
    const double f = coef[0] * std::sin(w) + coef[1] * std::cos(w) + coef[2];
    fit_power += f * f;
    residual += (y[i] - f) * (y[i] - f);
    total += static_cast<double>(y[i]) * y[i];
  }
  Fit out;
  out.amplitude = std::hypot(coef[0], coef[1]);
  out.snr_db = 10 * std::log10(fit_power / std::max(residual, 1e-9));
  out.rms = std::sqrt(total / std::max(1.0, n));
  return out;
}

}  // namespace test

#endif  // COMMON_AUDIO_TESTS_SINE_FIT_H_
