/*
 * Turns packet arrival times into a target buffer level, kept in packets with 8 fractional bits
 * (Q8). UpdateCounters adds up the time between packets, and DelayManager::Update turns that wait
 * into whole packet lengths and feeds it to a histogram that slowly forgets. CalculateTargetLevel
 * reads a high quantile from the histogram and lets the peak detector or the long-period predictor
 * raise it, after which LimitTargetLevel applies the configured delays and the buffer size.
 * SetPacketAudioLength hands the packet length to all three classes; until it is called, the
 * predictor learns nothing and the delays in milliseconds have no effect.
 */
#include "modules/audio_coding/netjitter/delay_manager.h"

#include <stdlib.h>

#include <algorithm>
#include <limits>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/logging.h"

namespace TavixRTC {

namespace {

// Clamps instead of wrapping, so a counter left running for very long stays at its maximum and
// does not turn negative.
int SaturatingAdd(int a, int b) {
  const int64_t sum = static_cast<int64_t>(a) + b;
  if (sum > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(sum);
}

int Saturate32(int64_t v) {
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// DelayPeakDetector

DelayPeakDetector::DelayPeakDetector()
    : peak_found_(false), peak_detection_threshold_(0), peak_period_counter_ms_(-1) {}

// A counter of -1 means that no peak has started the clock; IncrementCounter leaves it alone until
// Update sets it to 0. The threshold survives, as it depends only on the packet length.
void DelayPeakDetector::Reset() {
  peak_period_counter_ms_ = -1;
  peak_found_ = false;
  peak_history_.clear();
}

void DelayPeakDetector::SetPacketAudioLength(int length_ms) {
  // Expresses 78 ms in whole packets, rounded down: 3 for 20 ms packets, 1 for 60 ms and 0 above
  // 78 ms.
  if (length_ms > 0) peak_detection_threshold_ = 78 / length_ms;
}

// Gives -1 for an empty history, which can never win a std::max against a real level.
int DelayPeakDetector::MaxPeakHeight() const {
  int max_height = -1;
  for (const Peak& p : peak_history_) max_height = std::max(max_height, p.peak_height_packets);
  return max_height;
}

int DelayPeakDetector::MaxPeakPeriod() const {
  int max_period = -1;
  for (const Peak& p : peak_history_) max_period = std::max(max_period, p.period_ms);
  return max_period;
}

// An arrival counts as a peak if it exceeds the target by more than the threshold or is more than
// twice the target. With 20 ms packets and a target of 4, a wait of 8 qualifies by the first test
// (8 > 7); with a target of 1, a wait of 3 qualifies by the second (3 > 2).
bool DelayPeakDetector::Update(int inter_arrival_time, int target_level) {
  if (inter_arrival_time > target_level + peak_detection_threshold_ ||
      inter_arrival_time > 2 * target_level) {
    if (peak_period_counter_ms_ == -1) {
      // The first peak only starts the clock, since there is no earlier peak to measure a period
      // from.
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ <= 10000) {
      peak_history_.push_back(Peak{peak_period_counter_ms_, inter_arrival_time});
      while (peak_history_.size() > kMaxNumPeaks) peak_history_.pop_front();
      peak_period_counter_ms_ = 0;
    } else if (peak_period_counter_ms_ > 20000) {
      // After more than 20 s the old pattern is dropped. The counter goes back to -1, so this peak
      // is not used as a start; the next one is.
      Reset();
    } else {
      // A gap above 10 s and up to 20 s is too long to record, but the history is kept and timing
      // restarts here.
      peak_period_counter_ms_ = 0;
    }
  }
  return CheckPeakConditions();
}

void DelayPeakDetector::IncrementCounter(int inc_ms) {
  if (peak_period_counter_ms_ != -1) {
    peak_period_counter_ms_ = SaturatingAdd(peak_period_counter_ms_, inc_ms);
  }
}

// Two recorded periods take three peaks, as the first only starts the clock. The pattern lapses
// once the time since the last peak passes twice the longest period: with periods of 3000 and 5000
// ms it holds up to 10000 ms.
bool DelayPeakDetector::CheckPeakConditions() {
  peak_found_ = peak_history_.size() >= 2 &&
                static_cast<int64_t>(peak_period_counter_ms_) <=
                    2 * static_cast<int64_t>(MaxPeakPeriod());
  return peak_found_;
}

// ---------------------------------------------------------------------------
// LongPeriodPredictor

LongPeriodPredictor::LongPeriodPredictor(Clock* clock)
    : clock_(clock ? clock : Clock::GetRealTimeClock()),
      packet_len_ms_(0),
      episode_last_high_ms_(-1),
      episode_start_ms_(-1),
      episode_height_ms_(0) {}

int LongPeriodPredictor::SetPacketAudioLength(int length_ms) {
  if (length_ms < 1) return -1;
  packet_len_ms_ = length_ms;
  return 0;
}

void LongPeriodPredictor::OpenEpisode(int64_t now, int height_ms) {
  episode_start_ms_ = now;
  episode_last_high_ms_ = now;
  episode_height_ms_ = height_ms;
}

// Places the episode midway between its first and last high arrival: 10000 and 10600 give 10300.
// The open-episode fields are left as they are, so the caller must overwrite or clear them
// afterwards.
void LongPeriodPredictor::CloseEpisode() {
  episodes_.push_front(
      Episode{(episode_last_high_ms_ + episode_start_ms_) / 2, episode_height_ms_});
}

int LongPeriodPredictor::Update(int iat_packets, int target_level) {
  if (packet_len_ms_ == 0) return 0;
  const int64_t now = clock_->TimeInMilliseconds();
  // High means at least twice the target and at least 100 ms above it. With 20 ms packets and a
  // target of 4, a wait of 8 is only 80 ms over and fails, while 9 gives exactly 100 ms and
  // passes.
  const bool high =
      !(2.0f * static_cast<float>(target_level) > static_cast<float>(iat_packets)) &&
      (static_cast<int64_t>(iat_packets) - target_level) * packet_len_ms_ > 99;
  const int height = Saturate32(static_cast<int64_t>(packet_len_ms_) * iat_packets);
  const bool open = episode_last_high_ms_ != -1;
  if (high) {
    if (!open) {
      OpenEpisode(now, height);
    } else if (now - episode_last_high_ms_ > 1499) {
      // Closing must come first, because it reads the start, end and height that OpenEpisode
      // overwrites.
      CloseEpisode();
      OpenEpisode(now, height);
      UpdatePeriodList();
    } else {
      // High arrivals less than 1.5 s apart belong to one episode, which keeps its greatest
      // height.
      episode_last_high_ms_ = now;
      episode_height_ms_ = std::max(episode_height_ms_, height);
    }
  } else if (open && now - episode_last_high_ms_ >= 1500) {
    // A calm arrival 1.5 s or more after the last high one ends the episode. The fields are
    // cleared only after CloseEpisode has read them.
    CloseEpisode();
    episode_last_high_ms_ = -1;
    episode_start_ms_ = -1;
    episode_height_ms_ = 0;
    UpdatePeriodList();
  }
  return 0;
}

// Measures the gaps between the newest episode and the older ones, merges each into a learned
// period or adds it as a new one, and predicts the next peak when a known period is confirmed.
void LongPeriodPredictor::UpdatePeriodList() {
  if (episodes_.size() < 2) {
    CleanExpiredPeriod();
    return;
  }
  // Update adds one episode before each call, so removing one keeps three, and the newest is
  // compared with at most two others.
  if (episodes_.size() >= 4) episodes_.pop_back();
  // The flag describes this call only; one left from an earlier call could wrongly support a
  // prediction below.
  for (Period& p : periods_) p.matched = false;
  const Episode& newest = episodes_.front();
  bool any_matched = false;
  for (auto older = std::next(episodes_.begin()); older != episodes_.end(); ++older) {
    // Subtracting modulo 2^32 and then reading the result as signed gives the right gap even where
    // the low 32 bits of the time wrap.
    const int p = static_cast<int32_t>(static_cast<uint32_t>(newest.centre_ms) -
                                       static_cast<uint32_t>(older->centre_ms));
    if (p < 12001 || p > 35001) continue;
    int height;
    if (!periods_.empty()) {
      Period* closest = nullptr;
      int closest_distance = 0;
      for (Period& candidate : periods_) {
        const int distance = abs(candidate.period_ms - p);
        if (distance < 10000 && (!closest || distance < closest_distance)) {
          closest = &candidate;
          closest_distance = distance;
        }
      }
      // A gap matches when it is off by less than 15% of the learned period: against 20000 ms, a
      // gap of 22500 is 12.5% off and matches, while 24000 is 20% off and becomes a period of its
      // own.
      if (closest && static_cast<float>(closest_distance) /
                             static_cast<float>(closest->period_ms) <
                         0.15f) {
        // Moves 30% of the way to the new gap, so one odd interval shifts the period only a
        // little: 20000 and 22500 give about 20750.
        closest->period_ms = static_cast<int>(0.3f * p + 0.7f * closest->period_ms);
        closest->height_ms =
            static_cast<int>(0.3f * newest.height_ms + 0.7f * closest->height_ms);
        closest->count = SaturatingAdd(closest->count, 1);
        closest->last_time_ms = newest.centre_ms;
        closest->matched = true;
        any_matched = true;
        continue;
      }
      height = newest.height_ms;
    } else {
      // With no learned period yet, both episodes count equally: heights of 200 and 300 ms give
      // 250.
      height = static_cast<int>((static_cast<int64_t>(older->height_ms) + newest.height_ms) / 2);
    }
    // Starts with a count of 1, below the 2 that a prediction needs, so another matching gap must
    // turn up first.
    periods_.push_back(Period{p, height, 1, newest.centre_ms, false});
    // Bounded so that a stream of unmatched peaks cannot grow the list.
    while (periods_.size() > kMaxPeriods) periods_.pop_front();
  }
  // Runs before the choice below, so that no prediction rests on a period that has expired.
  CleanExpiredPeriod();
  if (!any_matched) return;
  const Period* best = nullptr;
  for (const Period& candidate : periods_) {
    // The period seen most often wins, and a tie goes to the one seen last.
    if (!best || candidate.count > best->count ||
        (candidate.count == best->count && candidate.last_time_ms > best->last_time_ms)) {
      best = &candidate;
    }
  }
  if (!best || best->count < 2) return;
  bool near_match = false;
  for (const Period& candidate : periods_) {
    // The best period may not be the one just confirmed. Unless a period matched in this call lies
    // within 2499 ms of it, the newest episode says nothing about when it recurs.
    if (candidate.matched && abs(candidate.period_ms - best->period_ms) <= 2499) {
      near_match = true;
    }
  }
  if (!near_match) return;
  // Starts 4 s before the peak is due and, being active for 5 s, lasts until 1 s after it. A
  // period of 20000 last seen at 50000 is active from 66000 up to 71000. The height is capped at
  // 700 ms and raised by a quarter, so 200 gives 250 and the most is 875.
  predictions_.push_back(
      Prediction{best->period_ms + best->last_time_ms - 4000,
                 (std::min(best->height_ms, 700) * 5) / 4});
  // Trimmed here: the reader is skipped while a peak pattern holds.
  while (predictions_.size() > kMaxPredictions) predictions_.pop_front();
}

void LongPeriodPredictor::CleanExpiredPeriod() {
  const int64_t now = clock_->TimeInMilliseconds();
  for (auto it = periods_.begin(); it != periods_.end();) {
    const int64_t age = static_cast<int32_t>(static_cast<uint32_t>(now) -
                                             static_cast<uint32_t>(it->last_time_ms));
    // A period expires after three of its own lengths without a match, or after 100 s if that
    // comes sooner: 20000 ms lasts 60 s, while 35000 ms is cut off at 100 s.
    if (age > 99999 || age >= 3 * static_cast<int64_t>(it->period_ms)) {
      it = periods_.erase(it);
    } else {
      ++it;
    }
  }
}

// Takes the largest active prediction, keeps those still to come and erases those that are over.
// The division rounds down, so 250 ms with 20 ms packets gives 12.
int LongPeriodPredictor::GetMinimumDelay() {
  if (predictions_.empty() || packet_len_ms_ == 0) return 0;
  const int64_t now = clock_->TimeInMilliseconds();
  int delay = 0;
  for (auto it = predictions_.begin(); it != predictions_.end();) {
    if (now < it->start_ms) {
      ++it;
    } else if (now - it->start_ms < kPredictionActiveMs) {
      delay = std::max(delay, it->delay_ms);
      ++it;
    } else {
      it = predictions_.erase(it);
    }
  }
  while (predictions_.size() > kMaxPredictions) predictions_.pop_front();
  return delay / packet_len_ms_;
}

// ---------------------------------------------------------------------------
// DelayManager

DelayManager::DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
                           Clock* clock)
    : first_packet_received_(false),
      max_packets_in_buffer_(max_packets_in_buffer),
      iat_vector_(kMaxIat + 1, 0),
      iat_factor_(0),
      packet_iat_count_ms_(0),
      base_target_level_(4),
      target_level_(1024),
      packet_len_ms_(0),
      streaming_mode_(false),
      last_seq_no_(0),
      last_timestamp_(0),
      minimum_delay_ms_(0),
      multi_frame_min_delay_ms_(0),
      derived_minimum_delay_ms_(0),
      least_required_delay_ms_(1024),
      maximum_delay_ms_(1024),
      iat_cumulative_sum_(0),
      max_iat_cumulative_sum_(0),
      max_timer_ms_(0),
      peak_detector_(*peak_detector),
      last_pack_cng_or_dtmf_(1),
      predictor_(clock) {
  // The initialiser list leaves the histogram all zero; Reset gives it the starting shape whose
  // entries sum to 1, which the quantile search relies on.
  Reset();
}

int DelayManager::Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                         bool late) {
  if (sample_rate_hz <= 0) return -1;
  // The first packet has no predecessor to be timed against, so it only sets the reference.
  if (!first_packet_received_) {
    packet_iat_count_ms_ = 0;
    last_seq_no_ = sequence_number;
    last_timestamp_ = timestamp;
    first_packet_received_ = true;
    return 0;
  }
  int packet_len_ms = packet_len_ms_;
  // A length can be derived only when both numbers moved forward. This also keeps seq_diff from
  // being 0 in the division. At 48 kHz, 1920 ticks over 2 sequence numbers make 960 per packet, or
  // 20 ms.
  if (IsNewerTimestamp(timestamp, last_timestamp_) &&
      IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
    const uint32_t timestamp_diff = timestamp - last_timestamp_;
    const uint16_t seq_diff = static_cast<uint16_t>(sequence_number - last_seq_no_);
    const int64_t computed =
        static_cast<int64_t>(timestamp_diff / seq_diff) * 1000 / sample_rate_hz;
    // A timestamp jump is not a packet length; keep what is known.
    if (computed <= kMaxPacketLengthMs) packet_len_ms = static_cast<int>(computed);
  }
  if (packet_len_ms > 0) {
    int iat_packets = packet_iat_count_ms_ / packet_len_ms;
    if (streaming_mode_) UpdateCumulativeSums(packet_len_ms, sequence_number);
    if (IsNewerSequenceNumber(sequence_number, static_cast<uint16_t>(last_seq_no_ + 1))) {
      const int missing = static_cast<uint16_t>(sequence_number - last_seq_no_ - 1);
      // Lost packets explain part of the wait, so they are taken off: going from 10 to 13 with a
      // wait of 3 leaves 1.
      iat_packets = std::max(iat_packets - missing, 0);
    } else if (!IsNewerSequenceNumber(sequence_number, last_seq_no_)) {
      // A reordered or repeated packet counts as later by its distance from the expected number:
      // 11 after 13 adds 3, and a duplicate adds 1.
      iat_packets += static_cast<uint16_t>(last_seq_no_ + 1 - sequence_number);
    }
    // Keeps the index inside the histogram, whose last bin thus collects all longer waits.
    iat_packets = std::min(iat_packets, kMaxIat);
    UpdateHistogram(static_cast<size_t>(iat_packets));
    target_level_ = CalculateTargetLevel(iat_packets, late);
    if (streaming_mode_) target_level_ = std::max(target_level_, max_iat_cumulative_sum_);
    LimitTargetLevel();
  }
  packet_iat_count_ms_ = 0;
  last_seq_no_ = sequence_number;
  last_timestamp_ = timestamp;
  return 0;
}

// Adds up in Q8 how far arrivals fall behind the sequence numbers, never going below 0. A 60 ms
// wait for the next 20 ms packet adds 768 - 256 - 2 = 510, about two packets; the 2 lets old
// lateness drain away.
void DelayManager::UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number) {
  const int64_t iat_q8 = (static_cast<int64_t>(packet_iat_count_ms_) * 256) / packet_len_ms;
  const int64_t seq_q8 = static_cast<int64_t>(static_cast<uint16_t>(sequence_number - last_seq_no_)) * 256;
  iat_cumulative_sum_ =
      Saturate32(std::max<int64_t>(0, static_cast<int64_t>(iat_cumulative_sum_) + iat_q8 - seq_q8 - 2));
  if (iat_cumulative_sum_ > max_iat_cumulative_sum_) {
    max_iat_cumulative_sum_ = iat_cumulative_sum_;
    max_timer_ms_ = 0;
  } else if (max_timer_ms_ > 600000) {
    // After 10 minutes without a new maximum, the old one shrinks a little with each packet.
    max_iat_cumulative_sum_ -= 2;
  }
}

// Scales all bins by the Q15 forgetting factor and gives the freed share to the observed bin, so
// the Q30 sum stays at 1. The caller must keep the index within 0 to kMaxIat.
void DelayManager::UpdateHistogram(size_t iat_packets) {
  int64_t vector_sum = 0;
  for (int& entry : iat_vector_) {
    entry = static_cast<int>((static_cast<int64_t>(entry) * iat_factor_) >> 15);
    vector_sum += entry;
  }
  const int gain = (32768 - iat_factor_) << 15;
  iat_vector_[iat_packets] += gain;
  vector_sum += gain;
  vector_sum -= 1 << 30;
  if (vector_sum != 0) {
    // Shifts and truncation leave a small error in the sum. It is spread from bin 0 upwards,
    // changing no entry by more than a sixteenth, so the shape is barely touched.
    const int flip_sign = vector_sum > 0 ? -1 : 1;
    for (int& entry : iat_vector_) {
      if (vector_sum == 0) break;
      const int64_t correction =
          flip_sign * std::min<int64_t>(vector_sum < 0 ? -vector_sum : vector_sum, entry >> 4);
      entry = static_cast<int>(entry + correction);
      vector_sum += correction;
    }
  }
  // Closes a quarter of the gap to 32748 each time: 0, 8187, 14327 and so on. Early packets
  // therefore weigh heavily and later ones less and less.
  iat_factor_ += (32748 - iat_factor_) >> 2;
}

void DelayManager::ResetHistogram() {
  const int t = 0x4002;
  for (size_t i = 0; i < iat_vector_.size(); ++i) {
    // Each bin holds about half of the one before, starting near 0.5 in Q30. The shifted values
    // add up to 16384, which makes the sum exactly 2^30. The bound on i keeps the shift narrower
    // than an int.
    iat_vector_[i] = i + 1 < 31 ? (t >> (i + 1)) << 16 : 0;
  }
  base_target_level_ = 4;
  target_level_ = base_target_level_ << 8;
}

// Finds the smallest wait, from 1 up, that at most 5% of packets exceed, or 0.05% in streaming
// mode. In the starting histogram about 6.2% lies above bin 3 and 3.1% above bin 4, which gives
// the base level of 4.
int DelayManager::CalculateTargetLevel(int iat_packets, bool late) {
  const int limit_probability = streaming_mode_ ? 536871 : 53687091;
  int64_t sum = (1 << 30) - static_cast<int64_t>(iat_vector_[0]);
  size_t index = 1;
  sum -= iat_vector_[index];
  while (sum > limit_probability && index < iat_vector_.size() - 1) {
    ++index;
    sum -= iat_vector_[index];
  }
  base_target_level_ = static_cast<int>(index);
  int target = base_target_level_;
  // Late packets neither train the peak detector and predictor nor get raised by them.
  if (!late) {
    const bool peak = peak_detector_.Update(iat_packets, base_target_level_);
    if (peak) target = std::max(target, peak_detector_.MaxPeakHeight());
    predictor_.Update(iat_packets, base_target_level_);
    if (!peak) target = std::max(target, predictor_.GetMinimumDelay());
  }
  target = std::max(target, 1);
  target_level_ = Saturate32(static_cast<int64_t>(target) << 8);
  return target_level_;
}

void DelayManager::LimitTargetLevel() {
  // Stored before any limit is applied, so it shows what the estimate alone asks for: 1024 in Q8
  // with 20 ms packets is 80 ms.
  least_required_delay_ms_ =
      Saturate32((static_cast<int64_t>(target_level_) * packet_len_ms_) >> 8);
  if (packet_len_ms_ > 0) {
    for (int minimum : {minimum_delay_ms_, multi_frame_min_delay_ms_, derived_minimum_delay_ms_}) {
      if (minimum > 0) {
        target_level_ = std::max(
            target_level_, Saturate32(static_cast<int64_t>(minimum) * 256 / packet_len_ms_));
      }
    }
    // Applied after the minimums, so the maximum wins if they conflict.
    if (maximum_delay_ms_ >= 1) {
      target_level_ = std::min(
          target_level_, Saturate32(static_cast<int64_t>(maximum_delay_ms_) * 256 / packet_len_ms_));
    }
  }
  // Leaves a quarter of the packet buffer free: 50 packets allow 9600, or 37.5 packets. The floor
  // of one packet comes last and overrides everything before it.
  target_level_ = std::min(target_level_, (3 * max_packets_in_buffer_ * 256) >> 2);
  target_level_ = std::max(target_level_, 256);
}

int DelayManager::SetPacketAudioLength(int length_ms) {
  if (length_ms < 1) {
    LOG(LS_ERROR) << "SetPacketAudioLength: length_ms = " << length_ms;
    return -1;
  }
  packet_len_ms_ = length_ms;
  peak_detector_.SetPacketAudioLength(length_ms);
  predictor_.SetPacketAudioLength(length_ms);
  packet_iat_count_ms_ = 0;
  last_pack_cng_or_dtmf_ = 1;
  return 0;
}

// Packet length, configured delays and what the predictor has learned all survive. With the factor
// at 0, the next histogram update replaces the starting shape entirely.
void DelayManager::Reset() {
  streaming_mode_ = false;
  peak_detector_.Reset();
  ResetHistogram();
  iat_factor_ = 0;
  packet_iat_count_ms_ = 0;
  iat_cumulative_sum_ = 0;
  max_iat_cumulative_sum_ = 0;
  max_timer_ms_ = 0;
  last_pack_cng_or_dtmf_ = 1;
}

// Gives the mean wait's deviation from one packet in parts per million, as 15625 / 2^18 equals
// 10^6 / 2^24. A mean of 1.5 packets gives 500000, and a mean below 1 gives a negative result.
int DelayManager::AverageIAT() const {
  int64_t sum_q24 = 0;
  for (size_t i = 0; i < iat_vector_.size(); ++i) {
    sum_q24 += static_cast<int64_t>(i) * (iat_vector_[i] >> 6);
  }
  sum_q24 -= 1 << 24;
  return Saturate32(((sum_q24 >> 7) * 15625) >> 11);
}

bool DelayManager::PeakFound() const { return peak_detector_.peak_found(); }

// Must be called as time passes, or Update sees no wait between packets. The predictor is not
// advanced here because it reads its own clock.
void DelayManager::UpdateCounters(int elapsed_time_ms) {
  packet_iat_count_ms_ = SaturatingAdd(packet_iat_count_ms_, elapsed_time_ms);
  max_timer_ms_ = SaturatingAdd(max_timer_ms_, elapsed_time_ms);
  peak_detector_.IncrementCounter(elapsed_time_ms);
}

void DelayManager::BufferLimits(int* lower_limit, int* higher_limit) const {
  if (!lower_limit || !higher_limit) {
    LOG(LS_ERROR) << "BufferLimits: NULL pointers supplied as input";
    return;
  }
  // Puts the upper limit 20 ms above the target, which is 256 or one packet for 20 ms packets.
  const int window_20ms = packet_len_ms_ > 0 ? (20 << 8) / packet_len_ms_ : 0x7FFF;
  *lower_limit = target_level_;
  *higher_limit = std::max(target_level_, SaturatingAdd(target_level_, window_20ms));
}

// Comfort noise and DTMF set 1, and the first other packet after them turns it into -1. A 0 stays
// until the next comfort noise or DTMF packet.
void DelayManager::LastDecoderType(NetJitterDecoder decoder_type) {
  if (decoder_type == kDecoderAVT || decoder_type == kDecoderCNGnb ||
      decoder_type == kDecoderCNGwb || decoder_type == kDecoderCNGswb32kHz ||
      decoder_type == kDecoderCNGswb48kHz) {
    last_pack_cng_or_dtmf_ = 1;
  } else if (last_pack_cng_or_dtmf_ != 0) {
    last_pack_cng_or_dtmf_ = -1;
  }
}

bool DelayManager::AdjustMinDelayForMultiFrame(int delay_ms) {
  multi_frame_min_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::MinimumAcceptable(int delay_ms) const {
  if (maximum_delay_ms_ > 0 && delay_ms > maximum_delay_ms_) return false;
  // Without a packet length the buffer's capacity in milliseconds is unknown, so the request
  // passes. With 20 ms packets and room for 50, the limit is 750 ms.
  if (packet_len_ms_ == 0) return true;
  return delay_ms <= packet_len_ms_ * max_packets_in_buffer_ * 3 / 4;
}

bool DelayManager::SetMinimumDelay(int delay_ms) {
  if (!MinimumAcceptable(delay_ms)) return false;
  minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetDerivedMinimumDelay(int delay_ms) {
  if (!MinimumAcceptable(delay_ms)) return false;
  derived_minimum_delay_ms_ = delay_ms;
  return true;
}

bool DelayManager::SetMaximumDelay(int delay_ms) {
  // Zero removes the maximum and must be handled first, since the checks below would refuse it
  // once a packet length is set.
  if (delay_ms == 0) {
    maximum_delay_ms_ = 0;
    return true;
  }
  if (minimum_delay_ms_ > delay_ms || packet_len_ms_ > delay_ms ||
      multi_frame_min_delay_ms_ > delay_ms) {
    return false;
  }
  maximum_delay_ms_ = delay_ms;
  return true;
}

}  // namespace TavixRTC
