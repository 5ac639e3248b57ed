// Signal measurements and the sox runner the effect tests share.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace kolvane {
namespace effects_test {

inline bool WriteMonoWav(const std::string& path, const std::vector<int16_t>& s, int rate) {
  return kolvane::test::WriteWav(path, s, rate);
}

// The shell's exit status is the whole answer, so both output streams are discarded; zero means
// sox was found and ran.
inline bool HaveSox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

// Runs sox on |in| with |effect| ("pitch 300"), reading the 16-bit result.
inline bool SoxEffect(const std::string& dir, const std::vector<int16_t>& in, int rate,
                      const std::string& effect, std::vector<int16_t>* out) {
  // The two file names are fixed, so a second call with the same dir overwrites the first call's
  // files.
  const std::string a = dir + "/sox_in.wav", b = dir + "/sox_out.wav";
  if (!WriteMonoWav(a, in, rate)) return false;
  // The -D switch turns dithering off, which keeps results repeatable. The effect stays unquoted
  // so that the shell splits "pitch 300" into a name and its argument.
  const std::string cmd = "sox -D '" + a + "' -b 16 '" + b + "' " + effect + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return false;
  test::Wav w;
  // A result with more than one channel counts as failure, and out is left untouched on every
  // failing path.
  if (!test::ReadWav(b, &w) || w.channels != 1) return false;
  *out = w.samples;
  return true;
}

// The phase is computed from i rather than accumulated, so rounding does not build up over long
// tones. The amplitude must keep the rounded values within int16_t.
inline std::vector<int16_t> Tone(double hz, int rate, int n, double amplitude) {
  std::vector<int16_t> s(static_cast<size_t>(n));
  for (int i = 0; i < n; i++)
    s[static_cast<size_t>(i)] =
        static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

// Frequency of the strongest component of s[from, from + n) (Hann window,
// direct DFT over a grid refined by a parabola on the log magnitude).
inline double PeakFrequency(const std::vector<int16_t>& s, size_t from, size_t n, int rate,
                            double lo, double hi) {
  // Needs n of at least 2, because the window divides by n - 1, and from + n must not pass the end
  // of s.
  std::vector<double> x(n);
  for (size_t i = 0; i < n; i++)
    x[i] = s[from + i] * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (n - 1)));
  auto power = [&](double hz) {
    double re = 0, im = 0;
    const double w = 2 * M_PI * hz / rate;
    for (size_t i = 0; i < n; i++) {
      re += x[i] * std::cos(w * static_cast<double>(i));
      im -= x[i] * std::sin(w * static_cast<double>(i));
    }
    return re * re + im * im;
  };
  const double step = 0.5;
  // Starting below zero lets the first grid point win even for silence, whose power is 0; the
  // function then returns lo.
  double best = lo, best_p = -1;
  for (double f = lo; f <= hi; f += step) {
    const double p = power(f);
    if (p > best_p) {
      best_p = p;
      best = f;
    }
  }
  // The small constant keeps the logarithm finite when a power is zero.
  const double a = std::log(power(best - step) + 1e-9), b = std::log(best_p + 1e-9),
               c = std::log(power(best + step) + 1e-9);
  const double d = a - 2 * b + c;
  // With logs 1, 3, 2 the curvature d is -3 and the offset is 0.5 * -1 / -3, a sixth of a step.
  return d < 0 ? best + 0.5 * step * (a - c) / d : best;
}

// Median F0 of the voiced 40 ms frames: normalised autocorrelation over
// 60-400 Hz, a frame voiced when its peak reaches 0.7 and its level -40 dBFS.
inline double MedianF0(const std::vector<int16_t>& s, int rate) {
  const int frame = rate / 25;
  const int min_lag = rate / 400, max_lag = rate / 60;
  std::vector<double> f0s;
  for (size_t start = 0; start + static_cast<size_t>(frame + max_lag) <= s.size();
       start += static_cast<size_t>(frame / 2)) {
    double energy = 0;
    for (int i = 0; i < frame; i++) energy += double(s[start + i]) * s[start + i];
    // One percent of full scale is 327.68, so the mean square must reach about 107374.
    if (energy / frame < std::pow(32768.0 * 0.01, 2)) continue;
    double best = 0;
    int best_lag = 0;
    // Holds one lag beyond each end of the search range, so the parabola below has both neighbours
    // even when the peak sits at an end.
    std::vector<double> r(static_cast<size_t>(max_lag + 2), 0.0);
    for (int lag = min_lag - 1; lag <= max_lag + 1; lag++) {
      double xy = 0, yy = 0;
      for (int i = 0; i < frame; i++) {
        xy += double(s[start + i]) * s[start + i + lag];
        yy += double(s[start + i + lag]) * s[start + i + lag];
      }
      r[static_cast<size_t>(lag)] = xy / std::sqrt(energy * yy + 1e-9);
    }
    for (int lag = min_lag; lag <= max_lag; lag++) {
      // The strict comparison keeps the shortest of equal peaks, so an exact tie with a multiple
      // of the period does not halve the result.
      if (r[lag] > best) {
        best = r[lag];
        best_lag = lag;
      }
    }
    // This also guarantees that best_lag was set before r[best_lag - 1] is read.
    if (best < 0.7) continue;
    const double a = r[best_lag - 1], b = r[best_lag], c = r[best_lag + 1];
    const double d = a - 2 * b + c;
    // Whole lags are coarse: at 16000 Hz, lag 80 is 200 Hz and lag 81 is 197.5 Hz, hence the
    // fractional peak.
    const double lag = d < 0 ? best_lag + 0.5 * (a - c) / d : best_lag;
    f0s.push_back(rate / lag);
  }
  if (f0s.empty()) return 0;
  // For an even count this picks the upper middle value: of four frames, the third smallest.
  std::nth_element(f0s.begin(), f0s.begin() + f0s.size() / 2, f0s.end());
  return f0s[f0s.size() / 2];
}

}  // namespace effects_test
}  // namespace kolvane
