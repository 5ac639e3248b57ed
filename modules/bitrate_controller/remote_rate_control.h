// Receive-side pieces of the delay-based estimate: the per-stream over-use
// detector (a Kalman filter over frame delay variation), the AIMD rate
// controller with its states and regions, and the 500 ms bitrate counter.
#pragma once

#include <cstdint>
#include <list>

namespace TavixRTC {

// The numeric order matters: the estimator merges streams with std::max, so over-use must stay the
// largest.
enum BandwidthUsage { kBwNormal = 0, kBwUnderusing = 1, kBwOverusing = 2 };
enum RateControlState { kRcHold = 0, kRcIncrease = 1, kRcDecrease = 2 };
enum RateControlRegion { kRcNearMax = 0, kRcAboveMax = 1, kRcMaxUnknown = 2 };

// Starting values for a detector. The detector keeps its own copy, because the threshold is needed
// again whenever the region changes.
struct OverUseDetectorOptions {
  OverUseDetectorOptions();
  double initial_slope;
  double initial_offset;
  double initial_e[2][2];
  double initial_process_noise[2];
  double initial_avg_noise;
  double initial_var_noise;
  double initial_threshold;
};

// One measurement for the rate controller: the merged state, the incoming rate in bits per second
// and the mean noise variance.
struct RateControlInput {
  BandwidthUsage bw_state = kBwNormal;
  uint32_t incoming_bitrate = 0;
  double noise_var = 1.0;
};

// Holds the delay history of a single stream. Update must see packets in arrival order, and State
// keeps its last verdict between frames.
class OveruseDetector {
 public:
  explicit OveruseDetector(const OverUseDetectorOptions& options);
  void Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp,
              int64_t arrival_time_ms);
  BandwidthUsage State() const { return hypothesis_; }
  double NoiseVar() const { return var_noise_; }
  double offset() const { return offset_; }
  uint16_t num_of_deltas() const { return num_of_deltas_; }
  void SetRateControlRegion(RateControlRegion region);
  int64_t time_of_last_received_packet() const { return time_of_last_received_packet_; }

 private:
  // In the time fields -1 means not set, and a frame without a completion time cannot be used for
  // a delta.
  struct FrameSample {
    uint32_t size = 0;
    int64_t complete_time_ms = -1;
    int64_t timestamp = -1;
    int64_t timestamp_ms = -1;
  };
  static bool PacketInOrder(uint32_t timestamp, int64_t timestamp_ms, const FrameSample& current);
  void SwitchTimeBase();
  void UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size, uint32_t prev_frame_size);
  double UpdateMinFramePeriod(double ts_delta);
  void UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state);
  BandwidthUsage Detect(double ts_delta);

  OverUseDetectorOptions options_;
  FrameSample current_frame_;
  FrameSample prev_frame_;
  // Frame deltas seen, stopping at 1000.
  uint16_t num_of_deltas_;
  double slope_;
  double offset_;
  // Covariance of the slope (index 0) and the offset (index 1).
  double e_[2][2];
  double process_noise_[2];
  double avg_noise_;
  double var_noise_;
  double threshold_;
  std::list<double> ts_delta_hist_;
  double prev_offset_;
  // Milliseconds of suspected over-use so far, or -1 when none is being timed.
  double time_over_using_;
  uint16_t over_use_counter_;
  BandwidthUsage hypothesis_;
  int64_t time_of_last_received_packet_;
};

// Call Update with a fresh input and then UpdateBandwidthEstimate; the second consumes what the
// first stored.
class RemoteRateControl {
 public:
  RemoteRateControl();
  int32_t SetConfiguredBitRates(uint32_t min_bit_rate, uint32_t max_bit_rate);
  // Based on a measured starting rate only once ValidEstimate is true; after a reset it begins at
  // the configured maximum.
  uint32_t LatestEstimate() const { return current_bit_rate_; }
  uint32_t UpdateBandwidthEstimate(int64_t now_ms);
  void SetRtt(unsigned int rtt) { rtt_ = rtt; }
  RateControlRegion Update(const RateControlInput* input, int64_t now_ms);
  void Reset();
  bool ValidEstimate() const { return initialized_bit_rate_; }
  bool TimeToReduceFurther(int64_t time_now, unsigned int incoming_bitrate) const;
  RateControlState state() const { return rate_control_state_; }
  RateControlRegion region() const { return rate_control_region_; }
  uint32_t max_hold_rate() const { return max_hold_rate_; }
  float avg_max_bit_rate() const { return avg_max_bit_rate_; }

 private:
  // The third argument receives the stored noise variance, which only the increase step uses.
  uint32_t ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate, double delay_factor,
                         int64_t now_ms);
  double RateIncreaseFactor(int64_t now_ms, int64_t last_ms, uint32_t reaction_time_ms,
                            double noise_var) const;
  void UpdateChangePeriod(int64_t now_ms);
  void UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps);
  void ChangeState(const RateControlInput& input, int64_t now_ms);
  void ChangeState(RateControlState new_state);
  void ChangeRegion(RateControlRegion region);

  uint32_t min_configured_bit_rate_;
  uint32_t max_configured_bit_rate_;
  uint32_t current_bit_rate_;
  // In bits per second, collected while holding and cleared by the next increase.
  uint32_t max_hold_rate_;
  // In kilobits per second, unlike the other rates here; -1 means unknown.
  float avg_max_bit_rate_;
  // Variance divided by the average maximum, so it must be multiplied by that average before
  // taking a root.
  float var_max_bit_rate_;
  RateControlState rate_control_state_;
  RateControlState came_from_state_;
  RateControlRegion rate_control_region_;
  // Base for both the growth exponent and the minimum gap between cuts; -1 after a reset.
  int64_t last_bit_rate_change_;
  RateControlInput current_input_;
  // True while an input is waiting for ChangeBitRate.
  bool updated_;
  int64_t time_first_incoming_estimate_;
  bool initialized_bit_rate_;
  float avg_change_period_;
  int64_t last_change_ms_;
  // Share of the measured rate kept on a decrease: 0.95 near the maximum, otherwise 0.9.
  float beta_;
  unsigned int rtt_;
};

// Sliding-window byte counter. Reading the rate also drops expired samples, so BitRate is not
// const.
class BitRateStats {
 public:
  BitRateStats();
  void Init();
  void Update(uint32_t packet_size_bytes, int64_t now_ms);
  uint32_t BitRate(int64_t now_ms);

 private:
  void EraseOld(int64_t now_ms);
  std::list<std::pair<uint32_t, int64_t>> data_samples_;
  // Must equal the sum of the queued sizes, so samples are added and removed together with it.
  uint32_t accumulated_bytes_;
};

}  // namespace TavixRTC
