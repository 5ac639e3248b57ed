/*
 * Turns frame arrivals into a jitter estimate in milliseconds. The delay calculator tells how much
 * later or earlier a frame came than its RTP timestamp implies, which is the form of delay
 * UpdateEstimate takes together with the frame size. UpdateEstimate splits that delay into a part
 * explained by the change in size, tracked by a Kalman filter, and leftover noise.
 * GetJitterEstimate combines both with the spread of frame sizes, and adds the filtered round-trip
 * time once enough frames were nacked. Nothing here takes a lock, so callers must serialise
 * access.
 */
#include "modules/video_coding/jitter_estimator.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// The shift is done unsigned because shifting a signed id could overflow; ids 1 and 2 give 65538.
int VcmReceiverId(int32_t vcm_id, int32_t receiver_id) { return static_cast<int>(static_cast<uint32_t>(vcm_id) << 16) + receiver_id; }
}  // namespace

// --- Frame delay ---

VCMInterFrameDelay::VCMInterFrameDelay(int64_t now_ms) { Reset(now_ms); }

void VCMInterFrameDelay::Reset(int64_t now_ms) {
  zero_wall_clock_ = now_ms;
  wrap_arounds_ = 0;
  prev_wall_clock_ = 0;
  prev_timestamp_ = 0;
  d_time_stamp_diff_ = 0;
}

// The delay is the arrival gap minus the timestamp gap, both against the last accepted frame. From
// timestamp 4294967000 to 2704 is 3000 ticks over the wrap, or 33 ms at 90 kHz; if the frames
// arrived 40 ms apart, the delay is 7. A negative delay means the frame came sooner than its
// timestamp implies.
bool VCMInterFrameDelay::CalculateDelay(uint32_t time_stamp, int64_t* delay, int64_t now_ms) {
  // Zero marks that no frame was accepted since Reset, so the first one only becomes the
  // reference.
  if (prev_wall_clock_ == 0) {
    prev_wall_clock_ = now_ms;
    prev_timestamp_ = time_stamp;
    *delay = 0;
    return true;
  }
  const int32_t prev_wrap_arounds = wrap_arounds_;
  CheckForWrapArounds(time_stamp);
  const int32_t wraps_since_prev = wrap_arounds_ - prev_wrap_arounds;
  // A lower timestamp without a wrap, or a step back over the wrap, means an older frame. Storing
  // it would measure the next frame against the wrong reference.
  if ((wraps_since_prev == 0 && time_stamp < prev_timestamp_) || wraps_since_prev < 0) {
    // Out of order: nothing is stored. The wrap count goes back as well.
    wrap_arounds_ = prev_wrap_arounds;
    *delay = 0;
    return false;
  }
  // Working in double keeps the wrap term from overflowing 32 bits, and the 0.5 makes the cast
  // round to the nearest millisecond.
  d_time_stamp_diff_ = static_cast<int64_t>(
      (static_cast<double>(time_stamp) + wraps_since_prev * 4294967296.0 -
       static_cast<double>(prev_timestamp_)) / 90.0 + 0.5);
  *delay = (now_ms - prev_wall_clock_) - d_time_stamp_diff_;
  prev_timestamp_ = time_stamp;
  prev_wall_clock_ = now_ms;
  return true;
}

uint32_t VCMInterFrameDelay::CurrentTimeStampDiffMs() const {
  if (d_time_stamp_diff_ < 0) return 0;
  return static_cast<uint32_t>(d_time_stamp_diff_);
}

// Compares the timestamps as plain numbers and by signed 32-bit distance; where the two disagree,
// the wrap lies between them. From 4294967000 to 2704 the number falls but the distance is +3000,
// so the count goes up; the reverse step lowers it.
bool VCMInterFrameDelay::CheckForWrapArounds(uint32_t time_stamp) {
  if (time_stamp < prev_timestamp_) {
    if (static_cast<int32_t>(time_stamp - prev_timestamp_) > 0) {
      ++wrap_arounds_;
      return true;
    }
  } else if (static_cast<int32_t>(prev_timestamp_ - time_stamp) > 0) {
    --wrap_arounds_;
    return true;
  }
  return false;
}

