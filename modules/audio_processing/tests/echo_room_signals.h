// The simulated room the echo controllers are tested in: the far talker
// played through a decaying random echo path after a bulk delay, a near
// talker and a quiet pink-noise floor at the microphone. Free of test
// frameworks, so that the fuzz seeds can be cut from the same signals.
//
// Echo path: seeded Gaussian noise times exp(-6.91 t / T60) (60 dB down at
// T60), scaled so that the echo is erl_db below the far end over the whole
// signal, after bulk_delay_ms of silence. Far talker en_male, near talker
// en_female (looped), pink noise looped at -65 dBFS RMS.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

struct RoomSpec {
  int rate = 16000;
  int t60_ms = 200;
  int bulk_delay_ms = 120;
  double seconds = 20;
  double near_from_s = -1;  // the near talker speaks from then on; < 0: never
  double swap_at_s = -1;    // a second echo path from then on; < 0: never
  double far_until_s = -1;  // the far talker is silent from then on; < 0: never
  uint32_t seed = 1;
  double erl_db = 10;
};

inline RoomSpec RoomAt(int rate, double seconds, int t60_ms = 200, int bulk_delay_ms = 120) {
  RoomSpec spec;
  spec.rate = rate;
  spec.seconds = seconds;
  spec.t60_ms = t60_ms;
  spec.bulk_delay_ms = bulk_delay_ms;
  return spec;
}

struct EchoRoom {
  RoomSpec spec;
  std::vector<int16_t> far;   // played by the loudspeaker
  std::vector<double> echo;   // echo alone at the microphone
  std::vector<double> near;   // near talker alone at the microphone
  std::vector<double> noise;  // noise floor alone
  std::vector<int16_t> mic;   // echo + near + noise, rounded and clipped
  int peak[2] = {0, 0};       // bulk delay + IR peak of each path, in samples
  std::string missing;        // speech files that could not be read
};

// Mono samples of a shared file looped or cut to |length|; silence, with the
// file named in |missing|, when it is missing or at another rate.
inline std::vector<int16_t> LoopSpeech(const std::string& name, int rate, size_t length,
                                       std::string* missing) {
  Wav wav;
  const std::string path = SpeechFile(name);
  std::vector<int16_t> out(length);
  if (path.empty() || !ReadWav(path, &wav) || wav.sample_rate != rate || wav.samples.empty()) {
    *missing += (missing->empty() ? "" : ", ") + name;
    return out;
  }
  for (size_t i = 0; i < length; ++i) out[i] = wav.samples[i % wav.samples.size()];
  return out;
}

inline std::string RateSuffix(int rate) { return rate == 48000 ? "_48k.wav" : "_16k.wav"; }

// In-place radix-2 FFT (inverse unscaled); size a power of two.
inline void Fft(std::vector<std::complex<double>>* data, bool inverse) {
  std::vector<std::complex<double>>& a = *data;
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = 2 * M_PI / double(len) * (inverse ? 1 : -1);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// x convolved with h, cut to x's length (overlap-add).
inline std::vector<double> Convolve(const std::vector<int16_t>& x, const std::vector<double>& h) {
  size_t n = 1;
  while (n < 2 * h.size()) n <<= 1;
  const size_t block = n - h.size() + 1;
  std::vector<std::complex<double>> hf(n);
  for (size_t i = 0; i < h.size(); ++i) hf[i] = h[i];
  Fft(&hf, false);
  std::vector<double> out(x.size() + n, 0.0);
  std::vector<std::complex<double>> buf(n);
  for (size_t start = 0; start < x.size(); start += block) {
    std::fill(buf.begin(), buf.end(), 0.0);
    for (size_t i = 0; i < block && start + i < x.size(); ++i) buf[i] = x[start + i];
    Fft(&buf, false);
    for (size_t i = 0; i < n; ++i) buf[i] *= hf[i];
    Fft(&buf, true);
    for (size_t i = 0; i < n; ++i) out[start + i] += buf[i].real() / double(n);
  }
  out.resize(x.size());
  return out;
}

// Unit-energy decaying Gaussian echo path of T60 length (no bulk delay).
inline std::vector<double> RoomImpulseResponse(int rate, int t60_ms, uint32_t seed) {
  std::mt19937 gen(seed);
  const size_t len = size_t(rate) * size_t(t60_ms) / 1000;
  const double t60 = t60_ms / 1000.0;
  std::vector<double> h(len);
  double energy = 0;
  for (size_t i = 0; i < len; ++i) {
    // Box-Muller on the standard engine, so every library gives the same path.
    const double u1 = (double(gen()) + 1.0) / 4294967297.0;
    const double u2 = double(gen()) / 4294967296.0;
    const double g = std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    h[i] = g * std::exp(-6.91 * (double(i) / rate) / t60);
    energy += h[i] * h[i];
  }
  for (double& v : h) v /= std::sqrt(energy);
  return h;
}

inline size_t PeakIndex(const std::vector<double>& h) {
  size_t best = 0;
  for (size_t i = 1; i < h.size(); ++i)
    if (std::fabs(h[i]) > std::fabs(h[best])) best = i;
  return best;
}

inline double Power(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, v.size());
  double p = 0;
  for (size_t i = from; i < to; ++i) p += v[i] * v[i];
  return to > from ? p / double(to - from) : 0;
}

