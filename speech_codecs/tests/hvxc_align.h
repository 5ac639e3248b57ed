// Alignment of decoded 8 kHz speech to the clean speech for the HVXC quality tests,
// the same for every codec: envelope correlation over 20-sample blocks, then the
// delay within 40 samples of it that gives the smallest active-frame log-spectral
// distance; and that distance over chosen output frames.
#ifndef SPEECH_CODECS_TESTS_HVXC_ALIGN_H_
#define SPEECH_CODECS_TESTS_HVXC_ALIGN_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "speech_codecs/tests/speech_signal.h"

namespace hvxc_test {

constexpr int kAlignFrame = 160;  // 20 ms

struct Aligned {
  int delay = 0;
  double lsd = 0;
};

// Envelope correlation (20-sample blocks, up to 800 samples), then the delay within
// 40 samples of it that gives the smallest active-frame distance.
inline Aligned Align(const std::vector<int16_t>& x, const std::vector<int16_t>& y) {
  auto envelope = [](const std::vector<int16_t>& s) {
    std::vector<double> e(s.size() / 20);
    for (size_t b = 0; b < e.size(); ++b) {
      double sum = 0;
      for (int i = 0; i < 20; ++i) sum += std::fabs((double)s[20 * b + i]);
      e[b] = sum;
    }
    return e;
  };
  const auto ex = envelope(x), ey = envelope(y);
  int coarse = 0;
  double best = -1e300;
  for (int lag = 0; lag <= 40; ++lag) {
    double c = 0, xx = 1e-9, yy = 1e-9;
    for (size_t b = 0; b + lag < ey.size() && b < ex.size(); ++b) {
      c += ex[b] * ey[b + lag];
      xx += ex[b] * ex[b];
      yy += ey[b + lag] * ey[b + lag];
    }
    const double r = c / std::sqrt(xx * yy);
    if (r > best) {
      best = r;
      coarse = 20 * lag;
    }
  }
  Aligned a;
  a.lsd = 1e300;
  for (int d = std::max(0, coarse - 40); d <= coarse + 40; ++d) {
    const double l = speech_test::ActiveLsd(x, y, d, kAlignFrame);
    if (l < a.lsd) {
      a.lsd = l;
      a.delay = d;
    }
  }
  return a;
}

// Distance over the chosen output frames only: output frame f (samples 160 f on)
// against the reference |delay| samples earlier, by the same active-frame distance.
inline double FramesLsd(const std::vector<int16_t>& x, const std::vector<int16_t>& y, int delay,
                 const std::vector<size_t>& frames) {
  std::vector<int16_t> rx, ry;
  for (size_t f : frames) {
    const long at = long(f * kAlignFrame) - delay;
    if (at < 0 || size_t(at) + kAlignFrame > x.size() || (f + 1) * kAlignFrame > y.size()) continue;
    rx.insert(rx.end(), x.begin() + at, x.begin() + at + kAlignFrame);
    ry.insert(ry.end(), y.begin() + long(f * kAlignFrame), y.begin() + long((f + 1) * kAlignFrame));
  }
  return speech_test::ActiveLsd(rx, ry, 0, kAlignFrame);
}

}  // namespace hvxc_test

#endif
