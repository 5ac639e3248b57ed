#include "modules/video_coding/timing.h"

#include <algorithm>
#include <cmath>

#include "modules/video_coding/receive_order.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// --- Decode time ---

VCMCodecTimer::VCMCodecTimer() { Reset(); }

void VCMCodecTimer::Reset() {
  filtered_max_ = 0;
  ignored_sample_count_ = 0;
  short_max_ = 0;
  for (MaxDecodeTimeSample& sample : history_) sample = MaxDecodeTimeSample();
}

int32_t VCMCodecTimer::StopTimer(int64_t start_time_ms, int64_t now_ms) {
  const int32_t time_diff = static_cast<int32_t>(now_ms - start_time_ms);
  MaxFilter(time_diff, now_ms);
  return time_diff;
}

void VCMCodecTimer::MaxFilter(int32_t decode_time_ms, int64_t now_ms) {
  if (ignored_sample_count_ >= kIgnoredSampleCount) {
    UpdateMaxHistory(decode_time_ms, now_ms);
    ProcessHistory(now_ms);
  } else {
    ++ignored_sample_count_;
  }
}

void VCMCodecTimer::UpdateMaxHistory(int32_t decode_time, int64_t now) {
  if (history_[0].time_ms >= 0 && now - history_[0].time_ms < kShortMaxWindowMs) {
    if (decode_time > short_max_) short_max_ = decode_time;
    return;
  }
  if (history_[0].time_ms == -1) {
    short_max_ = decode_time;
  } else {
    for (int i = kMaxHistory - 2; i >= 0; --i) history_[i + 1] = history_[i];
  }
  if (short_max_ == 0) short_max_ = decode_time;
  history_[0].short_max = short_max_;
  history_[0].time_ms = now;
  short_max_ = 0;
}

void VCMCodecTimer::ProcessHistory(int64_t now_ms) {
  filtered_max_ = short_max_;
  if (history_[0].time_ms == -1) return;
  for (int i = 0; i < kMaxHistory; ++i) {
    if (history_[i].time_ms == -1) break;
    if (now_ms - history_[i].time_ms > kHistoryWindowMs) break;
    if (history_[i].short_max > filtered_max_) filtered_max_ = history_[i].short_max;
  }
}

int32_t VCMCodecTimer::RequiredDecodeTimeMs(int /*frame_type*/) const { return filtered_max_; }

// --- RTP time to local time ---

VCMTimestampExtrapolator::VCMTimestampExtrapolator(Clock* clock, int32_t vcm_id, int32_t id)
    : rw_lock_(RWLockWrapper::CreateRWLock()),
      vcm_id_(vcm_id),
      id_(id),
      clock_(clock),
      lambda_(1),
      start_up_filter_delay_in_packets_(2),
      alarm_threshold_(60e3),
      acc_drift_(6600),
      acc_max_error_(7000),
      p11_(1e10) {
  Reset();
}

VCMTimestampExtrapolator::~VCMTimestampExtrapolator() {}

void VCMTimestampExtrapolator::Reset() {
  WriteLockScoped wl(*rw_lock_);
  ResetLocked();
}

void VCMTimestampExtrapolator::ResetLocked() {
  start_ms_ = clock_->TimeInMilliseconds();
  prev_ms_ = start_ms_;
  first_timestamp_ = 0;
  w_[0] = 90.0;
  w_[1] = 0;
  p_[0][0] = 1;
  p_[1][1] = p11_;
  p_[0][1] = p_[1][0] = 0;
  first_after_reset_ = true;
  prev_unwrapped_timestamp_ = -1;
  prev_wrap_timestamp_ = -1;
  wrap_arounds_ = 0;
  packet_count_ = 0;
  detector_accumulator_pos_ = 0;
  detector_accumulator_neg_ = 0;
}

int64_t VCMTimestampExtrapolator::Unwrapped(uint32_t ts_90khz) const {
  // A full wrap is 2^32 ticks; 2^32 - 1 drifted a tick at every wrap.
  return static_cast<int64_t>(ts_90khz) + static_cast<int64_t>(wrap_arounds_) * (int64_t{1} << 32);
}

