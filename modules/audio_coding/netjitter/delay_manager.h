// How much audio the jitter buffer should hold: a histogram of packet
// inter-arrival times, raised by recurring delay peaks and by peaks that come
// back with a long period, bounded by the configured delays.
#pragma once

#include <stdint.h>

#include <list>
#include <vector>

#include "modules/audio_coding/netjitter/audio_decoder.h"

namespace TavixRTC {

class Clock;

// Sequence-number and timestamp order modulo 2^16 and 2^32.
inline bool IsNewerSequenceNumber(uint16_t value, uint16_t prev) {
  // The unsigned difference handles wrap-around: 2 after 65535 differs by 3 and is newer. A
  // difference of exactly 0x8000 is not newer in either direction.
  return value != prev && static_cast<uint16_t>(value - prev) < 0x8000;
}
inline bool IsNewerTimestamp(uint32_t value, uint32_t prev) {
  return value != prev && static_cast<uint32_t>(value - prev) < 0x80000000u;
}
// |value| lies behind |reference| (the unsigned difference exceeds 0x7FFFFFFE).
inline bool IsBehindTimestamp(uint32_t value, uint32_t reference) {
  // Equal values differ by 0 and so are not behind.
  return static_cast<uint32_t>(value - reference) > 0x7FFFFFFEu;
}

class DelayPeakDetector {
 public:
  struct Peak {
    // Time from the previous peak to this one; Update records at most 10000.
    int period_ms;
    int peak_height_packets;
  };
  static constexpr size_t kMaxNumPeaks = 8;

  DelayPeakDetector();
  virtual ~DelayPeakDetector() {}
  virtual void Reset();
  virtual void SetPacketAudioLength(int length_ms);
  virtual bool peak_found() { return peak_found_; }
  virtual int MaxPeakHeight() const;
  virtual int MaxPeakPeriod() const;
  virtual bool Update(int inter_arrival_time, int target_level);
  virtual void IncrementCounter(int inc_ms);

  int peak_period_counter_ms() const { return peak_period_counter_ms_; }
  size_t num_peaks() const { return peak_history_.size(); }

 private:
  bool CheckPeakConditions();

  std::list<Peak> peak_history_;
  bool peak_found_;
  // In packets, derived from the packet length; 0 until a length is set.
  int peak_detection_threshold_;
  // Time since the last peak, or -1 while no peak has started the clock.
  int peak_period_counter_ms_;
};

// Learns delay peaks that recur every 12 to 35 s and raises the minimum delay
// for 5 s from shortly before the next one is due.
class LongPeriodPredictor {
 public:
  struct Episode {
    int64_t centre_ms;
    int height_ms;
  };
  struct Period {
    int period_ms;
    int height_ms;
    // How many gaps have supported this period, counting the one that created it.
    int count;
    // Centre of the newest episode that matched; both expiry and the next prediction are measured
    // from it.
    int64_t last_time_ms;
    bool matched;
  };
  struct Prediction {
    // Usually still in the future when added; GetMinimumDelay ignores the entry until then.
    int64_t start_ms;
    int delay_ms;
  };
  static constexpr size_t kMaxPredictions = 10;
  static constexpr size_t kMaxPeriods = 32;
  static constexpr int kPredictionActiveMs = 5000;

  explicit LongPeriodPredictor(Clock* clock);
  int SetPacketAudioLength(int length_ms);
  int Update(int iat_packets, int target_level);
  void UpdatePeriodList();
  void CleanExpiredPeriod();
  // In packets.
  int GetMinimumDelay();

  bool episode_open() const { return episode_last_high_ms_ != -1; }
  const std::list<Episode>& episodes() const { return episodes_; }
  const std::list<Period>& periods() const { return periods_; }
  const std::list<Prediction>& predictions() const { return predictions_; }

 private:
  void CloseEpisode();
  void OpenEpisode(int64_t now, int height_ms);

  // Not null, as the constructor puts the real-time clock in place of a null argument. A clock
  // passed in is not deleted here and must outlive this object.
  Clock* clock_;
  int packet_len_ms_;
  // A value of -1 means that no episode is open.
  int64_t episode_last_high_ms_;
  int64_t episode_start_ms_;
  int episode_height_ms_;
  // Newest first; UpdatePeriodList depends on this order when it takes the front as the newest and
  // trims from the back.
  std::list<Episode> episodes_;
  std::list<Period> periods_;
  std::list<Prediction> predictions_;
};

class DelayManager {
 public:
  typedef std::vector<int> IATVector;
  // Waits are counted in packets from 0 to 64, so the histogram has 65 bins.
  static constexpr int kMaxIat = 64;
  // A computed packet length above this is taken as a timestamp jump.
  static constexpr int kMaxPacketLengthMs = 1000;

