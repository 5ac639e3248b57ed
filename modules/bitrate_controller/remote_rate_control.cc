/*
 * Turns packet arrival times into a bandwidth state, and that state plus the measured incoming
 * rate into a target bitrate. OveruseDetector groups packets into frames, filters the change in
 * delay between consecutive frames and compares the filtered offset with a threshold.
 * RemoteRateControl takes the state through Update and then moves the bitrate in
 * UpdateBandwidthEstimate, holding, increasing or decreasing it. What it learns about the link's
 * maximum becomes a region, which sets its own step sizes and, through SetRateControlRegion, the
 * detector's threshold. Nothing here locks, so callers must serialize access.
 */
#include "modules/bitrate_controller/remote_rate_control.h"

#include <algorithm>
#include <cmath>

namespace TavixRTC {

namespace {
constexpr int kMinFramePeriodHistoryLength = 60;
// Saturating here keeps the 16-bit counter from wrapping to a small value, which would make an old
// detector behave like a new one.
constexpr uint16_t kMaxDeltas = 1000;
constexpr double kOverUsingTimeThresholdMs = 100;
constexpr int64_t kBitrateWindowMs = 500;
}  // namespace

// The slope is in milliseconds per byte: 8/512 is 0.015625 ms per byte, the pace of a 512 kbps
// link.
OverUseDetectorOptions::OverUseDetectorOptions()
    : initial_slope(8.0 / 512.0),
      initial_offset(0),
      initial_e{{100, 0}, {0, 1e-1}},
      initial_process_noise{1e-10, 1e-2},
      initial_avg_noise(0.0),
      initial_var_noise(50),
      initial_threshold(25.0) {}

OveruseDetector::OveruseDetector(const OverUseDetectorOptions& options)
    : options_(options),
      num_of_deltas_(0),
      slope_(options.initial_slope),
      offset_(options.initial_offset),
      e_{{options.initial_e[0][0], options.initial_e[0][1]},
         {options.initial_e[1][0], options.initial_e[1][1]}},
      process_noise_{options.initial_process_noise[0], options.initial_process_noise[1]},
      avg_noise_(options.initial_avg_noise),
      var_noise_(options.initial_var_noise),
      threshold_(options.initial_threshold),
      prev_offset_(options.initial_offset),
      time_over_using_(-1),
      over_use_counter_(0),
      hypothesis_(kBwNormal),
      time_of_last_received_packet_(-1) {}

// Empties both frames when send times in milliseconds first appear, so that a delta is never taken
// between RTP ticks and milliseconds.
void OveruseDetector::SwitchTimeBase() {
  current_frame_.size = 0;
  current_frame_.complete_time_ms = -1;
  current_frame_.timestamp = -1;
  prev_frame_ = current_frame_;
}

// Without millisecond times the 32-bit difference is read as signed, which survives wraparound:
// 0x00000010 after 0xFFFFFFF0 is +32 and in order. Equal timestamps pass, so packets of one frame
// accumulate.
bool OveruseDetector::PacketInOrder(uint32_t timestamp, int64_t timestamp_ms,
                                    const FrameSample& current) {
  if (current.timestamp_ms == -1 && current.timestamp > -1) {
    return static_cast<int32_t>(timestamp - static_cast<uint32_t>(current.timestamp)) >= 0;
  }
  return timestamp_ms >= current.timestamp_ms;
}

void OveruseDetector::Update(uint16_t packet_size, int64_t timestamp_ms, uint32_t rtp_timestamp,
                             int64_t arrival_time_ms) {
  // Set before the order check, so late packets also keep the stream from timing out.
  time_of_last_received_packet_ = arrival_time_ms;
  // The stored timestamp is 64 bits wide, so its empty value -1 cannot equal a real 32-bit
  // timestamp.
  bool new_timestamp = static_cast<int64_t>(rtp_timestamp) != current_frame_.timestamp;
  if (timestamp_ms >= 0) {
    if (prev_frame_.timestamp_ms == -1 && current_frame_.timestamp_ms == -1) SwitchTimeBase();
    new_timestamp = timestamp_ms != current_frame_.timestamp_ms;
  }
  if (current_frame_.timestamp == -1) {
    current_frame_.timestamp = rtp_timestamp;
    current_frame_.timestamp_ms = timestamp_ms;
  } else if (!PacketInOrder(rtp_timestamp, timestamp_ms, current_frame_)) {
    // A late packet adds neither size nor completion time to the current frame.
    return;
  } else if (new_timestamp) {
    // A new timestamp closes the current frame. A delta needs two closed frames, so the first one
    // comes with the third distinct timestamp.
    if (prev_frame_.complete_time_ms >= 0) {
      if (num_of_deltas_ < kMaxDeltas) ++num_of_deltas_;
      const int64_t t_delta = current_frame_.complete_time_ms - prev_frame_.complete_time_ms;
      double ts_delta;
      if (current_frame_.timestamp_ms == -1) {
        // Unsigned subtraction gives the right distance across a wrap. At 90 ticks per
        // millisecond, 3000 ticks are 33.3 ms.
        const uint32_t diff = static_cast<uint32_t>(current_frame_.timestamp) -
                              static_cast<uint32_t>(prev_frame_.timestamp);
        ts_delta = diff / 90.0;
      } else {
        ts_delta = static_cast<double>(current_frame_.timestamp_ms - prev_frame_.timestamp_ms);
      }
      // Must run before the frames shift, while both closed frames are still in place.
      UpdateKalman(t_delta, ts_delta, current_frame_.size, prev_frame_.size);
    }
    prev_frame_ = current_frame_;
    current_frame_.size = 0;
    current_frame_.complete_time_ms = -1;
    current_frame_.timestamp = rtp_timestamp;
    current_frame_.timestamp_ms = timestamp_ms;
  }
  current_frame_.size += packet_size;
  // Overwritten by each accepted packet, so a frame's completion time is the arrival of its last
  // one.
  current_frame_.complete_time_ms = arrival_time_ms;
}

// Near or above the known maximum the threshold halves from 25 to 12.5, so over-use is noticed
// sooner.
void OveruseDetector::SetRateControlRegion(RateControlRegion region) {
  switch (region) {
    case kRcMaxUnknown:
      threshold_ = options_.initial_threshold;
      break;
    case kRcAboveMax:
    case kRcNearMax:
      threshold_ = options_.initial_threshold / 2;
      break;
  }
}

// Returns the smallest spacing among the newest 60 deltas, the given one included. The oldest is
// dropped before the scan so that it cannot count.
double OveruseDetector::UpdateMinFramePeriod(double ts_delta) {
  double min_frame_period = ts_delta;
  if (ts_delta_hist_.size() >= static_cast<size_t>(kMinFramePeriodHistoryLength)) {
    ts_delta_hist_.pop_front();
  }
  for (double d : ts_delta_hist_) min_frame_period = std::min(d, min_frame_period);
  ts_delta_hist_.push_back(ts_delta);
  return min_frame_period;
}

// Learns noise only while the offset is steady, so that real congestion is not absorbed as noise.
// The weight follows elapsed time: at 33.3 ms the exponent is 1 and beta is 0.99, or 0.998 after
// 300 deltas.
void OveruseDetector::UpdateNoiseEstimate(double residual, double ts_delta, bool stable_state) {
  if (!stable_state) return;
  const double alpha = num_of_deltas_ > 300 ? 0.002 : 0.01;
  const double beta = std::pow(1 - alpha, ts_delta * 30.0 / 1000.0);
  avg_noise_ = beta * avg_noise_ + (1 - beta) * residual;
  var_noise_ = beta * var_noise_ + (1 - beta) * (avg_noise_ - residual) * (avg_noise_ - residual);
  // A positive floor keeps the residual limit and the filter's denominator from collapsing to
  // zero.
  if (var_noise_ < 1e-7) var_noise_ = 1e-7;
}

// One filter step. It models the extra delay between two frames as slope times size change plus
// offset; the offset is the part that size does not explain and is what Detect judges.
void OveruseDetector::UpdateKalman(int64_t t_delta, double ts_delta, uint32_t frame_size,
                                   uint32_t prev_frame_size) {
  const double min_frame_period = UpdateMinFramePeriod(ts_delta);
  const double drift = 1.0;
  // Frames sent 33.3 ms apart that complete 40 ms apart give 6.7 ms of added delay.
  const double t_ts_delta = t_delta - ts_delta / drift;
  const double fs_delta = static_cast<double>(frame_size) - prev_frame_size;

  // Process noise grows with frame spacing: the scale is 1 at 33.3 ms and 0.5 at 16.7 ms.
  const double scale = min_frame_period / (1000.0 / 30.0);
  e_[0][0] += process_noise_[0] * scale;
  e_[1][1] += process_noise_[1] * scale;
  // When the offset is already moving back towards normal, its uncertainty is raised further so
  // that the filter follows the recovery faster.
  if ((hypothesis_ == kBwOverusing && offset_ < prev_offset_) ||
      (hypothesis_ == kBwUnderusing && offset_ > prev_offset_)) {
    e_[1][1] += 10 * process_noise_[1] * scale;
  }
  const double h[2] = {fs_delta, 1.0};
  const double eh[2] = {e_[0][0] * h[0] + e_[0][1] * h[1], e_[1][0] * h[0] + e_[1][1] * h[1]};
  double residual = t_ts_delta - slope_ * h[0] - offset_;
  const bool stable_state = std::min<int>(num_of_deltas_, 60) * std::fabs(offset_) < threshold_;
  // Outliers enter the noise estimate clipped to three standard deviations. With the initial
  // variance of 50 the limit is about 21.2 ms, so a 100 ms spike counts as 21.2. The slope and
  // offset below still use the full residual.
  const double max_residual = 3.0 * std::sqrt(var_noise_);
  if (std::fabs(residual) < max_residual) {
    UpdateNoiseEstimate(residual, min_frame_period, stable_state);
  } else {
    UpdateNoiseEstimate(residual < 0 ? -max_residual : max_residual, min_frame_period,
                        stable_state);
  }
  const double denom = var_noise_ + h[0] * eh[0] + h[1] * eh[1];
  // A filter that lost its positive covariance is not stepped.
  if (!std::isfinite(denom) || denom <= 0) {
    // The state is still judged, using the offset from the last good step.
    Detect(ts_delta);
    return;
  }
  const double k[2] = {eh[0] / denom, eh[1] / denom};
  const double ikh[2][2] = {{1.0 - k[0] * h[0], -k[0] * h[1]}, {-k[1] * h[0], 1.0 - k[1] * h[1]}};
  // Copies are needed because the covariance is overwritten in place while later products still
  // need the old values.
  const double e00 = e_[0][0], e01 = e_[0][1], e10 = e_[1][0], e11 = e_[1][1];
  e_[0][0] = e00 * ikh[0][0] + e10 * ikh[0][1];
  e_[0][1] = e01 * ikh[0][0] + e11 * ikh[0][1];
  e_[1][0] = e00 * ikh[1][0] + e10 * ikh[1][1];
  e_[1][1] = e01 * ikh[1][0] + e11 * ikh[1][1];
  slope_ = slope_ + k[0] * residual;
  // Saved before the step so that Detect, and the next call, can tell whether the offset is rising
  // or falling.
  prev_offset_ = offset_;
  offset_ = offset_ + k[1] * residual;
  Detect(ts_delta);
}

// Scales the offset by the number of deltas, up to 60, so a young filter needs a larger offset to
// trip. With 60 deltas and a threshold of 25, the offset must exceed about 0.42 ms.
BandwidthUsage OveruseDetector::Detect(double ts_delta) {
  if (num_of_deltas_ < 2) return kBwNormal;
  const double t = std::min<int>(num_of_deltas_, 60) * offset_;
  if (std::fabs(t) > threshold_) {
    if (offset_ > 0) {
      if (time_over_using_ == -1) {
        // Over-use is assumed to have begun halfway through the first interval. At 33.3 ms per
        // frame the time runs 16.7, 50, 83.3, 116.7, so the 100 ms limit is passed on the fourth
        // frame, provided the offset is not falling.
        time_over_using_ = ts_delta / 2;
      } else {
        time_over_using_ += ts_delta;
      }
      ++over_use_counter_;
      if (time_over_using_ > kOverUsingTimeThresholdMs && over_use_counter_ > 1 &&
          offset_ >= prev_offset_) {
        // Restarts the timing, but the hypothesis stays over-using until the scaled offset drops
        // back to the threshold or below.
        time_over_using_ = 0;
        over_use_counter_ = 0;
        hypothesis_ = kBwOverusing;
      }
    } else {
      // A clearly negative offset means delay is shrinking, and it is reported at once with no
      // time requirement.
      time_over_using_ = -1;
      over_use_counter_ = 0;
      hypothesis_ = kBwUnderusing;
    }
  } else {
    time_over_using_ = -1;
    over_use_counter_ = 0;
    hypothesis_ = kBwNormal;
  }
  return hypothesis_;
}

RemoteRateControl::RemoteRateControl() { Reset(); came_from_state_ = kRcDecrease; }

// Returns everything to its starting values, including the configured limits and the RTT, so
// values set earlier must be set again. An average maximum of -1 means none is known.
void RemoteRateControl::Reset() {
  min_configured_bit_rate_ = 30000;
  max_configured_bit_rate_ = 30000000;
  current_bit_rate_ = max_configured_bit_rate_;
  max_hold_rate_ = 0;
  avg_max_bit_rate_ = -1.0f;
  var_max_bit_rate_ = 0.4f;
  rate_control_state_ = kRcHold;
  came_from_state_ = kRcHold;
  rate_control_region_ = kRcMaxUnknown;
  last_bit_rate_change_ = -1;
  current_input_ = RateControlInput();
  updated_ = false;
  time_first_incoming_estimate_ = -1;
  initialized_bit_rate_ = false;
  avg_change_period_ = 1000.0f;
  last_change_ms_ = -1;
  beta_ = 0.9f;
  rtt_ = 200;
}

// Returns -1 and changes nothing when the limits are reversed; otherwise the current rate is
// pulled into the new range at once.
int32_t RemoteRateControl::SetConfiguredBitRates(uint32_t min_bit_rate, uint32_t max_bit_rate) {
  if (min_bit_rate > max_bit_rate) return -1;
  max_configured_bit_rate_ = max_bit_rate;
  min_configured_bit_rate_ = min_bit_rate;
  current_bit_rate_ = std::min(std::max(min_bit_rate, current_bit_rate_), max_bit_rate);
  return 0;
}

// Allows another cut once an RTT, bounded to 10 to 200 ms, has passed since the last change.
bool RemoteRateControl::TimeToReduceFurther(int64_t time_now, unsigned int incoming_bitrate) const {
  const int64_t interval = std::min<int64_t>(std::max<int64_t>(rtt_, 10), 200);
  if (time_now - last_bit_rate_change_ >= interval) return true;
  if (ValidEstimate()) {
    // An earlier cut is allowed when the estimate is more than 2.05 times the incoming rate: at
    // 100000 bps incoming it must exceed 205000.
    const int threshold = static_cast<int>(1.05 * incoming_bitrate);
    const int difference = static_cast<int>(current_bit_rate_) - static_cast<int>(incoming_bitrate);
    return difference > threshold;
  }
  return false;
}

RateControlRegion RemoteRateControl::Update(const RateControlInput* input, int64_t now_ms) {
  if (!initialized_bit_rate_) {
    // The first nonzero rate only starts a timer. More than 500 ms later, when the counter's
    // window has had time to fill, the measured rate becomes the starting estimate.
    if (time_first_incoming_estimate_ < 0) {
      if (input->incoming_bitrate > 0) time_first_incoming_estimate_ = now_ms;
    } else if (now_ms - time_first_incoming_estimate_ > 500 && input->incoming_bitrate > 0) {
      current_bit_rate_ = input->incoming_bitrate;
      initialized_bit_rate_ = true;
    }
  }
  if (updated_ && current_input_.bw_state == kBwOverusing) {
    // An over-use waiting to be acted on is never lost.
    current_input_.noise_var = input->noise_var;
    current_input_.incoming_bitrate = input->incoming_bitrate;
    return rate_control_region_;
  }
  updated_ = true;
  current_input_ = *input;
  return rate_control_region_;
}

uint32_t RemoteRateControl::UpdateBandwidthEstimate(int64_t now_ms) {
  current_bit_rate_ = ChangeBitRate(current_bit_rate_, current_input_.incoming_bitrate,
                                    current_input_.noise_var, now_ms);
  return current_bit_rate_;
}

// Takes one step per stored input: the state is changed first, then the new state picks the step.
// A second call without a new Update returns the current rate.
uint32_t RemoteRateControl::ChangeBitRate(uint32_t current_bit_rate, uint32_t incoming_bit_rate,
                                          double noise_var, int64_t now_ms) {
  if (!updated_) return current_bit_rate_;
  updated_ = false;
  UpdateChangePeriod(now_ms);
  ChangeState(current_input_, now_ms);
  const float incoming_bit_rate_kbps = incoming_bit_rate / 1000.0f;
  // A deviation exists only for a known average maximum.
  const float std_max_bit_rate =
      avg_max_bit_rate_ >= 0 ? std::sqrt(var_max_bit_rate_ * avg_max_bit_rate_) : 0.0f;
  bool recovery = false;
  double new_bit_rate = current_bit_rate;
  switch (rate_control_state_) {
    case kRcHold:
      // Remembers the highest rate seen while holding, for the next increase to jump to.
      max_hold_rate_ = std::max(max_hold_rate_, incoming_bit_rate);
      break;
    case kRcIncrease: {
      if (avg_max_bit_rate_ >= 0) {
        // Traffic well above the average disproves the old maximum. With an average of 1000 kbps
        // and a variance of 0.4 the deviation is 20, so above 1050 the region is above maximum and
        // above 1060 it is unknown.
        if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 3 * std_max_bit_rate) {
          ChangeRegion(kRcMaxUnknown);
          avg_max_bit_rate_ = -1.0f;
        } else if (incoming_bit_rate_kbps > avg_max_bit_rate_ + 2.5 * std_max_bit_rate) {
          ChangeRegion(kRcAboveMax);
        }
      }
      // On the first call after a reset with the default RTT this is 900 + 200 + 300 = 1400 ms.
      const uint32_t response_time =
          static_cast<uint32_t>(avg_change_period_ + 0.5f) + rtt_ + 300;
      double alpha = RateIncreaseFactor(now_ms, last_bit_rate_change_, response_time, noise_var);
      new_bit_rate = current_bit_rate * alpha + 1000.0;
      // Jumps back near the rate that got through while holding. With 500000 held and a beta of
      // 0.9, a computed 300000 becomes 450000, and the flag exempts it from the incoming-rate
      // check below.
      if (max_hold_rate_ > 0 && beta_ * max_hold_rate_ > new_bit_rate) {
        new_bit_rate = beta_ * max_hold_rate_;
        avg_max_bit_rate_ = static_cast<float>(new_bit_rate / 1000.0);
        ChangeRegion(kRcNearMax);
        recovery = true;
      }
      max_hold_rate_ = 0;
      last_bit_rate_change_ = now_ms;
      break;
    }
    case kRcDecrease:
      if (incoming_bit_rate < min_configured_bit_rate_) {
        new_bit_rate = min_configured_bit_rate_;
      } else {
        // Cuts relative to what arrives, not to the old estimate: 1000000 bps incoming with a beta
        // of 0.9 gives 900000.
        new_bit_rate = std::round(beta_ * incoming_bit_rate);
        // A decrease must not raise the rate, so the known maximum is tried instead and the result
        // is limited to the current rate.
        if (new_bit_rate > current_bit_rate) {
          if (rate_control_region_ != kRcMaxUnknown) {
            new_bit_rate = std::round(beta_ * avg_max_bit_rate_ * 1000);
          }
          new_bit_rate = std::min<double>(new_bit_rate, current_bit_rate);
        }
        // Done after the cut is computed, because it changes beta: this cut uses the previous
        // factor, the next one 0.95.
        ChangeRegion(kRcNearMax);
        // Arrivals far below the average make it obsolete, so it is cleared and the call below
        // restarts it from the present rate.
        if (avg_max_bit_rate_ >= 0 && incoming_bit_rate_kbps < avg_max_bit_rate_ - 3 * std_max_bit_rate) {
          avg_max_bit_rate_ = -1.0f;
        }
        UpdateMaxBitRateEstimate(incoming_bit_rate_kbps);
      }
      // Back to hold, so that one over-use report causes one cut.
      ChangeState(kRcHold);
      came_from_state_ = kRcDecrease;
      last_bit_rate_change_ = now_ms;
      break;
  }
  // With 200000 bps incoming, a step to 310000 exceeds 300000 and is dropped.
  if (!recovery && (incoming_bit_rate > 100000 || new_bit_rate > 150000) &&
      new_bit_rate > 1.5 * incoming_bit_rate) {
    // Never far above what actually arrives.
    new_bit_rate = current_bit_rate;
    // Restarts the growth clock, so time spent at the limit does not pile up in the next increase.
    last_bit_rate_change_ = now_ms;
  }
  // Clamped in double before the conversion (a long gap made alpha overflow).
  new_bit_rate = std::min<double>(std::max<double>(new_bit_rate, min_configured_bit_rate_),
                                  max_configured_bit_rate_);
  return static_cast<uint32_t>(new_bit_rate);
}

