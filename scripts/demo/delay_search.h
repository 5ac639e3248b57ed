// The demo's delay search: how far a decoded signal lags behind its input.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kolvane_demo {

// The lag (in samples, 0 to |max_lag|) at which |test| best matches |ref|. It is
// judged over a window of up to one second (|rate| samples) from the loudest
// stretch of |ref| that still leaves room for the largest lag in |test|, so a
// signal whose loudest part is its end, or one only a second long, is searched
// over every lag. 0 when the signals are too short to hold any window.
inline int best_delay(const std::vector<int16_t>& ref, const std::vector<int16_t>& test, int rate,
                      int max_lag) {
  if (max_lag < 0 || rate <= 0) return 0;
  const size_t lags = static_cast<size_t>(max_lag);
  if (test.size() <= lags) return 0;
  // Every window position p must satisfy p + window <= ref.size() and
  // p + window + max_lag <= test.size().
  const size_t limit = std::min(ref.size(), test.size() - lags);
  const size_t window = std::min(static_cast<size_t>(rate), limit);
  if (window == 0) return 0;
  const size_t step = std::max<size_t>(window / 4, 1);
  size_t start = 0;
  double loudest = -1;
  for (size_t pos = 0; pos + window <= limit; pos += step) {
    double energy = 0;
    for (size_t i = pos; i < pos + window; i += 4) energy += static_cast<double>(ref[i]) * ref[i];
    if (energy > loudest) {
      loudest = energy;
      start = pos;
    }
  }
  int best = 0;
  double best_score = -1e300;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double cross = 0, power = 0;
    for (size_t i = 0; i < window; ++i) {
      const double t = test[start + i + lag];
      cross += ref[start + i] * t;
      power += t * t;
    }
    const double score = power > 0 ? cross / std::sqrt(power) : -1e300;
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace kolvane_demo
