// Level meter: the energy of loud voiced blocks as an RMS level, and runs of
// silent and of very small samples. Process runs on the capture (or playout)
// thread while readers on other threads read and restart it, so every field
// is atomic.
#pragma once

#include <atomic>
#include <cstdint>

namespace TavixRTC {

class Level {
 public:
  Level() = default;
  // Restarts the sum and the saturation count (not the sample count).
  void Reset();
  void Process(const int16_t* samples, int n, bool voice);
  // Only the sample count grows (a muted block).
  void AddSamples(int n) { sample_count_.fetch_add(n); }
  // 0 for silence up to 127 for full scale; restarts the sum and counts.
  int RMS();
  int saturation_count() const { return saturation_count_.load(); }
  // True when the run of zero (resp. small) samples from the last restart is
  // still unbroken and holds a sample; the run then restarts.
  bool TakeZeroRun();
  bool TakeSmallRun();

 private:
  std::atomic<float> sum_of_squares_{0.f};
  std::atomic<int> saturation_count_{0};
  std::atomic<int> sample_count_{0};
  std::atomic<int> zero_run_{0};
  std::atomic<bool> zero_run_open_{true};
  std::atomic<int> small_run_{0};
  std::atomic<bool> small_run_open_{true};
};

}  // namespace TavixRTC
