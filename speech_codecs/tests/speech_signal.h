// Speech-like test signals and the measures the codec tests judge them by.
#ifndef SPEECH_CODECS_TESTS_SPEECH_SIGNAL_H_
#define SPEECH_CODECS_TESTS_SPEECH_SIGNAL_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace speech_test {

// A fixed-seed generator, so every run sees the same signal.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
  }
  // Uniform in [-1, 1).
  double Uniform() { return (Next() >> 8) * (2.0 / 16777216.0) - 1.0; }

 private:
  uint32_t state_;
};

// Syllables of 240 ms: a voiced vowel (harmonics of a gliding pitch shaped by
// three formants) followed by a fricative noise burst or a short pause.
inline std::vector<int16_t> SpeechLike(int rate, double seconds, uint32_t seed = 1) {
  static const double kFormants[4][3] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240}, {530, 1840, 2480}};
  const int total = static_cast<int>(rate * seconds);
  const int syllable = rate * 240 / 1000;
  const int voiced = rate * 170 / 1000;
  std::vector<int16_t> out(total);
  Lcg noise(seed);
  double phase = 0.0;
  double hp_prev_in = 0.0, hp_prev_out = 0.0;
  for (int n = 0; n < total; n++) {
    const double t = static_cast<double>(n) / rate;
    const int index = n / syllable;
    const int pos = n % syllable;
    const double* f = kFormants[(index + seed) % 4];
    const double f0 = 150.0 + 45.0 * std::sin(2 * M_PI * 0.7 * t) + 15.0 * std::sin(2 * M_PI * 3.1 * t);
    phase += 2 * M_PI * f0 / rate;
    if (phase > 2 * M_PI) phase -= 2 * M_PI;
    double v = 0.0;
    if (pos < voiced) {
      const double env = std::sin(M_PI * pos / voiced);
      const int harmonics = static_cast<int>(std::min(0.45 * rate, 7000.0) / f0);
      for (int k = 1; k <= harmonics; k++) {
        const double fk = k * f0;
        double gain = 0.0;
        for (int j = 0; j < 3; j++) {
          const double bw = 80.0 + 40.0 * j;
          const double d = (fk - f[j]) / bw;
          gain += (j == 0 ? 1.0 : 0.6 / j) / (1.0 + d * d);
        }
        v += gain * std::sin(k * phase) / std::sqrt(static_cast<double>(k));
      }
      v *= 0.22 * env;
    } else if (index % 3 != 2) {
      // Fricative: first-order high-passed noise in a short raised-cosine burst.
      const double u = noise.Uniform();
      const double hp = 0.9 * (hp_prev_out + u - hp_prev_in);
      hp_prev_in = u;
      hp_prev_out = hp;
      const int len = syllable - voiced;
      v = 0.25 * hp * std::sin(M_PI * (pos - voiced) / len);
    }
    out[n] = static_cast<int16_t>(std::lrint(std::clamp(v, -1.0, 1.0) * 16000.0));
  }
  return out;
}

inline std::vector<int16_t> Sine(int rate, double hz, double amplitude, int samples) {
  std::vector<int16_t> out(samples);
  for (int n = 0; n < samples; n++) {
    out[n] = static_cast<int16_t>(std::lrint(amplitude * std::sin(2 * M_PI * hz * n / rate)));
  }
  return out;
}

// The lag (output behind input) in [0, maxLag] with the largest correlation.
inline int BestDelay(const std::vector<int16_t>& in, const std::vector<int16_t>& out, int maxLag) {
  int best = 0;
  double best_corr = -1e300;
  for (int lag = 0; lag <= maxLag; lag++) {
    double c = 0.0;
    for (size_t i = 0; i + lag < out.size() && i < in.size(); i++) {
      c += static_cast<double>(in[i]) * out[i + lag];
    }
    if (c > best_corr) {
      best_corr = c;
      best = lag;
    }
  }
  return best;
}

// Per-frame powers of the reference, of the delayed output and of their
// difference, and the activity threshold: 40 dB below the loudest frame.
struct FramePowers {
  std::vector<double> ref, out, err;
  double threshold = 0.0;
};

inline FramePowers MeasureFrames(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                                 int delay, int frame) {
  FramePowers p;
  for (size_t start = 0; start + frame + delay <= out.size() && start + frame <= ref.size();
       start += frame) {
    double s = 0.0, o = 0.0, e = 0.0;
    for (int i = 0; i < frame; i++) {
      const double x = ref[start + i], y = out[start + i + delay];
      s += x * x;
      o += y * y;
      e += (x - y) * (x - y);
    }
    p.ref.push_back(s);
    p.out.push_back(o);
    p.err.push_back(e);
  }
  p.threshold = p.ref.empty() ? 0.0 : *std::max_element(p.ref.begin(), p.ref.end()) * 1e-4;
  return p;
}

// Mean of f(frame index) over the active frames.
template <typename F>
double MeanOverActive(const FramePowers& p, F f) {
  double sum = 0.0;
  int used = 0;
  for (size_t i = 0; i < p.ref.size(); i++) {
    if (p.ref[i] < p.threshold) continue;
    sum += f(i);
    used++;
  }
  return used ? sum / used : 0.0;
}

// Mean over active frames of the per-frame SNR in dB, each clamped to [-10, 35] dB.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                           int delay, int frame) {
  const FramePowers p = MeasureFrames(ref, out, delay, frame);
  return MeanOverActive(p, [&](size_t i) {
    return std::clamp(10.0 * std::log10(p.ref[i] / std::max(p.err[i], 1e-9)), -10.0, 35.0);
  });
}