// Gives the growth factor since the last change. The per-second base shrinks as reaction time and
// noise grow: 1400 ms and a variance of 50 give about 1.011. It is raised to the elapsed seconds,
// then its gain is halved near the maximum or tripled when the maximum is unknown.
double RemoteRateControl::RateIncreaseFactor(int64_t now_ms, int64_t last_ms,
                                             uint32_t reaction_time_ms, double noise_var) const {
  const double b = 0.0407;
  const double c = 0.0025;
  const double d = 0.85;
  double alpha = 1.005 + b / (1 + std::exp(c * (d * reaction_time_ms -
                                                ((-6700.0 / (33 * 33)) * noise_var + 800))));
  alpha = std::min(std::max(alpha, 1.005), 1.3);
  if (last_ms > -1) alpha = std::pow(alpha, (now_ms - last_ms) / 1000.0);
  if (rate_control_region_ == kRcNearMax) {
    alpha = alpha - (alpha - 1.0) / 2.0;
  } else if (rate_control_region_ == kRcMaxUnknown) {
    alpha = alpha + (alpha - 1.0) * 2.0;
  }
  return alpha;
}

// The first call after a reset has no earlier change and averages in 0, taking 1000 to 900.
void RemoteRateControl::UpdateChangePeriod(int64_t now_ms) {
  int64_t change_period = 0;
  if (last_change_ms_ > -1) change_period = now_ms - last_change_ms_;
  last_change_ms_ = now_ms;
  avg_change_period_ = 0.9f * avg_change_period_ + 0.1f * change_period;
}

