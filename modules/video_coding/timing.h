// Playout timing of the receive side: the maximum decode time of the last
// ten seconds, the mapping from RTP time to local time, the playout delay
// that moves towards its target at a bounded rate, and a small ring that
// carries per-frame information from the decode call to the decoder's output.
#pragma once

#include <cstdint>
#include <memory>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavixRTC {

class VCMCodecTimer {
 public:
  VCMCodecTimer();
  int32_t StopTimer(int64_t start_time_ms, int64_t now_ms);
  void Reset();
  int32_t RequiredDecodeTimeMs(int frame_type) const;

 private:
  static constexpr int kMaxHistory = 10;
  static constexpr int kIgnoredSampleCount = 5;
  static constexpr int64_t kShortMaxWindowMs = 1000;
  static constexpr int64_t kHistoryWindowMs = 10000;
  struct MaxDecodeTimeSample {
    int32_t short_max = 0;
    int64_t time_ms = -1;
  };
  void UpdateMaxHistory(int32_t decode_time, int64_t now_ms);
  void ProcessHistory(int64_t now_ms);
  void MaxFilter(int32_t decode_time_ms, int64_t now_ms);

  int32_t filtered_max_;
  int32_t ignored_sample_count_;
  int32_t short_max_;
  MaxDecodeTimeSample history_[kMaxHistory];
};

class VCMTimestampExtrapolator {
 public:
  VCMTimestampExtrapolator(Clock* clock, int32_t vcm_id = 0, int32_t id = 0);
  ~VCMTimestampExtrapolator();
  void Update(int64_t local_ms, uint32_t ts_90khz, bool trace = true);
  int64_t ExtrapolateLocalTime(uint32_t timestamp_90khz);
  void Reset();
  // Whether a frame has been mapped since the last reset.
  bool HasEstimate();

 private:
  void ResetLocked();
  void CheckForWrapArounds(uint32_t ts_90khz);
  bool DelayChangeDetection(double error);
  int64_t Unwrapped(uint32_t ts_90khz) const;

  std::unique_ptr<RWLockWrapper> rw_lock_;
  int32_t vcm_id_;
  int32_t id_;
  Clock* clock_;
  double w_[2];
  double p_[2][2];
  int64_t start_ms_;
  int64_t prev_ms_;
  uint32_t first_timestamp_;
  int32_t wrap_arounds_;
  int64_t prev_unwrapped_timestamp_;
  int64_t prev_wrap_timestamp_;
  const double lambda_;
  bool first_after_reset_;
  uint32_t packet_count_;
  const uint32_t start_up_filter_delay_in_packets_;
  double detector_accumulator_pos_;
  double detector_accumulator_neg_;
  const double alarm_threshold_;
  const double acc_drift_;
  const double acc_max_error_;
  const double p11_;
};

class VCMTiming {
 public:
  // Without a master the timing owns its extrapolator; with one it shares
  // the master's.
  VCMTiming(Clock* clock, int32_t vcm_id = 0, int32_t timing_id = 0,
            VCMTiming* master_timing = nullptr);
  ~VCMTiming();
  VCMTiming(const VCMTiming&) = delete;
  VCMTiming& operator=(const VCMTiming&) = delete;

  void Reset();
  void ResetDecodeTime();
  void set_render_delay(uint32_t render_delay_ms);
  void SetJitterDelay(uint32_t required_delay_ms);
  void set_min_playout_delay(uint32_t min_playout_delay_ms);
  void set_max_playout_delay(uint32_t max_playout_delay_ms);
  void UpdateCurrentDelay(uint32_t frame_timestamp);
  void UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms);
  int32_t StopDecodeTimer(uint32_t time_stamp, int64_t start_time_ms, int64_t now_ms);
  void IncomingTimestamp(uint32_t time_stamp, int64_t last_packet_time_ms);
  int64_t RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const;
  uint32_t MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const;
  uint32_t TargetVideoDelay() const;
  bool EnoughTimeToDecode(uint32_t available_processing_time_ms) const;
  void GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms,
                  int* target_delay_ms, int* jitter_buffer_ms, int* min_playout_delay_ms,
                  int* render_delay_ms) const;
  uint32_t current_delay_ms() const;
  uint32_t min_playout_delay() const;
  bool HasTimestampEstimate() const;

  static constexpr int32_t kDefaultRenderDelayMs = 10;
  static constexpr int32_t kDelayMaxChangeMsPerS = 100;

 private:
  int32_t MaxDecodeTimeMs(int frame_type = 4) const;
  int64_t RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const;
  uint32_t TargetDelayInternal() const;

  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int32_t vcm_id_;
  int32_t timing_id_;
  bool master_;
  VCMTimestampExtrapolator* ts_extrapolator_;
  std::unique_ptr<VCMTimestampExtrapolator> owned_extrapolator_;
  VCMCodecTimer codec_timer_;
  uint32_t render_delay_ms_;
  uint32_t min_playout_delay_ms_;
  uint32_t max_playout_delay_ms_;
  uint32_t jitter_delay_ms_;
  uint32_t current_delay_ms_;
  int last_decode_ms_;
  uint32_t prev_frame_timestamp_;
};

// A ring of (RTP time stamp, data) entries; the oldest is overwritten when
// full.
class VCMTimestampMap {
 public:
  explicit VCMTimestampMap(int32_t length = 10);
  ~VCMTimestampMap();
  VCMTimestampMap(const VCMTimestampMap&) = delete;
  VCMTimestampMap& operator=(const VCMTimestampMap&) = delete;

  // -1 when the oldest entry was overwritten.
  int32_t Add(uint32_t timestamp, void* data);
  void* Pop(uint32_t timestamp);
  void Reset();
  bool IsEmpty() const;

 private:
  struct Entry {
    uint32_t timestamp = 0;
    void* data = nullptr;
  };
  std::unique_ptr<Entry[]> map_;
  int32_t next_add_index_;
  int32_t next_pop_index_;
  int32_t length_;
};

}  // namespace TavixRTC