void VCMTimestampExtrapolator::Update(int64_t local_ms, uint32_t ts_90khz, bool trace) {
  WriteLockScoped wl(*rw_lock_);
  if (local_ms - prev_ms_ > 10000) {
    // Long silence: start over from now.
    ResetLocked();
  } else {
    prev_ms_ = local_ms;
  }
  const double t_ms = static_cast<double>(local_ms - start_ms_);
  CheckForWrapArounds(ts_90khz);
  const int64_t unwrapped_ts90khz = Unwrapped(ts_90khz);
  if (prev_unwrapped_timestamp_ >= 0 && unwrapped_ts90khz < prev_unwrapped_timestamp_) {
    // A reordered frame says nothing new about the mapping.
    return;
  }
  if (first_after_reset_) {
    w_[1] = -w_[0] * t_ms;
    first_timestamp_ = static_cast<uint32_t>(unwrapped_ts90khz);
    first_after_reset_ = false;
  }
  const double residual = (static_cast<double>(unwrapped_ts90khz) - first_timestamp_) -
                          t_ms * w_[0] - w_[1];
  if (DelayChangeDetection(residual) && packet_count_ >= start_up_filter_delay_in_packets_) {
    p_[1][1] = p11_;
  }
  double K[2];
  K[0] = p_[0][0] * t_ms + p_[0][1];
  K[1] = p_[1][0] * t_ms + p_[1][1];
  const double denom = lambda_ + t_ms * K[0] + K[1];
  if (std::isfinite(denom) && denom > 0) {
    K[0] /= denom;
    K[1] /= denom;
    w_[0] = w_[0] + K[0] * residual;
    w_[1] = w_[1] + K[1] * residual;
    const double p00 = 1 / lambda_ * (p_[0][0] - (K[0] * t_ms * p_[0][0] + K[0] * p_[1][0]));
    const double p01 = 1 / lambda_ * (p_[0][1] - (K[0] * t_ms * p_[0][1] + K[0] * p_[1][1]));
    p_[1][0] = 1 / lambda_ * (p_[1][0] - (K[1] * t_ms * p_[0][0] + K[1] * p_[1][0]));
    p_[1][1] = 1 / lambda_ * (p_[1][1] - (K[1] * t_ms * p_[0][1] + K[1] * p_[1][1]));
    p_[0][0] = p00;
    p_[0][1] = p01;
  }
  prev_unwrapped_timestamp_ = unwrapped_ts90khz;
  if (packet_count_ < start_up_filter_delay_in_packets_) ++packet_count_;
  if (trace) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + id_,
               "w[0]=%f w[1]=%f ts=%u tMs=%u", w_[0], w_[1], ts_90khz,
               static_cast<unsigned>(local_ms));
  }
}

bool VCMTimestampExtrapolator::HasEstimate() {
  ReadLockScoped rl(*rw_lock_);
  return packet_count_ > 0;
}

int64_t VCMTimestampExtrapolator::ExtrapolateLocalTime(uint32_t timestamp_90khz) {
  // The wrap bookkeeping changes here too, so this takes the write lock: the
  // dual chain extrapolates through the same object from another thread.
  WriteLockScoped wl(*rw_lock_);
  CheckForWrapArounds(timestamp_90khz);
  const double unwrapped_ts90khz = static_cast<double>(Unwrapped(timestamp_90khz));
  if (packet_count_ == 0) return -1;
  if (packet_count_ < start_up_filter_delay_in_packets_) {
    return prev_ms_ + static_cast<int64_t>(std::llround(
                          (unwrapped_ts90khz - static_cast<double>(prev_unwrapped_timestamp_)) / 90.0));
  }
  if (w_[0] < 1e-3) return start_ms_;
  const double timestamp_diff = unwrapped_ts90khz - static_cast<double>(first_timestamp_);
  return start_ms_ + static_cast<int64_t>(std::llround((timestamp_diff - w_[1]) / w_[0]));
}