// Moves the average 5 % towards the new rate. The variance is kept divided by the average: from
// 1000 and 0.4, a rate of 900 gives 995 and about 0.83.
void RemoteRateControl::UpdateMaxBitRateEstimate(float incoming_bit_rate_kbps) {
  const float alpha = 0.05f;
  if (avg_max_bit_rate_ == -1.0f) {
    avg_max_bit_rate_ = incoming_bit_rate_kbps;
  } else {
    avg_max_bit_rate_ = (1 - alpha) * avg_max_bit_rate_ + alpha * incoming_bit_rate_kbps;
  }
  const float norm = std::max(avg_max_bit_rate_, 1.0f);
  var_max_bit_rate_ = (1 - alpha) * var_max_bit_rate_ +
                      alpha * (avg_max_bit_rate_ - incoming_bit_rate_kbps) *
                          (avg_max_bit_rate_ - incoming_bit_rate_kbps) / norm;
  // These bounds keep the deviation between 20 and 50 kbps at an average of 1000 kbps.
  var_max_bit_rate_ = std::min(std::max(var_max_bit_rate_, 0.4f), 2.5f);
}

void RemoteRateControl::ChangeState(const RateControlInput& input, int64_t now_ms) {
  switch (input.bw_state) {
    case kBwNormal:
      if (rate_control_state_ == kRcHold) {
        // Starts the growth clock now; otherwise the hold time would count as growth. The first
        // increase therefore has a factor of 1 and adds only 1000 bps.
        last_bit_rate_change_ = now_ms;
        ChangeState(kRcIncrease);
      }
      break;
    case kBwOverusing:
      if (rate_control_state_ != kRcDecrease) ChangeState(kRcDecrease);
      break;
    case kBwUnderusing:
      // Holds while queues drain rather than raising the rate into them.
      ChangeState(kRcHold);
      break;
  }
}

