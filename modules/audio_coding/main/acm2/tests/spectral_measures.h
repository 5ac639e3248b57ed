// Log-spectral distance of played speech to its original, for the receive
// side's quality tests: 10 ms Hann frames, powers in dBFS floored at -90.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common_audio/fft/fft4g.h"

namespace TavixRTC {
namespace test {

class FrameSpectrum {
 public:
  explicit FrameSpectrum(int frame_length) : n_(frame_length), window_(frame_length) {
    fft_ = 1;
    while (fft_ < n_) fft_ *= 2;
    buffer_.assign(fft_, 0.0f);
    ip_.assign(2 + fft_, 0);
    w_.assign(fft_ / 2, 0.0f);
    double sum = 0;
    for (int i = 0; i < n_; ++i) {
      window_[i] = float(0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n_));
      sum += window_[i];
    }
    // A full-scale sine reads 0 dBFS in its bin.
    full_scale_ = float(32768.0 * sum / 2);
  }
  int bins() const { return fft_ / 2 + 1; }
  // Power per bin (0 .. fft/2) in dBFS, floored at -90.
  std::vector<double> Db(const int16_t* x) {
    std::fill(buffer_.begin(), buffer_.end(), 0.0f);
    for (int i = 0; i < n_; ++i) buffer_[i] = x[i] * window_[i] / full_scale_;
    TavixRtc_rdft(fft_, 1, buffer_.data(), ip_.data(), w_.data());
    std::vector<double> db(bins());
    auto to_db = [](double p) { return std::max(-90.0, 10 * std::log10(p + 1e-30)); };
    db[0] = to_db(double(buffer_[0]) * buffer_[0]);
    db[fft_ / 2] = to_db(double(buffer_[1]) * buffer_[1]);
    for (int k = 1; k < fft_ / 2; ++k)
      db[k] = to_db(double(buffer_[2 * k]) * buffer_[2 * k] +
                    double(buffer_[2 * k + 1]) * buffer_[2 * k + 1]);
    return db;
  }

 private:
  int n_;
  int fft_;
  std::vector<float> window_;
  std::vector<float> buffer_;
  std::vector<size_t> ip_;
  std::vector<float> w_;
  float full_scale_;
};

// Mean log-spectral distance (dB) over the frames whose reference is above
// -60 dBFS; test[i + delay] is compared with ref[i]. Frames the test signal
// does not reach are left out.
inline double LogSpectralDistance(const std::vector<int16_t>& ref, const std::vector<int16_t>& test,
                                  int delay, int rate_hz) {
  const int n = rate_hz / 100;
  FrameSpectrum spectrum(n);
  double sum = 0;
  int count = 0;
  for (size_t start = 0; start + n <= ref.size() && start + delay + n <= test.size();
       start += n) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += double(ref[start + i]) * ref[start + i];
    if (10 * std::log10(e / n / (32768.0 * 32768.0) + 1e-30) < -60) continue;
    const auto a = spectrum.Db(&ref[start]);
    const auto b = spectrum.Db(&test[start + delay]);
    double d = 0;
    for (size_t k = 0; k < a.size(); ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    sum += std::sqrt(d / a.size());
    ++count;
  }
  return count ? sum / count : 0;
}

}  // namespace test
}  // namespace TavixRTC