void VCMTimestampExtrapolator::CheckForWrapArounds(uint32_t ts_90khz) {
  if (prev_wrap_timestamp_ == -1) {
    prev_wrap_timestamp_ = ts_90khz;
    return;
  }
  const uint32_t prev = static_cast<uint32_t>(prev_wrap_timestamp_);
  if (ts_90khz < prev) {
    if (static_cast<int32_t>(ts_90khz - prev) > 0) ++wrap_arounds_;
  } else if (static_cast<int32_t>(prev - ts_90khz) > 0) {
    --wrap_arounds_;
  }
  prev_wrap_timestamp_ = ts_90khz;
}

bool VCMTimestampExtrapolator::DelayChangeDetection(double error) {
  error = (error > 0) ? std::min(error, acc_max_error_) : std::max(error, -acc_max_error_);
  detector_accumulator_pos_ = std::max(detector_accumulator_pos_ + error - acc_drift_, 0.0);
  detector_accumulator_neg_ = std::min(detector_accumulator_neg_ + error + acc_drift_, 0.0);
  if (detector_accumulator_pos_ > alarm_threshold_ ||
      detector_accumulator_neg_ < -alarm_threshold_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + id_, "g1=%f g2=%f alarm=1",
               detector_accumulator_pos_, detector_accumulator_neg_);
    detector_accumulator_pos_ = detector_accumulator_neg_ = 0;
    return true;
  }
  return false;
}

// --- Timing ---

VCMTiming::VCMTiming(Clock* clock, int32_t vcm_id, int32_t timing_id, VCMTiming* master_timing)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      vcm_id_(vcm_id),
      timing_id_(timing_id),
      master_(master_timing == nullptr),
      ts_extrapolator_(nullptr),
      render_delay_ms_(kDefaultRenderDelayMs),
      min_playout_delay_ms_(0),
      max_playout_delay_ms_(10000),
      jitter_delay_ms_(0),
      current_delay_ms_(0),
      last_decode_ms_(0),
      prev_frame_timestamp_(0) {
  if (master_) {
    owned_extrapolator_.reset(new VCMTimestampExtrapolator(clock, vcm_id, timing_id));
    ts_extrapolator_ = owned_extrapolator_.get();
  } else {
    ts_extrapolator_ = master_timing->ts_extrapolator_;
  }
}

VCMTiming::~VCMTiming() {}

void VCMTiming::Reset() {
  CriticalSectionScoped cs(crit_sect_.get());
  ts_extrapolator_->Reset();
  codec_timer_.Reset();
  render_delay_ms_ = kDefaultRenderDelayMs;
  jitter_delay_ms_ = 0;
  current_delay_ms_ = 0;
  prev_frame_timestamp_ = 0;
}

void VCMTiming::ResetDecodeTime() {
  CriticalSectionScoped cs(crit_sect_.get());
  codec_timer_.Reset();
}

void VCMTiming::set_render_delay(uint32_t render_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  render_delay_ms_ = render_delay_ms;
}

void VCMTiming::set_min_playout_delay(uint32_t min_playout_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  min_playout_delay_ms_ = min_playout_delay_ms;
}

void VCMTiming::set_max_playout_delay(uint32_t max_playout_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  max_playout_delay_ms_ = max_playout_delay_ms;
}

uint32_t VCMTiming::min_playout_delay() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return min_playout_delay_ms_;
}

bool VCMTiming::HasTimestampEstimate() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return ts_extrapolator_->HasEstimate();
}

uint32_t VCMTiming::current_delay_ms() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return current_delay_ms_;
}

void VCMTiming::SetJitterDelay(uint32_t jitter_delay_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  if (jitter_delay_ms != jitter_delay_ms_) {
    if (master_) {
      Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
                 "Desired jitter buffer level: %u ms", jitter_delay_ms);
    }
    jitter_delay_ms_ = jitter_delay_ms;
    if (current_delay_ms_ == 0) current_delay_ms_ = jitter_delay_ms_;
  }
}

