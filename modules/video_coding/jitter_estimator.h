// Network jitter measured from frame arrivals: the frame delay of each frame,
// a Kalman filter over delay against frame size difference, the remaining
// random jitter, and a filtered round-trip time.
#pragma once

#include <cstdint>

namespace TavixRTC {

// Holds the last accepted frame's timestamp and arrival time as the reference for the next one.
class VCMInterFrameDelay {
 public:
  explicit VCMInterFrameDelay(int64_t now_ms);
  void Reset(int64_t now_ms);
  // False (delay 0) for a frame that came out of order.
  bool CalculateDelay(uint32_t time_stamp, int64_t* delay, int64_t now_ms);
  // Timestamp gap between the last two accepted frames; 0 until a second one is accepted.
  uint32_t CurrentTimeStampDiffMs() const;

 private:
  bool CheckForWrapArounds(uint32_t time_stamp);

  int64_t zero_wall_clock_;
  int32_t wrap_arounds_;
  uint32_t prev_timestamp_;
  int64_t prev_wall_clock_;
  int64_t d_time_stamp_diff_;
};

// Smooths round-trip samples but reports their peak, and relearns its level from five samples once
// a jump or drift is confirmed.
class VCMRttFilter {
 public:
  VCMRttFilter(int32_t vcm_id = 0, int32_t receiver_id = 0);
  VCMRttFilter& operator=(const VCMRttFilter& rhs);
  void Reset();
  void Update(uint32_t rtt_ms);
  uint32_t RttMs() const;

 private:
  static constexpr int kMaxDriftJumpCount = 5;
  bool JumpDetection(uint32_t rtt_ms);
  bool DriftDetection(uint32_t rtt_ms);
  void ShortRttFilter(const uint32_t* buf, uint32_t length);

  int32_t vcm_id_;
  int32_t receiver_id_;
  bool got_non_zero_update_;
  double avg_rtt_;
  double var_rtt_;
  uint32_t max_rtt_;
  uint32_t filt_fact_count_;
  // Signed: negative while samples lie above the average, positive while below. The magnitude is
  // the next index into jump_buf_.
  int32_t jump_count_;
  int32_t drift_count_;
  uint32_t jump_buf_[kMaxDriftJumpCount];
  uint32_t drift_buf_[kMaxDriftJumpCount];
};

// UpdateEstimate takes the size difference from the previous call, so frames must be passed in
// order. GetJitterEstimate can be called before the first frame, as the constructor sets starting
// values.
class VCMJitterEstimator {
 public:
  VCMJitterEstimator(int32_t vcm_id = 0, int32_t receiver_id = 0);
  VCMJitterEstimator& operator=(const VCMJitterEstimator& rhs);
  void Reset();
  void UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                      bool incomplete_frame = false);
  int GetJitterEstimate(double rtt_multiplier);
  void FrameNacked();
  // Takes the round-trip time out of the estimate until three more frames are nacked.
  void ResetNackCount() { nack_count_ = 0; }
  void UpdateRtt(int64_t rtt_ms);
  void UpdateMaxFrameSize(uint32_t frame_size_bytes);

  // The filter's state, for tests and diagnostics.
  double Slope() const { return theta_[0]; }
  double Offset() const { return theta_[1]; }

 private:
  void KalmanEstimateChannel(int64_t frame_delay_ms, int32_t delta_frame_size_bytes);
  double DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                    int32_t delta_frame_size_bytes) const;
  void EstimateRandomJitter(double d_dT, bool incomplete_frame);
  double NoiseThreshold() const;
  double CalculateEstimate();
  void PostProcessEstimate() { filter_jitter_estimate_ = CalculateEstimate(); }

  int32_t vcm_id_;
  int32_t receiver_id_;
  // Slope in milliseconds per byte of size difference, then a constant offset in milliseconds.
  double theta_[2];
  double var_noise_;
  double avg_noise_;
  // Uncertainty of theta_; q_cov_ is added at each Kalman step so that the filter keeps adapting.
  double theta_cov_[2][2];
  double q_cov_[2][2];
  double avg_frame_size_;
  double var_frame_size_;
  double max_frame_size_;
  uint32_t frame_size_sum_;
  uint32_t frame_size_count_;
  int64_t last_update_time_;
  double prev_estimate_;
  // Zero means no frame has been measured yet, which works because empty frames are ignored.
  uint32_t prev_frame_size_;
  uint32_t alpha_count_;
  double filter_jitter_estimate_;
  uint32_t startup_count_;
  uint32_t nack_count_;
  VCMRttFilter rtt_filter_;
};

}  // namespace TavixRTC
