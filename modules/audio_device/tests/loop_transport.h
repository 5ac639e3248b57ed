// A transport for full-duplex loops (an output heard by an input): it plays a
// chirp every |period| samples, keeps when each playout request and each
// captured block came, and finds each chirp's round trip by cross-correlating
// the capture with it. The round trip runs from handing a sample to the
// device to its delivery in a captured block, each block's samples spread
// over its 10 ms from the call, so an ideal device with no buffering would
// show one block (10 ms) and report it as its recording delay.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "modules/audio_device/tests/fake_transport.h"

namespace kolvane {
namespace test {

class ChirpLoopTransport : public RecordingTransport {
 public:
  static constexpr int kChirpSamples = 640;  // 20 ms at 32 kHz, 300 Hz to 6 kHz

  explicit ChirpLoopTransport(int period) : period_(period), chirp_(kChirpSamples) {
    const double T = kChirpSamples / 32000.0;
    for (int i = 0; i < kChirpSamples; i++) {
      const double t = i / 32000.0;
      const double phase = 2 * M_PI * (300 * t + (6000 - 300) * t * t / (2 * T));
      chirp_[i] = 0.5 * (1 - std::cos(2 * M_PI * i / (kChirpSamples - 1))) * std::sin(phase);
    }
  }

  static double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  int32_t NeedMorePlayData(const uint32_t n, const uint8_t, const uint8_t c, const uint32_t, void* s,
                           uint32_t& out) override {
    const double now = NowMs();
    {
      std::lock_guard<std::mutex> lock(m_);
      handed_.push_back({now, played_});
      int16_t* o = static_cast<int16_t*>(s);
      for (uint32_t i = 0; i < n; i++, played_++) {
        const uint64_t at = played_ % static_cast<uint64_t>(period_);
        const int16_t v = at < kChirpSamples ? static_cast<int16_t>(std::lround(20000 * chirp_[at])) : 0;
        for (uint32_t k = 0; k < c; k++) o[i * c + k] = v;
      }
    }
    out = n;
    return 0;
  }

  int32_t RecordedDataIsAvailable(const void* samples, const uint32_t n, const uint8_t b, const uint8_t c,
                                  const uint32_t rate, const uint32_t total, const int32_t drift,
                                  const uint32_t level, const bool key, uint32_t& newLevel) override {
    const double now = NowMs();
    {
      std::lock_guard<std::mutex> lock(m_);
      delivered_.push_back({now, captured_.size()});
      totals_.push_back(total);
      const int16_t* v = static_cast<const int16_t*>(samples);
      for (uint32_t i = 0; i < n; i++) captured_.push_back(v[i * c]);
    }
    return RecordingTransport::RecordedDataIsAvailable(samples, n, b, c, rate, total, drift, level, key,
                                                       newLevel);
  }

  struct Trip {
    double ms;          // round trip
    uint32_t reported;  // playout + recording delay of the block it arrived in
  };
  // The round trips of chirps |first| .. |last| - 1 that came back within
  // |windowMs| of being handed over.
  std::vector<Trip> Trips(int first, int last, double windowMs = 200) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Trip> trips;
    for (int k = first; k < last; k++) {
      const uint64_t sent = static_cast<uint64_t>(k) * static_cast<uint64_t>(period_);
      if (handed_.empty() || handed_.back().first + 320 <= sent) break;
      const double handedMs = TimeOf(handed_, sent, nullptr);
      size_t from = 0;
      while (from < delivered_.size() && delivered_[from].ms < handedMs) from++;
      if (from >= delivered_.size() || captured_.size() < kChirpSamples) break;
      const size_t start = delivered_[from].first;
      const size_t end = std::min(captured_.size() - kChirpSamples, start + static_cast<size_t>(windowMs * 32));
      double best = 0;
      size_t bestAt = 0;
      for (size_t at = start; at < end; at++) {
        double corr = 0;
        for (int i = 0; i < kChirpSamples; i++) corr += captured_[at + i] * chirp_[i];
        if (corr > best) {
          best = corr;
          bestAt = at;
        }
      }
      // Half the chirp's own energy at full level: a real arrival, not noise.
      if (best < 0.5 * 20000 * ChirpEnergy()) continue;
      size_t block = 0;
      const double deliveredMs = TimeOf(delivered_, bestAt, &block);
      trips.push_back({deliveredMs - handedMs, totals_[block]});
    }
    return trips;
  }

  // Intervals between captured blocks and between playout requests, in ms.
  std::vector<double> CaptureIntervals() { return Intervals(delivered_); }
  std::vector<double> PlayoutIntervals() { return Intervals(handed_); }

 private:
  struct Stamped {
    double ms;       // when the call came
    uint64_t first;  // stream index of the block's first sample
  };
  double ChirpEnergy() const {
    double e = 0;
    for (double v : chirp_) e += v * v;
    return e;
  }
  static double TimeOf(const std::vector<Stamped>& calls, uint64_t index, size_t* which) {
    size_t lo = 0, hi = calls.size();
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      if (calls[mid].first <= index) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    if (which) *which = lo;
    return calls[lo].ms + (static_cast<double>(index) - static_cast<double>(calls[lo].first)) / 32.0;
  }
  std::vector<double> Intervals(const std::vector<Stamped>& calls) {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<double> v;
    for (size_t i = 1; i < calls.size(); i++) v.push_back(calls[i].ms - calls[i - 1].ms);
    return v;
  }

  const int period_;
  std::vector<double> chirp_;
  std::mutex m_;
  uint64_t played_ = 0;
  std::vector<Stamped> handed_, delivered_;
  std::vector<uint32_t> totals_;
  std::vector<double> captured_;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return 0;
  size_t i = static_cast<size_t>(std::ceil(p / 100.0 * v.size()));
  if (i > 0) i--;
  return v[std::min(i, v.size() - 1)];
}

// The pace of calls 10 ms apart: their rate, mean interval, 99th percentile
// of |interval - 10 ms| and the largest interval.
struct Pace {
  double perSecond, meanMs, p99JitterMs, largestMs;
};

inline Pace PaceOf(const std::vector<double>& intervals) {
  Pace p{0, 0, 0, 0};
  if (intervals.empty()) return p;
  double sum = 0;
  std::vector<double> jitter;
  for (double v : intervals) {
    sum += v;
    jitter.push_back(std::fabs(v - 10.0));
    p.largestMs = std::max(p.largestMs, v);
  }
  p.perSecond = 1000.0 * intervals.size() / sum;
  p.meanMs = sum / intervals.size();
  p.p99JitterMs = Percentile(jitter, 99);
  return p;
}

}  // namespace test
}  // namespace kolvane
