// Measures of coded speech for the coding tests: speech loading, delay
// alignment, segmental SNR and level, and a collector of trace lines.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "system_wrappers/interface/trace.h"
#include "tests/support/test_data.h"
#include "tests/support/trace_lines.h"

namespace TavixRTC {
namespace test {

// Mono speech of the shared set at |rate| (16000 or 48000); empty when missing.
inline std::vector<int16_t> LoadSpeech(const std::string& name) {
  kolvane::test::Wav wav;
  const std::string path = kolvane::test::SpeechFile(name);
  if (path.empty() || !kolvane::test::ReadWav(path, &wav) || wav.channels != 1) return {};
  return wav.samples;
}

// The delay (0..max_delay samples) at which |decoded| best matches |ref|.
inline int BestDelay(const std::vector<int16_t>& ref, const std::vector<int16_t>& decoded,
                     int max_delay) {
  int best = 0;
  double best_score = -1e300;
  const size_t n = std::min(ref.size(), decoded.size());
  for (int d = 0; d <= max_delay; ++d) {
    double cross = 0, energy = 1e-9;
    for (size_t i = 0; i + d < n; ++i) {
      cross += double(ref[i]) * decoded[i + d];
      energy += double(decoded[i + d]) * decoded[i + d];
    }
    const double score = cross / std::sqrt(energy);
    if (score > best_score) {
      best_score = score;
      best = d;
    }
  }
  return best;
}

// Mean SNR in dB over segments of |segment| samples whose reference is not
// silent, each clamped to -10..35 dB, after aligning |decoded| by |delay|.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& decoded,
                           int delay, int segment) {
  double sum = 0;
  int count = 0;
  for (size_t start = 0; start + segment + delay <= decoded.size() && start + segment <= ref.size();
       start += segment) {
    double signal = 0, noise = 0;
    for (int i = 0; i < segment; ++i) {
      const double r = ref[start + i];
      const double e = r - decoded[start + i + delay];
      signal += r * r;
      noise += e * e;
    }
    if (signal / segment < 1e4) continue;  // below about -50 dBFS: a pause
    double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
    sum += std::min(35.0, std::max(-10.0, snr));
    ++count;
  }
  return count ? sum / count : -100;
}

inline double LevelDb(const std::vector<int16_t>& x, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double e = 1e-9;
  for (size_t i = from; i < to; ++i) e += double(x[i]) * x[i];
  return 10 * std::log10(e / std::max<size_t>(1, to - from));
}


}  // namespace test
}  // namespace TavixRTC
