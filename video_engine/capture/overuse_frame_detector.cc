/*
 * Judges from the spread of the gaps between captured frames whether the system is overused.
 * FrameCaptured feeds each gap in milliseconds to the statistics; Process, limited to one
 * evaluation per interval, compares their standard deviation with two thresholds and records the
 * times of overuse and of ramp-up. The detector's state is guarded by crit_, and the methods
 * ending in Locked expect it to be held.
 */
#include "video_engine/capture/overuse_frame_detector.h"

#include <algorithm>
#include <cmath>

namespace TavixRTC {

OveruseStatistics::OveruseStatistics() : mean_filter_(0.98f), variance_filter_(0.997f) {}

void OveruseStatistics::AddSample(float sample_ms) {
  sample_sum_ += sample_ms;
  ++sample_count_;
  // Each early sample restarts the mean filter from the plain average so far, so the first gaps
  // weigh equally.
  if (sample_count_ <= kInitialSamples) {
    mean_filter_.Reset(0.98f);
    mean_filter_.Apply(1.0f, InitialMean());
    variance_filter_.Reset(0.997f);
    variance_filter_.Apply(1.0f, InitialVariance());
    return;
  }
  // The exponent grows with the gap and stops at kMaxExponent, which bounds the influence of one
  // long gap.
  const float exp = std::min(sample_ms / kSampleScaleMs, kMaxExponent);
  mean_filter_.Apply(exp, sample_ms);
  const float deviation = sample_ms - mean_filter_.filtered();
  variance_filter_.Apply(exp, deviation * deviation);
}

// The filters keep their old values until the next sample restarts them.
void OveruseStatistics::Reset() {
  sample_sum_ = 0;
  sample_count_ = 0;
}

float OveruseStatistics::InitialMean() const {
  if (sample_count_ == 0) return 0;
  return sample_sum_ / sample_count_;
}

float OveruseStatistics::StdDev() const {
  // The root of a negative variance would be NaN.
  return std::sqrt(std::max(variance_filter_.filtered(), 0.0f));
}

OveruseFrameDetector::OveruseFrameDetector(Clock* clock, float normal_stddev_threshold_ms,
                                           float overuse_stddev_threshold_ms)
    : crit_(CriticalSectionWrapper::CreateCriticalSection()),
      normal_stddev_threshold_ms_(normal_stddev_threshold_ms),
      overuse_stddev_threshold_ms_(overuse_stddev_threshold_ms),
      clock_(clock),
      next_process_time_(clock->TimeInMilliseconds()) {}

OveruseFrameDetector::~OveruseFrameDetector() { delete crit_; }

void OveruseFrameDetector::SetObserver(CpuOveruseObserver* observer) {
  CriticalSectionScoped cs(crit_);
  observer_ = observer;
}

void OveruseFrameDetector::FrameCaptured(int width, int height) {
  CriticalSectionScoped cs(crit_);
  const int num_pixels = width * height;
  // Compares only the pixel count: a turn from 640x480 to 480x640 stays at 307200 and keeps the
  // statistics.
  if (num_pixels != num_pixels_) {
    num_pixels_ = num_pixels;
    capture_stats_.Reset();
    // 0 means no previous frame, so the gap across a size change is not sampled.
    last_capture_time_ = 0;
  }
  const int64_t now = clock_->TimeInMilliseconds();
  if (last_capture_time_ != 0) capture_stats_.AddSample(static_cast<float>(now - last_capture_time_));
  last_capture_time_ = now;
}

int32_t OveruseFrameDetector::TimeUntilNextProcess() {
  CriticalSectionScoped cs(crit_);
  return static_cast<int32_t>(next_process_time_ - clock_->TimeInMilliseconds());
}

int32_t OveruseFrameDetector::Process() {
  CriticalSectionScoped cs(crit_);
  const int64_t now = clock_->TimeInMilliseconds();
  if (now < next_process_time_) return 0;
  next_process_time_ = now + kProcessIntervalMs;
  if (capture_stats_.Count() < kMinFrameSamples) return 0;

  if (IsOverusingLocked()) {
    // A return to normal use that proved premature backs the delay off.
    if (last_rampup_time_ > last_overuse_time_) {
      // The time runs from the latest underuse verdict. A ramp-up that lasted long enough brings
      // the standard delay back.
      if (now - last_rampup_time_ < kStandardRampUpDelayMs)
        current_rampup_delay_ms_ = static_cast<int>(std::min<double>(
            kMaxRampUpDelayMs, current_rampup_delay_ms_ * kRampUpBackoffFactor));
      else
        current_rampup_delay_ms_ = kStandardRampUpDelayMs;
    }
    last_overuse_time_ = now;
    in_quick_rampup_ = false;
    // The next overuse verdict needs a full run of checks again.
    checks_above_threshold_ = 0;
    return 0;
  }
  if (IsUnderusingLocked(now)) {
    last_rampup_time_ = now;
    in_quick_rampup_ = true;
  }
  return 0;
}

// Each call counts as one check, also through IsOverusing, so it is not a plain query.
bool OveruseFrameDetector::IsOverusingLocked() {
  if (capture_stats_.StdDev() >= overuse_stddev_threshold_ms_)
    ++checks_above_threshold_;
  else
    checks_above_threshold_ = 0;
  return checks_above_threshold_ >= kConsecutiveChecksAboveThreshold;
}

// The wait counts from the last ramp-up, with the quick delay after a ramp-up and the backed-off
// one after overuse. A deviation equal to the normal threshold is not underuse.
bool OveruseFrameDetector::IsUnderusingLocked(int64_t time_now) const {
  const int delay = in_quick_rampup_ ? kQuickRampUpDelayMs : current_rampup_delay_ms_;
  if (time_now < last_rampup_time_ + delay) return false;
  return capture_stats_.StdDev() < normal_stddev_threshold_ms_;
}

bool OveruseFrameDetector::IsOverusing() {
  CriticalSectionScoped cs(crit_);
  return IsOverusingLocked();
}

bool OveruseFrameDetector::IsUnderusing(int64_t time_now) {
  CriticalSectionScoped cs(crit_);
  return IsUnderusingLocked(time_now);
}

int OveruseFrameDetector::rampup_delay_ms() {
  CriticalSectionScoped cs(crit_);
  return current_rampup_delay_ms_;
}
int64_t OveruseFrameDetector::last_rampup_time_ms() {
  CriticalSectionScoped cs(crit_);
  return last_rampup_time_;
}
int64_t OveruseFrameDetector::last_overuse_time_ms() {
  CriticalSectionScoped cs(crit_);
  return last_overuse_time_;
}
float OveruseFrameDetector::StdDev() {
  CriticalSectionScoped cs(crit_);
  return capture_stats_.StdDev();
}
// Starts over from 0 when the pixel count changes.
uint64_t OveruseFrameDetector::SampleCount() {
  CriticalSectionScoped cs(crit_);
  return capture_stats_.Count();
}

}  // namespace TavixRTC