void VCMTiming::UpdateCurrentDelay(uint32_t frame_timestamp) {
  CriticalSectionScoped cs(crit_sect_.get());
  const uint32_t target_delay_ms = TargetDelayInternal();
  if (current_delay_ms_ == 0) {
    current_delay_ms_ = target_delay_ms;
  } else if (target_delay_ms != current_delay_ms_) {
    // Signed: an older frame than the last one allows no change at all
    // rather than a huge one; a wrap needs no special case.
    const int64_t ts_diff = static_cast<int32_t>(frame_timestamp - prev_frame_timestamp_);
    const int64_t max_change_ms = kDelayMaxChangeMsPerS * ts_diff / 90000;
    if (max_change_ms <= 0) return;
    int64_t delay_diff_ms =
        static_cast<int64_t>(target_delay_ms) - static_cast<int64_t>(current_delay_ms_);
    delay_diff_ms = std::max(std::min(delay_diff_ms, max_change_ms), -max_change_ms);
    current_delay_ms_ = static_cast<uint32_t>(current_delay_ms_ + delay_diff_ms);
  }
  prev_frame_timestamp_ = frame_timestamp;
}

void VCMTiming::UpdateCurrentDelay(int64_t render_time_ms, int64_t actual_decode_time_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  const uint32_t target_delay_ms = TargetDelayInternal();
  const int64_t delayed_ms =
      actual_decode_time_ms - (render_time_ms - MaxDecodeTimeMs() - render_delay_ms_);
  if (delayed_ms < 0) return;
  if (current_delay_ms_ + delayed_ms <= target_delay_ms) {
    current_delay_ms_ += static_cast<uint32_t>(delayed_ms);
  } else {
    current_delay_ms_ = target_delay_ms;
  }
}

int32_t VCMTiming::StopDecodeTimer(uint32_t time_stamp, int64_t start_time_ms, int64_t now_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  const int32_t time_diff_ms = codec_timer_.StopTimer(start_time_ms, now_ms);
  if (time_diff_ms < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
               "Codec timer error: %d", time_diff_ms);
  }
  last_decode_ms_ = time_diff_ms;
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
               "Frame decoded: time_stamp=%u dec_time=%d max_dec_time=%u, at %u", time_stamp,
               time_diff_ms, static_cast<unsigned>(MaxDecodeTimeMs()),
               static_cast<unsigned>(now_ms));
  }
  return 0;
}

void VCMTiming::IncomingTimestamp(uint32_t time_stamp, int64_t now_ms) {
  CriticalSectionScoped cs(crit_sect_.get());
  ts_extrapolator_->Update(now_ms, time_stamp, master_);
}

int64_t VCMTiming::RenderTimeMs(uint32_t frame_timestamp, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t render_time_ms = RenderTimeMsInternal(frame_timestamp, now_ms);
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
               "Render frame %u at %u. Render delay %u, jitter delay %u, max decode time %u, "
               "playout delay %u",
               frame_timestamp, static_cast<unsigned>(render_time_ms), render_delay_ms_,
               jitter_delay_ms_, static_cast<unsigned>(MaxDecodeTimeMs()), min_playout_delay_ms_);
  }
  return render_time_ms;
}

int64_t VCMTiming::RenderTimeMsInternal(uint32_t frame_timestamp, int64_t now_ms) const {
  int64_t estimated_complete_time_ms = ts_extrapolator_->ExtrapolateLocalTime(frame_timestamp);
  if (master_) {
    Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
               "ExtrapolateLocalTime(%u)=%u ms", frame_timestamp,
               static_cast<unsigned>(estimated_complete_time_ms));
  }
  if (estimated_complete_time_ms == -1) estimated_complete_time_ms = now_ms;
  const uint32_t actual_delay = std::max(current_delay_ms_, min_playout_delay_ms_);
  return estimated_complete_time_ms + actual_delay;
}

int32_t VCMTiming::MaxDecodeTimeMs(int frame_type) const {
  const int32_t decode_time_ms = codec_timer_.RequiredDecodeTimeMs(frame_type);
  if (decode_time_ms < 0) {
    Trace::Add(kTraceError, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
               "Negative maximum decode time: %d", decode_time_ms);
    return -1;
  }
  return decode_time_ms;
}

uint32_t VCMTiming::MaxWaitingTime(int64_t render_time_ms, int64_t now_ms) const {
  CriticalSectionScoped cs(crit_sect_.get());
  const int64_t max_wait_time_ms =
      render_time_ms - now_ms - MaxDecodeTimeMs() - render_delay_ms_;
  if (max_wait_time_ms < 1) return 0;
  return static_cast<uint32_t>(max_wait_time_ms);
}