// Mean over active frames of |output level - reference level| in dB.
inline double FrameLevelError(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                              int delay, int frame) {
  const FramePowers p = MeasureFrames(ref, out, delay, frame);
  return MeanOverActive(p, [&](size_t i) {
    return std::fabs(10.0 * std::log10(std::max(p.out[i], 1e-9) / p.ref[i]));
  });
}

// Normalised correlation of the reference and the delayed output.
inline double Correlation(const std::vector<int16_t>& ref, const std::vector<int16_t>& out,
                          int delay) {
  double xy = 0.0, xx = 0.0, yy = 0.0;
  for (size_t i = 0; i < ref.size() && i + delay < out.size(); i++) {
    const double x = ref[i], y = out[i + delay];
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xy / std::sqrt(std::max(xx * yy, 1e-30));
}

inline double Rms(const int16_t* x, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; i++) s += static_cast<double>(x[i]) * x[i];
  return n ? std::sqrt(s / n) : 0.0;
}

// Log-spectral distance of one frame over its lowest `bins` DFT bins (Hann
// window, power floored `floor_db` below the louder frame's peak), by a direct
// DFT through tables kept per frame length.
class BandLsd {
 public:
  BandLsd(int frame, int bins, double floor_db)
      : frame_(frame), bins_(bins), floor_(std::pow(10.0, -floor_db / 10)),
        cos_(static_cast<size_t>(frame) * bins), sin_(cos_.size()), window_(frame) {
    for (int n = 0; n < frame; n++) window_[n] = 0.5 - 0.5 * std::cos(2 * M_PI * n / frame);
    for (int k = 0; k < bins; k++) {
      for (int n = 0; n < frame; n++) {
        const double ph = 2 * M_PI * ((static_cast<long>(k) * n) % frame) / frame;
        cos_[static_cast<size_t>(k) * frame + n] = std::cos(ph);
        sin_[static_cast<size_t>(k) * frame + n] = std::sin(ph);
      }
    }
  }

  double operator()(const int16_t* a, const int16_t* b) const {
    std::vector<double> pa(bins_), pb(bins_);
    for (int k = 0; k < bins_; ++k) {
      const double* c = &cos_[static_cast<size_t>(k) * frame_];
      const double* s = &sin_[static_cast<size_t>(k) * frame_];
      double ra = 0, ia = 0, rb = 0, ib = 0;
      for (int n = 0; n < frame_; ++n) {
        const double wa = window_[n] * a[n], wb = window_[n] * b[n];
        ra += wa * c[n];
        ia += wa * s[n];
        rb += wb * c[n];
        ib += wb * s[n];
      }
      pa[k] = ra * ra + ia * ia;
      pb[k] = rb * rb + ib * ib;
    }
    double peak = 1;
    for (int k = 0; k < bins_; ++k) peak = std::max(peak, std::max(pa[k], pb[k]));
    const double floor = peak * floor_;
    double sum = 0;
    for (int k = 0; k < bins_; ++k) {
      const double d = 10 * std::log10(std::max(pa[k], floor) / std::max(pb[k], floor));
      sum += d * d;
    }
    return std::sqrt(sum / bins_);
  }

 private:
  int frame_, bins_;
  double floor_;
  std::vector<double> cos_, sin_, window_;
};

// Log-spectral distance (dB) over 20 ms Hann frames of the reference that
// are active (within 40 dB of the loudest), spectra floored 60 dB below the
// loudest bin of the reference.
inline double ActiveLsd(const std::vector<int16_t>& ref, const std::vector<int16_t>& out, int delay,
                        int frame) {
  const int n = frame;
  std::vector<double> win(n);
  for (int i = 0; i < n; i++) win[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
  std::vector<double> c(n), sn(n);
  for (int i = 0; i < n; i++) {
    c[i] = std::cos(2 * M_PI * i / n);
    sn[i] = std::sin(2 * M_PI * i / n);
  }
  auto spectrum = [&](const int16_t *x) {
    std::vector<double> p(n / 2 + 1);
    for (int k = 0; k <= n / 2; k++) {
      double re = 0, im = 0;
      for (int i = 0; i < n; i++) {
        const int t = (k * i) % n;
        re += win[i] * x[i] * c[t];
        im -= win[i] * x[i] * sn[t];
      }
      p[k] = re * re + im * im;
    }
    return p;
  };
  std::vector<std::vector<double>> R, O;
  std::vector<double> energy;
  for (size_t at = 0; at + n + delay <= out.size() && at + n <= ref.size(); at += n) {
    R.push_back(spectrum(&ref[at]));
    O.push_back(spectrum(&out[at + delay]));
    double e = 0;
    for (int i = 0; i < n; i++) e += double(ref[at + i]) * ref[at + i];
    energy.push_back(e);
  }
  if (R.empty()) return 1e9;
  const double emax = *std::max_element(energy.begin(), energy.end());
  double peak = 0;
  for (const auto &r : R) peak = std::max(peak, *std::max_element(r.begin(), r.end()));
  const double floor = peak * 1e-6;
  double sum = 0;
  int used = 0;
  for (size_t f = 0; f < R.size(); f++) {
    if (energy[f] < emax * 1e-4) continue;
    double d = 0;
    for (int k = 0; k <= n / 2; k++) {
      const double a = 10 * std::log10(std::max(R[f][k], floor));
      const double b = 10 * std::log10(std::max(O[f][k], floor));
      d += (a - b) * (a - b);
    }
    sum += std::sqrt(d / (n / 2 + 1));
    used++;
  }
  return used ? sum / used : 1e9;
}

}  // namespace speech_test

#endif
