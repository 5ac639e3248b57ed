// Watches the regularity of frame capture: the intervals between captured
// frames become a smoothed mean and variance, and a check every 5 s decides
// from their standard deviation whether the system is overused.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/exp_filter.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

// Declares nothing: the detector keeps its decisions to itself.
class CpuOveruseObserver {
 public:
  // The one virtual member, there so that a derived observer can be destroyed through a pointer to
  // this type.
  virtual ~CpuOveruseObserver() {}
};

// Running mean and variance of the samples, kept next to a plain sum and count. There is no lock
// in here, so the owner has to serialise AddSample, Reset and the read-outs.
class OveruseStatistics {
 public:
  OveruseStatistics();
  void AddSample(float sample_ms);
  void Reset();
  float InitialMean() const;
  float InitialVariance() const { return kInitialVariance; }
  float Mean() const { return mean_filter_.filtered(); }
  float StdDev() const;
  uint64_t Count() const { return sample_count_; }

 private:
  // A variance is in squared milliseconds: 289 is 17 * 17, a standard deviation of 17 ms, which
  // lies between the 12 and 22 ms thresholds that ViECapturer passes to the detector.
  static constexpr float kInitialVariance = 289.0f;
  static constexpr float kSampleScaleMs = 33.0f;
  static constexpr float kMaxExponent = 7.0f;
  static constexpr uint64_t kInitialSamples = 14;

  float sample_sum_ = 0;
  uint64_t sample_count_ = 0;
  ExpFilter mean_filter_;
  ExpFilter variance_filter_;
};

class OveruseFrameDetector : public Module {
 public:
  // Both thresholds are standard deviations in milliseconds and stay fixed for the detector's
  // lifetime, since the members that hold them are const; other limits need another detector.
  OveruseFrameDetector(Clock* clock, float normal_stddev_threshold_ms,
                       float overuse_stddev_threshold_ms);
  ~OveruseFrameDetector() override;

  void SetObserver(CpuOveruseObserver* observer);
  void FrameCaptured(int width, int height);
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  bool IsOverusing();
  bool IsUnderusing(int64_t time_now);

  // Read-outs for tests.
  int rampup_delay_ms();
  int64_t last_rampup_time_ms();
  int64_t last_overuse_time_ms();
  float StdDev();
  uint64_t SampleCount();

 private:
  static constexpr int64_t kProcessIntervalMs = 5000;
  static constexpr uint64_t kMinFrameSamples = 15;
  static constexpr int kConsecutiveChecksAboveThreshold = 2;
  static constexpr int kQuickRampUpDelayMs = 10000;
  static constexpr int kStandardRampUpDelayMs = 30000;
  static constexpr int kMaxRampUpDelayMs = 120000;
  // Doubling takes the standard delay of 30000 ms to 60000 and then to 120000, which is exactly
  // the maximum, so two steps span the range.
  static constexpr double kRampUpBackoffFactor = 2.0;

  bool IsOverusingLocked();
  bool IsUnderusingLocked(int64_t time_now) const;

  CriticalSectionWrapper* crit_;
  const float normal_stddev_threshold_ms_;
  const float overuse_stddev_threshold_ms_;
  CpuOveruseObserver* observer_ = nullptr;
  Clock* clock_;
  int64_t next_process_time_;
  OveruseStatistics capture_stats_;
  int64_t last_capture_time_ = 0;
  int64_t last_overuse_time_ = 0;
  int checks_above_threshold_ = 0;
  int64_t last_rampup_time_ = 0;
  bool in_quick_rampup_ = false;
  int current_rampup_delay_ms_ = kStandardRampUpDelayMs;
  int num_pixels_ = 0;
};

}  // namespace TavixRTC