// --- Round-trip time ---

VCMRttFilter::VCMRttFilter(int32_t vcm_id, int32_t receiver_id)
    : vcm_id_(vcm_id), receiver_id_(receiver_id) {
  Reset();
}

// The ids are not copied, so the target keeps tracing under its own.
VCMRttFilter& VCMRttFilter::operator=(const VCMRttFilter& rhs) {
  if (this != &rhs) {
    got_non_zero_update_ = rhs.got_non_zero_update_;
    avg_rtt_ = rhs.avg_rtt_;
    var_rtt_ = rhs.var_rtt_;
    max_rtt_ = rhs.max_rtt_;
    filt_fact_count_ = rhs.filt_fact_count_;
    jump_count_ = rhs.jump_count_;
    drift_count_ = rhs.drift_count_;
    memcpy(jump_buf_, rhs.jump_buf_, sizeof(jump_buf_));
    memcpy(drift_buf_, rhs.drift_buf_, sizeof(drift_buf_));
  }
  return *this;
}

void VCMRttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  memset(jump_buf_, 0, sizeof(jump_buf_));
  memset(drift_buf_, 0, sizeof(drift_buf_));
}

// Smooths the samples, then lets the detectors replace the average when the level has shifted.
// Zeros are dropped until a first non-zero sample arrives; after that a zero counts like any other
// sample.
void VCMRttFilter::Update(uint32_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  if (rtt_ms > 3000) rtt_ms = 3000;
  // The old average weighs (n-1)/n: the first sample replaces it outright, the second counts half,
  // and at the cap a sample counts 1/35. Samples 100 and 120 give an average of 110 and a variance
  // of 50.
  double filt_factor = 0;
  if (filt_fact_count_ > 1) filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  ++filt_fact_count_;
  if (filt_fact_count_ > 35) filt_fact_count_ = 35;
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ +
             (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  // The peak is not rolled back with the average below, so RttMs shows a spike even while the jump
  // is unconfirmed.
  if (rtt_ms > max_rtt_) max_rtt_ = rtt_ms;
  // The order matters: an unconfirmed jump skips drift detection and leaves its count as it was.
  if (!JumpDetection(rtt_ms) || !DriftDetection(rtt_ms)) {
    // A sample that is part of a jump not yet confirmed is not used.
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, VcmReceiverId(vcm_id_, receiver_id_),
             "RttFilter Update: sample=%u avgRtt=%f varRtt=%f maxRtt=%u", rtt_ms, avg_rtt_,
             var_rtt_, max_rtt_);
}

// Collects samples more than 2.5 standard deviations from the average. Five in a row on the same
// side confirm a jump and rebuild average and peak from those five; a sample within range or on
// the other side restarts the count. False means not confirmed yet.
bool VCMRttFilter::JumpDetection(uint32_t rtt_ms) {
  const double diff_from_avg = avg_rtt_ - rtt_ms;
  if (std::abs(static_cast<int64_t>(diff_from_avg)) > 2.5 * std::sqrt(var_rtt_)) {
    const int diff_sign = diff_from_avg >= 0 ? 1 : -1;
    const int jump_count_sign = jump_count_ >= 0 ? 1 : -1;
    if (diff_sign != jump_count_sign) jump_count_ = 0;
    if (std::abs(jump_count_) < kMaxDriftJumpCount) {
      jump_buf_[std::abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (std::abs(jump_count_) >= kMaxDriftJumpCount) {
      ShortRttFilter(jump_buf_, std::abs(jump_count_));
      // The next sample then counts 1/6 instead of as little as 1/35, so the filter settles
      // quickly on the new level.
      filt_fact_count_ = kMaxDriftJumpCount + 1;
      jump_count_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, VcmReceiverId(vcm_id_, receiver_id_),
                 "Detected an RTT jump");
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

bool VCMRttFilter::DriftDetection(uint32_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > 3.5 * std::sqrt(var_rtt_)) {
    if (drift_count_ < kMaxDriftJumpCount) {
      drift_buf_[drift_count_] = rtt_ms;
      ++drift_count_;
    }
    if (drift_count_ >= kMaxDriftJumpCount) {
      ShortRttFilter(drift_buf_, drift_count_);
      filt_fact_count_ = kMaxDriftJumpCount + 1;
      drift_count_ = 0;
      Trace::Add(kTraceDebug, kTraceVideoCoding, VcmReceiverId(vcm_id_, receiver_id_),
                 "Detected an RTT drift");
    }
  } else {
    drift_count_ = 0;
  }
  return true;
}

// Sets the average to the plain mean and the peak to the largest entry; var_rtt_ is left alone.
void VCMRttFilter::ShortRttFilter(const uint32_t* buf, uint32_t length) {
  if (length == 0) return;
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (buf[i] > max_rtt_) max_rtt_ = buf[i];
    avg_rtt_ += buf[i];
  }
  avg_rtt_ = avg_rtt_ / static_cast<double>(length);
}

uint32_t VCMRttFilter::RttMs() const { return static_cast<uint32_t>(max_rtt_ + 0.5); }

// --- Jitter estimate ---

namespace {
constexpr double kPhi = 0.97;
constexpr double kPsi = 0.9999;
constexpr uint32_t kAlphaCountMax = 400;
constexpr double kThetaLow = 0.000001;
constexpr uint32_t kNackLimit = 3;
constexpr int kNumStdDevDelayOutlier = 15;
constexpr int kNumStdDevFrameSizeOutlier = 3;
constexpr double kNoiseStdDevs = 2.33;
constexpr double kNoiseStdDevOffset = 30.0;
constexpr uint32_t kStartupDelaySamples = 30;
constexpr uint32_t kFsAccuStartupSamples = 5;
constexpr double kOperatingSystemJitter = 10.0;
}  // namespace

VCMJitterEstimator::VCMJitterEstimator(int32_t vcm_id, int32_t receiver_id)
    : vcm_id_(vcm_id), receiver_id_(receiver_id), rtt_filter_(vcm_id, receiver_id) {
  Reset();
}

VCMJitterEstimator& VCMJitterEstimator::operator=(const VCMJitterEstimator& rhs) {
  if (this != &rhs) {
    memcpy(theta_, rhs.theta_, sizeof(theta_));
    memcpy(theta_cov_, rhs.theta_cov_, sizeof(theta_cov_));
    memcpy(q_cov_, rhs.q_cov_, sizeof(q_cov_));
    vcm_id_ = rhs.vcm_id_;
    receiver_id_ = rhs.receiver_id_;
    avg_frame_size_ = rhs.avg_frame_size_;
    var_frame_size_ = rhs.var_frame_size_;
    max_frame_size_ = rhs.max_frame_size_;
    frame_size_sum_ = rhs.frame_size_sum_;
    frame_size_count_ = rhs.frame_size_count_;
    last_update_time_ = rhs.last_update_time_;
    prev_estimate_ = rhs.prev_estimate_;
    prev_frame_size_ = rhs.prev_frame_size_;
    avg_noise_ = rhs.avg_noise_;
    alpha_count_ = rhs.alpha_count_;
    filter_jitter_estimate_ = rhs.filter_jitter_estimate_;
    startup_count_ = rhs.startup_count_;
    var_noise_ = rhs.var_noise_;
    nack_count_ = rhs.nack_count_;
    rtt_filter_ = rhs.rtt_filter_;
  }
  return *this;
}

void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  last_update_time_ = -1;
  // Negative means no estimate yet, which CalculateEstimate treats as a fallback of 1.
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  nack_count_ = 0;
  frame_size_sum_ = 0;
  frame_size_count_ = 0;
  startup_count_ = 0;
  rtt_filter_.Reset();
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                                        bool incomplete_frame) {
  const int id = VcmReceiverId(vcm_id_, receiver_id_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id,
             "Jitter estimate updated with: frameSize=%d frameDelayMS=%d",
             static_cast<int>(frame_size_bytes), static_cast<int>(frame_delay_ms));
  if (frame_size_bytes == 0) return;
  const int32_t delta_fs =
      static_cast<int32_t>(frame_size_bytes) - static_cast<int32_t>(prev_frame_size_);
  // The mean of the first five sizes replaces the running average once, when the sixth frame
  // arrives. The count then moves past 5, so neither branch runs again until Reset.
  if (frame_size_count_ < kFsAccuStartupSamples) {
    frame_size_sum_ += frame_size_bytes;
    ++frame_size_count_;
  } else if (frame_size_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(frame_size_sum_) / kFsAccuStartupSamples;
    ++frame_size_count_;
  }
  // An incomplete frame may still grow, so its size is used only if it already exceeds the
  // average.
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    const double avg_frame_size = kPhi * avg_frame_size_ + (1 - kPhi) * frame_size_bytes;
    // Unusually large frames, such as key frames, do not move the average but still widen the
    // variance.
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) {
      avg_frame_size_ = avg_frame_size;
    }
    const double deviation = frame_size_bytes - avg_frame_size;
    var_frame_size_ = std::max(kPhi * var_frame_size_ + (1 - kPhi) * deviation * deviation, 1.0);
  }
  // The peak fades by 0.01% per frame: 20000 becomes 19998 after one smaller frame.
  max_frame_size_ = std::max(kPsi * max_frame_size_, static_cast<double>(frame_size_bytes));
  // The first frame has no predecessor to give a size difference, so it only seeds the size
  // statistics.
  if (prev_frame_size_ == 0) {
    prev_frame_size_ = frame_size_bytes;
    return;
  }
  prev_frame_size_ = frame_size_bytes;

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_fs);
  // A deviation is used as it stands within 15 standard deviations (30 ms at the starting variance
  // of 4), or when the frame is large enough to explain it. Otherwise it is clipped to that limit
  // and the Kalman step is skipped, so one stall cannot distort the slope.
  if (std::abs(static_cast<int64_t>(deviation)) < kNumStdDevDelayOutlier * std::sqrt(var_noise_) ||
      frame_size_bytes >
          avg_frame_size_ + kNumStdDevFrameSizeOutlier * std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    // An incomplete frame teaches the slope only when it is not early. The size test leaves out
    // the sharp drop after a key frame: with a peak of 20000, differences of -5000 or lower are
    // skipped.
    if ((!incomplete_frame || deviation >= 0.0) && delta_fs > -0.25 * max_frame_size_) {
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
    }
  } else {
    const int sign = deviation >= 0 ? 1 : -1;
    EstimateRandomJitter(sign * kNumStdDevDelayOutlier * std::sqrt(var_noise_), incomplete_frame);
  }
  // The first 30 samples to get here are only counted, and the stored estimate stays 0 meanwhile.
  if (startup_count_ >= kStartupDelaySamples) {
    PostProcessEstimate();
  } else {
    ++startup_count_;
  }
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Framesize statistics: max=%f average=%f",
             max_frame_size_, avg_frame_size_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "The estimated slope is: theta=(%f, %f)",
             theta_[0], theta_[1]);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Random jitter: mean=%f variance=%f",
             avg_noise_, var_noise_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Current jitter estimate: %f",
             filter_jitter_estimate_);
  Trace::Add(kTraceDebug, kTraceVideoCoding, id, "Current max RTT: %u", rtt_filter_.RttMs());
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < kNackLimit) ++nack_count_;
}

