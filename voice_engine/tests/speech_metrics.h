// Comparisons of a played signal with the signal that was sent: the delay
// by cross-correlation, the level difference and the log-spectral distance
// over speech frames (10 ms Hann windows, -90 dBFS floor).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace TavixRTC {
namespace test {

// The lag (in samples, 0..max_lag) at which |out| best matches |ref|,
// correlated over |length| samples of |ref| from |start|.
inline int FindDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t start, size_t length,
                     int max_lag) {
  double best = -1e300;
  int best_lag = 0;
  for (int lag = 0; lag <= max_lag; ++lag) {
    if (start + length + static_cast<size_t>(lag) > out.size() || start + length > ref.size()) break;
    double xy = 0, yy = 0;
    for (size_t i = start; i < start + length; ++i) {
      const double y = out[i + static_cast<size_t>(lag)];
      xy += static_cast<double>(ref[i]) * y;
      yy += y * y;
    }
    const double score = yy > 0 ? xy / std::sqrt(yy) : -1e300;
    if (score > best) {
      best = score;
      best_lag = lag;
    }
  }
  return best_lag;
}

inline double EnergyDb(const int16_t* x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; ++i) e += static_cast<double>(x[i]) * x[i];
  return 10 * std::log10(e / std::max<size_t>(n, 1) / (32768.0 * 32768.0) + 1e-12);
}

struct Comparison {
  double level_db = 0;      // played minus sent, over speech frames
  double distance_db = 0;   // mean log-spectral distance of speech frames
  int speech_frames = 0;
};

// |out| delayed by |delay| samples against |ref|, frames of |frame| samples
// from |start| for |length| samples; a frame is speech when the sent signal
// is above -50 dBFS in it.
inline Comparison Compare(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay, size_t start,
                          size_t length, int frame = 160) {
  Comparison c;
  const int n = frame;
  std::vector<double> window(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n);
  // The DFT's cosines and sines, once.
  const int bins = n / 2 + 1;
  std::vector<double> cosines(static_cast<size_t>(bins * n)), sines(static_cast<size_t>(bins * n));
  for (int k = 0; k < bins; ++k) {
    for (int i = 0; i < n; ++i) {
      cosines[static_cast<size_t>(k * n + i)] = std::cos(2 * M_PI * k * i / n);
      sines[static_cast<size_t>(k * n + i)] = std::sin(2 * M_PI * k * i / n);
    }
  }
  const double floor = std::pow(10.0, -90.0 / 10);
  auto spectrum = [&](const int16_t* x, std::vector<double>* db) {
    db->assign(static_cast<size_t>(bins), 0);
    for (int k = 0; k < bins; ++k) {
      double re = 0, im = 0;
      for (int i = 0; i < n; ++i) {
        const double v = x[i] / 32768.0 * window[static_cast<size_t>(i)];
        re += v * cosines[static_cast<size_t>(k * n + i)];
        im -= v * sines[static_cast<size_t>(k * n + i)];
      }
      const double p = (re * re + im * im) / (n * n / 4.0);
      (*db)[static_cast<size_t>(k)] = 10 * std::log10(std::max(p, floor));
    }
  };
  double distance = 0, sent = 0, played = 0;
  std::vector<double> a, b;
  for (size_t at = start; at + static_cast<size_t>(n) <= start + length; at += static_cast<size_t>(n)) {
    if (at + static_cast<size_t>(n) > ref.size() || at + static_cast<size_t>(delay + n) > out.size()) break;
    const int16_t* x = ref.data() + at;
    const int16_t* y = out.data() + at + static_cast<size_t>(delay);
    if (EnergyDb(x, static_cast<size_t>(n)) < -50) continue;
    spectrum(x, &a);
    spectrum(y, &b);
    double d = 0;
    for (int k = 0; k < bins; ++k) {
      const double diff = a[static_cast<size_t>(k)] - b[static_cast<size_t>(k)];
      d += diff * diff;
    }
    distance += std::sqrt(d / bins);
    for (int i = 0; i < n; ++i) {
      sent += static_cast<double>(x[i]) * x[i];
      played += static_cast<double>(y[i]) * y[i];
    }
    ++c.speech_frames;
  }
  if (c.speech_frames > 0) {
    c.distance_db = distance / c.speech_frames;
    c.level_db = 10 * std::log10((played + 1) / (sent + 1));
  }
  return c;
}

// Compare over windows of |window| samples, each at its own delay (a jitter
// buffer that stretches time moves the delay during a call); the figures
// are weighted by the speech frames of each window.
// |delays| receives each window's delay.
inline Comparison CompareAligned(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, size_t start,
                                 size_t length, size_t window, int max_lag, std::vector<int>* delays = nullptr) {
  Comparison total;
  double distance = 0, level = 0;
  for (size_t at = start; at + window <= start + length; at += window) {
    const int delay = FindDelay(ref, out, at, window, max_lag);
    if (delays != nullptr) delays->push_back(delay);
    const Comparison c = Compare(ref, out, delay, at, window);
    distance += c.distance_db * c.speech_frames;
    level += c.level_db * c.speech_frames;
    total.speech_frames += c.speech_frames;
  }
  if (total.speech_frames > 0) {
    total.distance_db = distance / total.speech_frames;
    total.level_db = level / total.speech_frames;
  }
  return total;
}

}  // namespace test
}  // namespace TavixRTC