  // |clock| null takes the real-time clock.
  DelayManager(int max_packets_in_buffer, DelayPeakDetector* peak_detector,
               Clock* clock = nullptr);
  virtual ~DelayManager() {}
  DelayManager(const DelayManager&) = delete;
  DelayManager& operator=(const DelayManager&) = delete;

  virtual const IATVector& iat_vector() const { return iat_vector_; }
  virtual int Update(uint16_t sequence_number, uint32_t timestamp, int sample_rate_hz,
                     bool late);
  virtual int CalculateTargetLevel(int iat_packets, bool late);
  virtual int SetPacketAudioLength(int length_ms);
  virtual void Reset();
  virtual int AverageIAT() const;
  virtual bool PeakFound() const;
  virtual void UpdateCounters(int elapsed_time_ms);
  virtual void ResetPacketIatCount() { packet_iat_count_ms_ = 0; }
  virtual void BufferLimits(int* lower_limit, int* higher_limit) const;
  // In Q8, so 1024 means 4 packets, unlike base_target_level(), which is in whole packets.
  virtual int TargetLevel() const { return target_level_; }
  virtual void LastDecoderType(NetJitterDecoder decoder_type);
  virtual bool AdjustMinDelayForMultiFrame(int delay_ms);
  virtual bool SetMinimumDelay(int delay_ms);
  virtual bool SetMaximumDelay(int delay_ms);
  virtual int least_required_delay_ms() const { return least_required_delay_ms_; }
  virtual int base_target_level() const { return base_target_level_; }
  virtual void set_streaming_mode(bool value) { streaming_mode_ = value; }
  virtual int last_pack_cng_or_dtmf() const { return last_pack_cng_or_dtmf_; }
  // The only way back to 0, since LastDecoderType sets just 1 or -1.
  virtual void set_last_pack_cng_or_dtmf(int value) { last_pack_cng_or_dtmf_ = value; }
  virtual bool SetDerivedMinimumDelay(int delay_ms);
  virtual int GetMinimumDelay() const { return minimum_delay_ms_; }
  virtual int GetDerivedMinimumDelay() const { return derived_minimum_delay_ms_; }

  void ResetHistogram();
  void UpdateCumulativeSums(int packet_len_ms, uint16_t sequence_number);
  void UpdateHistogram(size_t iat_packets);
  void LimitTargetLevel();

  int packet_len_ms() const { return packet_len_ms_; }
  int multi_frame_minimum_delay_ms() const { return multi_frame_min_delay_ms_; }
  int maximum_delay_ms() const { return maximum_delay_ms_; }
  int iat_factor() const { return iat_factor_; }
  bool streaming_mode() const { return streaming_mode_; }
  int max_iat_cumulative_sum() const { return max_iat_cumulative_sum_; }
  LongPeriodPredictor& long_period_predictor() { return predictor_; }

 private:
  // Accepts |delay_ms| as a minimum unless it is beyond the maximum or 3/4 of
  // what the packet buffer can hold.
  bool MinimumAcceptable(int delay_ms) const;

  bool first_packet_received_;
  const int max_packets_in_buffer_;
  // Probabilities in Q30, one per wait in packets; the entries sum to 2^30.
  IATVector iat_vector_;
  // Q15 share of the old histogram kept at each update. It grows from 0 after a reset, so
  // adaptation is fast at first and slow later.
  int iat_factor_;
  // Milliseconds since the last packet; UpdateCounters advances it and Update sets it back to 0.
  int packet_iat_count_ms_;
  int base_target_level_;
  int target_level_;
  // Set only through SetPacketAudioLength. A length that Update derives from timestamps serves for
  // that one packet and is not stored here.
  int packet_len_ms_;
  bool streaming_mode_;
  uint16_t last_seq_no_;
  uint32_t last_timestamp_;
  int minimum_delay_ms_;
  int multi_frame_min_delay_ms_;
  int derived_minimum_delay_ms_;
  // The target in milliseconds before minimums, maximum and buffer size are applied.
  int least_required_delay_ms_;
  // Zero means no maximum.
  int maximum_delay_ms_;
  int iat_cumulative_sum_;
  // Q8 lateness that holds the target up in streaming mode; it decays only after 10 minutes
  // without a new maximum.
  int max_iat_cumulative_sum_;
  int max_timer_ms_;
  // Held by reference and not owned, so the detector must outlive this object. The constructor
  // already dereferences the pointer it is given, which must not be null.
  DelayPeakDetector& peak_detector_;
  int last_pack_cng_or_dtmf_;
  LongPeriodPredictor predictor_;
};

}  // namespace TavixRTC