void RemoteRateControl::ChangeRegion(RateControlRegion region) {
  rate_control_region_ = region;
  beta_ = region == kRcNearMax ? 0.95f : 0.9f;
}

void RemoteRateControl::ChangeState(RateControlState new_state) {
  came_from_state_ = rate_control_state_;
  rate_control_state_ = new_state;
}

BitRateStats::BitRateStats() : accumulated_bytes_(0) {}

void BitRateStats::Init() {
  accumulated_bytes_ = 0;
  data_samples_.clear();
}

void BitRateStats::Update(uint32_t packet_size_bytes, int64_t now_ms) {
  data_samples_.push_back({packet_size_bytes, now_ms});
  accumulated_bytes_ += packet_size_bytes;
  EraseOld(now_ms);
}

// Only the front is tested, so samples must arrive in time order. One exactly 500 ms old is still
// counted.
void BitRateStats::EraseOld(int64_t now_ms) {
  while (!data_samples_.empty() && now_ms - data_samples_.front().second > kBitrateWindowMs) {
    accumulated_bytes_ -= data_samples_.front().first;
    data_samples_.pop_front();
  }
}

// Divides by the whole window even before it has filled, so early values read low. 62500 bytes in
// the window are 1000000 bps.
uint32_t BitRateStats::BitRate(int64_t now_ms) {
  EraseOld(now_ms);
  return static_cast<uint32_t>(accumulated_bytes_ * 8.0f * 1000.0f / kBitrateWindowMs + 0.5f);
}

}  // namespace TavixRTC