inline EchoRoom MakeEchoRoomSignals(const RoomSpec& spec) {
  EchoRoom room;
  room.spec = spec;
  const int rate = spec.rate;
  const size_t length = size_t(spec.seconds * rate);
  const std::string suffix = RateSuffix(rate);
  room.far = LoopSpeech("en_male" + suffix, rate, length, &room.missing);
  if (spec.far_until_s >= 0) {
    for (size_t i = size_t(spec.far_until_s * rate); i < length; ++i) room.far[i] = 0;
  }
  std::vector<double> far_d(room.far.begin(), room.far.end());
  const double far_power = Power(far_d);
  const size_t bulk = size_t(rate) * size_t(spec.bulk_delay_ms) / 1000;
  const size_t swap = spec.swap_at_s >= 0 ? size_t(spec.swap_at_s * rate) : length;
  room.echo.assign(length, 0.0);
  for (int path = 0; path < (swap < length ? 2 : 1); ++path) {
    std::vector<double> h = RoomImpulseResponse(rate, spec.t60_ms, spec.seed * 7919u + path);
    room.peak[path] = int(bulk + PeakIndex(h));
    h.insert(h.begin(), bulk, 0.0);
    std::vector<double> echo = Convolve(room.far, h);
    const double gain = std::sqrt(std::max(far_power, 1e-9) / std::pow(10.0, spec.erl_db / 10) /
                                  std::max(Power(echo), 1e-9));
    const size_t from = path == 0 ? 0 : swap, to = path == 0 ? swap : length;
    for (size_t i = from; i < to; ++i) room.echo[i] = echo[i] * gain;
  }
  if (room.peak[1] == 0) room.peak[1] = room.peak[0];
  room.near.assign(length, 0.0);
  if (spec.near_from_s >= 0) {
    const size_t from = size_t(spec.near_from_s * rate);
    const std::vector<int16_t> talk = LoopSpeech("en_female" + suffix, rate, length, &room.missing);
    for (size_t i = from; i < length; ++i) room.near[i] = talk[i - from];
  }
  const std::vector<int16_t> pink = LoopSpeech("pink_noise" + suffix, rate, length, &room.missing);
  std::vector<double> pink_d(pink.begin(), pink.end());
  const double target_rms = 32768.0 * std::pow(10.0, -65.0 / 20);
  const double noise_gain = target_rms / std::sqrt(std::max(Power(pink_d), 1e-9));
  room.noise.resize(length);
  room.mic.resize(length);
  for (size_t i = 0; i < length; ++i) {
    room.noise[i] = pink_d[i] * noise_gain;
    const double v = room.echo[i] + room.near[i] + room.noise[i];
    room.mic[i] = int16_t(std::lround(std::max(-32768.0, std::min(32767.0, v))));
  }
  return room;
}

}  // namespace test
}  // namespace kolvane
