// A simulated room for the echo controllers' tests: the far talker played
// through a decaying random echo path after a bulk delay, a near talker and a
// quiet pink-noise floor at the microphone, and the measures the tests judge
// the output by (ERLE, log-spectral distance, segmental SNR, alignment).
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

#include "gtest/gtest.h"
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
};

// Mono samples of a shared file looped or cut to |length|; fails the test
// when the file is missing or at another rate.
inline std::vector<int16_t> LoopedSpeech(const std::string& name, int rate, size_t length) {
  Wav wav;
  const std::string path = SpeechFile(name);
  EXPECT_TRUE(!path.empty() && ReadWav(path, &wav)) << name;
  EXPECT_EQ(rate, wav.sample_rate) << name;
  std::vector<int16_t> out(length);
  if (wav.samples.empty()) return out;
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

inline EchoRoom MakeEchoRoom(const RoomSpec& spec) {
  EchoRoom room;
  room.spec = spec;
  const int rate = spec.rate;
  const size_t length = size_t(spec.seconds * rate);
  const std::string suffix = RateSuffix(rate);
  room.far = LoopedSpeech("en_male" + suffix, rate, length);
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
    const std::vector<int16_t> talk = LoopedSpeech("en_female" + suffix, rate, length);
    for (size_t i = from; i < length; ++i) room.near[i] = talk[i - from];
  }
  const std::vector<int16_t> pink = LoopedSpeech("pink_noise" + suffix, rate, length);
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

// ERLE in dB of one stretch: 10 log10(sum d^2 / sum e^2) over the 10 ms frames
// in [from, to) whose echo is within 30 dB of the loudest echo frame (the
// echo, not the far end itself, so that the frames follow the bulk delay).
// -1000 when no frame qualifies.
template <typename D, typename E>
double ErleDb(const EchoRoom& room, const std::vector<D>& d, const std::vector<E>& e, size_t from,
              size_t to) {
  const size_t frame = size_t(room.spec.rate) / 100;
  std::vector<double> echo_frames;
  for (size_t f = 0; (f + 1) * frame <= room.echo.size(); ++f)
    echo_frames.push_back(Power(room.echo, f * frame, (f + 1) * frame));
  const double peak = *std::max_element(echo_frames.begin(), echo_frames.end());
  double sd = 0, se = 0;
  for (size_t f = from / frame; (f + 1) * frame <= std::min(to, e.size()); ++f) {
    if (echo_frames[f] < peak * 1e-3) continue;
    for (size_t i = f * frame; i < (f + 1) * frame; ++i) {
      sd += double(d[i]) * d[i];
      se += double(e[i]) * e[i];
    }
  }
  if (sd == 0) return -1000;
  return 10 * std::log10(sd / std::max(se, 1e-3));
}

// ERLE of each whole second from |first_s| on.
template <typename E>
std::vector<double> ErlePerSecond(const EchoRoom& room, const std::vector<E>& out,
                                  int first_s = 0) {
  std::vector<double> r;
  const size_t rate = size_t(room.spec.rate);
  for (size_t s = size_t(first_s); (s + 1) * rate <= out.size(); ++s)
    r.push_back(ErleDb(room, room.mic, out, s * rate, (s + 1) * rate));
  return r;
}

// Start of the first 10 ms frame whose echo is within 30 dB of the loudest.
inline size_t FirstEchoSample(const EchoRoom& room) {
  const size_t frame = size_t(room.spec.rate) / 100;
  double peak = 0;
  for (size_t at = 0; at + frame <= room.echo.size(); at += frame)
    peak = std::max(peak, Power(room.echo, at, at + frame));
  for (size_t at = 0; at + frame <= room.echo.size(); at += frame)
    if (Power(room.echo, at, at + frame) >= peak * 1e-3) return at;
  return 0;
}

// Mean of the per-second ERLE over seconds [from_s, to_s); -1000 when none.
template <typename E>
inline double MeanErle(const EchoRoom& room, const std::vector<E>& out, int from_s, int to_s) {
  const std::vector<double> per = ErlePerSecond(room, out, from_s);
  double sum = 0;
  int n = 0;
  for (int s = 0; s < to_s - from_s && s < int(per.size()); ++s) {
    sum += per[size_t(s)];
    ++n;
  }
  return n ? sum / n : -1000;
}

// Lag in [0, max_lag] samples at which |out| best matches |ref| (normalised
// cross-correlation over [from, to)).
template <typename A>
int BestLag(const std::vector<double>& ref, const std::vector<A>& out, size_t from, size_t to,
            int max_lag) {
  int best = 0;
  double best_c = -2;
  for (int lag = 0; lag <= max_lag; ++lag) {
    double c = 0, ea = 0, eb = 0;
    for (size_t i = from; i + size_t(lag) < std::min(to, out.size()); ++i) {
      c += ref[i] * double(out[i + size_t(lag)]);
      ea += ref[i] * ref[i];
      eb += double(out[i + size_t(lag)]) * out[i + size_t(lag)];
    }
    const double n = c / std::sqrt(std::max(ea * eb, 1e-9));
    if (n > best_c) {
      best_c = n;
      best = lag;
    }
  }
  return best;
}

// Power spectrum in dBFS of one 10 ms Hann-windowed frame, bins up to 8 kHz.
inline std::vector<double> FrameSpectrumDb(const double* x, int rate) {
  const size_t frame = size_t(rate) / 100;
  size_t n = 1;
  while (n < frame) n <<= 1;
  std::vector<std::complex<double>> buf(n);
  double wsum = 0;
  for (size_t i = 0; i < frame; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (double(i) + 0.5) / double(frame));
    buf[i] = x[i] * w / 32768.0;
    wsum += w;
  }
  Fft(&buf, false);
  const size_t top = n * 8000 / size_t(rate);
  std::vector<double> db(top + 1);
  for (size_t k = 0; k <= top; ++k) {
    const double p = std::norm(buf[k]) / (wsum * wsum);
    db[k] = 10 * std::log10(std::max(p, 1e-9));  // floor -90 dBFS
  }
  return db;
}

