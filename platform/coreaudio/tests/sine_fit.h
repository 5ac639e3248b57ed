// Measures a sine in a signal: the frequency near a guess with the least
// residual of a least-squares fit, its amplitude and the residual's power
// relative to the sine (THD+N).
#pragma once

#include <cmath>
#include <vector>

namespace kolvane {
namespace test {

struct SineMeasure {
  double frequency = 0;
  double amplitude = 0;
  double thdnDb = 0;
};

inline void FitSine(const std::vector<double>& x, double rate, double f, double* amplitude, double* residual) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double s = std::sin(2 * M_PI * f * i / rate), c = std::cos(2 * M_PI * f * i / rate);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  *amplitude = std::hypot(a, b);
  double r = 0;
  for (size_t i = 0; i < x.size(); i++) {
    const double e = x[i] - a * std::sin(2 * M_PI * f * i / rate) - b * std::cos(2 * M_PI * f * i / rate);
    r += e * e;
  }
  *residual = r / x.size();
}

inline SineMeasure MeasureSine(const std::vector<double>& x, double rate, double guess) {
  SineMeasure m;
  double best = 1e300;
  for (double f = guess - 5; f <= guess + 5; f += 0.05) {
    double a, r;
    FitSine(x, rate, f, &a, &r);
    if (r < best) {
      best = r;
      m.frequency = f;
      m.amplitude = a;
    }
  }
  m.thdnDb = 10 * std::log10(best / (m.amplitude * m.amplitude / 2));
  return m;
}

}  // namespace test
}  // namespace kolvane
