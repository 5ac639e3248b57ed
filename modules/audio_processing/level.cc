#include "modules/audio_processing/level.h"

#include <algorithm>
#include <cmath>

namespace TavixRTC {
namespace {

// A block counts as loud above this energy (about 2^31 / 10).
const float kLoudBlockEnergy = 214748368.0f;
// Samples whose magnitude is below this count as small.
const int kSmallSample = 11;

}  // namespace

void Level::Reset() {
  sum_of_squares_.store(0.f);
  saturation_count_.store(0);
}

void Level::Process(const int16_t* samples, int n, bool voice) {
  if (zero_run_open_.load()) {
    int i = 0;
    while (i < n && samples[i] == 0) ++i;
    zero_run_.fetch_add(i);
    if (i < n) zero_run_open_.store(false);
  }
  if (small_run_open_.load()) {
    int i = 0;
    while (i < n && std::abs(static_cast<int>(samples[i])) < kSmallSample) ++i;
    small_run_.fetch_add(i);
    if (i < n) small_run_open_.store(false);
  }
  if (!voice) return;
  float energy = 0.f;
  for (int i = 0; i < n; ++i) {
    const float x = samples[i];
    energy += x * x;
  }
  if (energy > kLoudBlockEnergy) {
    float old = sum_of_squares_.load();
    while (!sum_of_squares_.compare_exchange_weak(old, old + energy)) {
    }
    sample_count_.fetch_add(n);
  }
}

int Level::RMS() {
  const float sum = sum_of_squares_.exchange(0.f);
  const int count = sample_count_.exchange(0);
  saturation_count_.store(0);
  if (count == 0 || sum == 0.f) return 0;
  // count x 2^30 in floating point: a long run would overflow an int.
  const double full_scale = static_cast<double>(count) * 1073741824.0;
  const double db = 10.0 * std::log10(sum / full_scale) + 127.0;
  return static_cast<int>(std::max(0.0, db) + 0.5);
}

bool Level::TakeZeroRun() {
  const bool result = zero_run_open_.load() && zero_run_.load() > 0;
  zero_run_open_.store(true);
  zero_run_.store(0);
  return result;
}

bool Level::TakeSmallRun() {
  const bool result = small_run_open_.load() && small_run_.load() > 0;
  small_run_open_.store(true);
  small_run_.store(0);
  return result;
}

}  // namespace TavixRTC