bool VCMTiming::EnoughTimeToDecode(uint32_t available_processing_time_ms) const {
  CriticalSectionScoped cs(crit_sect_.get());
  int32_t max_decode_time_ms = MaxDecodeTimeMs();
  if (max_decode_time_ms < 0) return true;
  if (max_decode_time_ms == 0) max_decode_time_ms = 1;
  return static_cast<int32_t>(available_processing_time_ms) - max_decode_time_ms > 0;
}

uint32_t VCMTiming::TargetVideoDelay() const {
  CriticalSectionScoped cs(crit_sect_.get());
  return TargetDelayInternal();
}

uint32_t VCMTiming::TargetDelayInternal() const {
  const int64_t max_decode = std::max<int32_t>(MaxDecodeTimeMs(), 0);
  Trace::Add(kTraceDebug, kTraceVideoCoding, (static_cast<int>(static_cast<uint32_t>(vcm_id_) << 16)) + timing_id_,
             "Delay: min_playout=%u jitter=%u max_decode=%u render=%u", min_playout_delay_ms_,
             jitter_delay_ms_, static_cast<unsigned>(max_decode), render_delay_ms_);
  int64_t target = std::max<int64_t>(min_playout_delay_ms_,
                                     int64_t{jitter_delay_ms_} + max_decode + render_delay_ms_);
  target = std::min<int64_t>(target, max_playout_delay_ms_);
  return static_cast<uint32_t>(target);
}

void VCMTiming::GetTimings(int* decode_ms, int* max_decode_ms, int* current_delay_ms,
                           int* target_delay_ms, int* jitter_buffer_ms,
                           int* min_playout_delay_ms, int* render_delay_ms) const {
  CriticalSectionScoped cs(crit_sect_.get());
  *decode_ms = last_decode_ms_;
  *max_decode_ms = MaxDecodeTimeMs();
  *current_delay_ms = static_cast<int>(current_delay_ms_);
  *target_delay_ms = static_cast<int>(TargetDelayInternal());
  *jitter_buffer_ms = static_cast<int>(jitter_delay_ms_);
  *min_playout_delay_ms = static_cast<int>(min_playout_delay_ms_);
  *render_delay_ms = static_cast<int>(render_delay_ms_);
}

// --- Time-stamp map ---

VCMTimestampMap::VCMTimestampMap(int32_t length)
    : next_add_index_(0), next_pop_index_(0), length_(length < 1 ? 10 : length) {
  // One slot more than entries: a full ring still tells full from empty.
  map_.reset(new Entry[length_ + 1]);
}

VCMTimestampMap::~VCMTimestampMap() {}

void VCMTimestampMap::Reset() {
  next_add_index_ = 0;
  next_pop_index_ = 0;
}

int32_t VCMTimestampMap::Add(uint32_t timestamp, void* data) {
  map_[next_add_index_].timestamp = timestamp;
  map_[next_add_index_].data = data;
  next_add_index_ = (next_add_index_ + 1) % (length_ + 1);
  if (next_add_index_ == next_pop_index_) {
    next_pop_index_ = (next_pop_index_ + 1) % (length_ + 1);
    return -1;
  }
  return 0;
}

void* VCMTimestampMap::Pop(uint32_t timestamp) {
  while (!IsEmpty()) {
    Entry& entry = map_[next_pop_index_];
    if (entry.timestamp == timestamp) {
      void* data = entry.data;
      entry.data = nullptr;
      next_pop_index_ = (next_pop_index_ + 1) % (length_ + 1);
      return data;
    }
    // In RTP order: after a wrap the old entries are numerically larger.
    if (IsNewerTimestamp(entry.timestamp, timestamp)) return nullptr;
    next_pop_index_ = (next_pop_index_ + 1) % (length_ + 1);
  }
  return nullptr;
}

bool VCMTimestampMap::IsEmpty() const { return next_add_index_ == next_pop_index_; }

}  // namespace TavixRTC
