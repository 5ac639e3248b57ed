/*
 * Measures the incoming frame rate from arrival times and decides frame by frame what to drop to
 * reach the target rate. UpdateIncomingframe_rate records an arrival and refreshes the estimate;
 * DropFrame then reads that estimate and advances its counters, so each should run once per
 * incoming frame. The rate queries refresh the estimate too, but record no arrival.
 */
#include "video_engine/processing/video_decimator.h"

#include "video_engine/processing/video_processing.h"

namespace TavixRTC {

VPMVideoDecimator::VPMVideoDecimator(Clock* clock)
    : clock_(clock != nullptr ? clock : Clock::GetRealTimeClock()) {
  Reset();
}

void VPMVideoDecimator::Reset() {
  overshoot_modifier_ = 0;
  drop_count_ = 0;
  keep_count_ = 0;
  target_frame_rate_ = 30;
  incoming_frame_rate_ = 0.0f;
  max_frame_rate_ = 60;
  for (int64_t& t : incoming_frame_times_) t = 0;
  enable_temporal_decimation_ = true;
}

int32_t VPMVideoDecimator::SetMaxFramerate(uint32_t max_frame_rate) {
  if (max_frame_rate == 0) return VideoProcessingModule::kParameterError;
  max_frame_rate_ = max_frame_rate;
  // Lowering the maximum pulls the target down with it; raising it later does not bring the old
  // target back.
  if (target_frame_rate_ > max_frame_rate_) target_frame_rate_ = max_frame_rate_;
  return VideoProcessingModule::kOk;
}

int32_t VPMVideoDecimator::SetTargetframe_rate(uint32_t frame_rate) {
  if (frame_rate == 0) return VideoProcessingModule::kParameterError;
  target_frame_rate_ = frame_rate > max_frame_rate_ ? max_frame_rate_ : frame_rate;
  return VideoProcessingModule::kOk;
}

bool VPMVideoDecimator::DropFrame() {
  if (!enable_temporal_decimation_) return false;
  // No estimate yet, as after the first frame: keep everything.
  if (incoming_frame_rate_ <= 0) return false;
  if (target_frame_rate_ == 0) return true;
  const uint32_t incoming = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  // Past this check the unsigned subtraction below cannot wrap.
  if (incoming <= target_frame_rate_) return false;
  int32_t overshoot = overshoot_modifier_ + static_cast<int32_t>(incoming - target_frame_rate_);
  if (overshoot < 0) {
    overshoot = 0;
    overshoot_modifier_ = 0;
  }
  bool drop = false;
  // Less than half must go: drop one frame, then keep several. With 30 in and 20 wanted, overshoot
  // is 10 and drop_var 3, so every third frame is dropped once the count is running.
  if (overshoot > 0 && 2 * overshoot < static_cast<int32_t>(incoming)) {
    // A drop run left over from the other branch ends with one last drop.
    if (drop_count_ != 0) {
      drop_count_ = 0;
      return true;
    }
    const uint32_t drop_var = incoming / overshoot;
    if (keep_count_ >= drop_var) {
      drop = true;
      // Carries part of the division's remainder into the next interval. With 30 in and 22 wanted,
      // overshoot 8 leaves 6, the modifier becomes -2, and the next interval is 30 / 6 = 5 instead
      // of 3.
      overshoot_modifier_ = -(static_cast<int32_t>(incoming % overshoot) / 3);
      keep_count_ = 1;
    } else {
      ++keep_count_;
    }
  } else {
    keep_count_ = 0;
    // Half or more must go: drop several frames per kept one. With 30 in and 10 wanted, drop_var
    // is 20 / 10 = 2, so two are dropped, then one kept.
    const uint32_t drop_var = overshoot / target_frame_rate_;
    if (drop_count_ < drop_var) {
      drop = true;
      ++drop_count_;
    } else {
      overshoot_modifier_ = overshoot % target_frame_rate_;
      drop_count_ = 0;
    }
  }
  return drop;
}

uint32_t VPMVideoDecimator::Decimatedframe_rate() {
  ProcessIncomingframe_rate(clock_->TimeInMilliseconds());
  const uint32_t incoming = static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
  if (!enable_temporal_decimation_) return incoming;
  return incoming < target_frame_rate_ ? incoming : target_frame_rate_;
}

uint32_t VPMVideoDecimator::Inputframe_rate() {
  ProcessIncomingframe_rate(clock_->TimeInMilliseconds());
  return static_cast<uint32_t>(incoming_frame_rate_ + 0.5f);
}

void VPMVideoDecimator::UpdateIncomingframe_rate() {
  const int64_t now = clock_->TimeInMilliseconds();
  if (incoming_frame_times_[0] != 0) {
    for (int i = kFrameCountHistorySize - 2; i >= 0; --i)
      incoming_frame_times_[i + 1] = incoming_frame_times_[i];
  }
  incoming_frame_times_[0] = now;
  ProcessIncomingframe_rate(now);
}

// Counts the arrivals behind the newest one that lie within the window, and divides by the time
// since the oldest of them. Arrivals at 1000, 1100, 1200 and 1300 ms, with |now| 1300, give 3
// frames over 300 ms, or 10 per second. Stopping at the first old or empty slot relies on
// newest-first order.
void VPMVideoDecimator::ProcessIncomingframe_rate(int64_t now) {
  int num = 0;
  int nr_of_frames = 0;
  for (num = 1; num < kFrameCountHistorySize - 1; ++num) {
    if (incoming_frame_times_[num] <= 0 || now - incoming_frame_times_[num] > kFrameHistoryWindowMs)
      break;
    ++nr_of_frames;
  }
  if (num > 1) {
    const int64_t diff = now - incoming_frame_times_[num - 1];
    // Stands when all counted arrivals share the current millisecond, which would otherwise divide
    // by zero.
    incoming_frame_rate_ = 1.0f;
    if (diff > 0) incoming_frame_rate_ = nr_of_frames * 1000.0f / static_cast<float>(diff);
  } else {
    incoming_frame_rate_ = static_cast<float>(nr_of_frames);
  }
}

}  // namespace TavixRTC