// One Kalman step for the model delay = slope * size difference + offset; the part of the delay
// the model missed is shared between both by the gains. With the starting covariance, a noise
// variance of 4, a difference of 1000 and a peak of 2000, the gains are about 0.00018 and 0.18, so
// a miss of 10 ms adds 0.0018 to the slope and 1.8 to the offset.
void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms,
                                               int32_t delta_fs_bytes) {
  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];
  double Mh[2];
  Mh[0] = theta_cov_[0][0] * delta_fs_bytes + theta_cov_[0][1];
  Mh[1] = theta_cov_[1][0] * delta_fs_bytes + theta_cov_[1][1];
  if (max_frame_size_ < 1.0) return;
  // Small size differences say little about the slope, so they get more measurement noise: the
  // factor is 301 at no difference and about 111 when the difference equals the peak size.
  double sigma = (300.0 * std::exp(-std::fabs(static_cast<double>(delta_fs_bytes)) /
                                   max_frame_size_) + 1) * std::sqrt(var_noise_);
  if (sigma < 1.0) sigma = 1.0;
  const double hMh_sigma = delta_fs_bytes * Mh[0] + Mh[1] + sigma;
  if ((hMh_sigma < 1e-9 && hMh_sigma >= 0) || (hMh_sigma > -1e-9 && hMh_sigma <= 0)) return;
  const double kalman_gain[2] = {Mh[0] / hMh_sigma, Mh[1] / hMh_sigma};
  const double measure_res = frame_delay_ms - (delta_fs_bytes * theta_[0] + theta_[1]);
  theta_[0] += kalman_gain[0] * measure_res;
  theta_[1] += kalman_gain[1] * measure_res;
  // Keeps the slope positive, so a larger frame is never expected to arrive faster.
  if (theta_[0] < kThetaLow) theta_[0] = kThetaLow;
  // The second row needs the first row's old values, which the next two assignments overwrite.
  const double t00 = theta_cov_[0][0];
  const double t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - kalman_gain[0] * delta_fs_bytes) * t00 - kalman_gain[0] * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - kalman_gain[0] * delta_fs_bytes) * t01 - kalman_gain[0] * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs_bytes * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - kalman_gain[1]) - kalman_gain[1] * delta_fs_bytes * t01;
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                                      int32_t delta_fs_bytes) const {
  return frame_delay_ms - (theta_[0] * delta_fs_bytes + theta_[1]);
}

