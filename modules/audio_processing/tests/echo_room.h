// The simulated room of echo_room_signals.h for the echo controllers' tests,
// and the measures the tests judge the output by (ERLE, log-spectral
// distance, segmental SNR, alignment).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/tests/echo_room_signals.h"

namespace kolvane {
namespace test {

// The room's signals; fails the test when a speech file is missing.
inline EchoRoom MakeEchoRoom(const RoomSpec& spec) {
  EchoRoom room = MakeEchoRoomSignals(spec);
  EXPECT_TRUE(room.missing.empty()) << "missing or at another rate: " << room.missing;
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