struct NearQuality {
  double lsd_db = 0;       // mean over near-active frames of the RMS dB difference
  double seg_snr_db = 0;   // mean over near-active frames, each clamped to [-10, 35]
  int lag = 0;             // samples the output lags the near talker
  int frames = 0;
};

// How well |out| keeps the near talker over [from, to): the output is first
// aligned to the clean near end (0-20 ms), then frames in which the near
// talker is within 30 dB of its loudest frame are compared.
template <typename A>
NearQuality MeasureNear(const EchoRoom& room, const std::vector<A>& out, size_t from, size_t to) {
  NearQuality q;
  const int rate = room.spec.rate;
  const size_t frame = size_t(rate) / 100;
  to = std::min(to, out.size());
  q.lag = BestLag(room.near, out, from, to, rate / 50);
  double peak = 0;
  for (size_t f = from / frame; (f + 1) * frame <= to; ++f)
    peak = std::max(peak, Power(room.near, f * frame, (f + 1) * frame));
  std::vector<double> shifted(frame);
  double lsd = 0, snr = 0;
  for (size_t f = from / frame; (f + 1) * frame + size_t(q.lag) <= to; ++f) {
    const size_t at = f * frame;
    if (Power(room.near, at, at + frame) < peak * 1e-3) continue;
    double sig = 0, err = 0;
    for (size_t i = 0; i < frame; ++i) {
      shifted[i] = double(out[at + i + size_t(q.lag)]);
      sig += room.near[at + i] * room.near[at + i];
      err += (shifted[i] - room.near[at + i]) * (shifted[i] - room.near[at + i]);
    }
    const std::vector<double> a = FrameSpectrumDb(&room.near[at], rate);
    const std::vector<double> b = FrameSpectrumDb(shifted.data(), rate);
    double sum = 0;
    for (size_t k = 0; k < a.size(); ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    lsd += std::sqrt(sum / double(a.size()));
    snr += std::max(-10.0, std::min(35.0, 10 * std::log10(sig / std::max(err, 1e-3))));
    ++q.frames;
  }
  if (q.frames) {
    q.lsd_db = lsd / q.frames;
    q.seg_snr_db = snr / q.frames;
  }
  return q;
}

}  // namespace test
}  // namespace kolvane