// Running mean and variance in which a new sample weighs 1/n, down to 1/400. An incomplete frame
// is taken in only if it raises the variance, so it can never make the stream look calmer.
void VCMJitterEstimator::EstimateRandomJitter(double d_dT, bool incomplete_frame) {
  const double alpha = static_cast<double>(alpha_count_ - 1) / static_cast<double>(alpha_count_);
  ++alpha_count_;
  if (alpha_count_ > kAlphaCountMax) alpha_count_ = kAlphaCountMax;
  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d_dT;
  const double var_noise =
      alpha * var_noise_ + (1 - alpha) * (d_dT - avg_noise_) * (d_dT - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  // Without this floor the outlier limit in UpdateEstimate could shrink towards zero and clip
  // ordinary deviations.
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

// A variance of 400 gives 2.33 * 20 - 30 = 16.6 ms; the floor of 1 applies while the standard
// deviation is below about 13.3.
double VCMJitterEstimator::NoiseThreshold() const {
  double noise_threshold = kNoiseStdDevs * std::sqrt(var_noise_) - kNoiseStdDevOffset;
  if (noise_threshold < 1.0) noise_threshold = 1.0;
  return noise_threshold;
}

// Extra delay of the largest frame over an average one, plus the noise allowance: slope 0.002,
// peak 20000, average 5000 and variance 400 give 30 + 16.6 = 46.6. It stores prev_estimate_, so
// even a read through GetJitterEstimate changes state.
double VCMJitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  // The noise part is at least 1, so this happens only when the average size exceeds the peak.
  if (ret < 1.0) {
    ret = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  }
  if (ret > 10000.0) ret = 10000.0;
  prev_estimate_ = ret;
  return ret;
}

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) {
  rtt_filter_.Update(static_cast<uint32_t>(rtt_ms < 0 ? 0 : rtt_ms));
}

void VCMJitterEstimator::UpdateMaxFrameSize(uint32_t frame_size_bytes) {
  if (max_frame_size_ < frame_size_bytes) max_frame_size_ = frame_size_bytes;
}

// An estimate of 46.6 plus 10 returns 57; with three nacks, a round trip of 100 and a multiplier
// of 1 it returns 157. The value stored by the last UpdateEstimate acts as a lower bound.
int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier) {
  double jitter_ms = CalculateEstimate() + kOperatingSystemJitter;
  if (filter_jitter_estimate_ > jitter_ms) jitter_ms = filter_jitter_estimate_;
  if (nack_count_ >= kNackLimit) jitter_ms += rtt_filter_.RttMs() * rtt_multiplier;
  return static_cast<int>(jitter_ms + 0.5);
}

}  // namespace TavixRTC
