#include "modules/audio_coding/netjitter/statistics_calculator.h"

#include <string.h>

#include <algorithm>

#include "modules/audio_coding/netjitter/decision_logic.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// Record fields are 16 bits; a count beyond them reads as full, not wrapped.
uint16_t Sat16(int64_t v) {
  return static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 65535));
}
}  // namespace

StatisticsCalculator::StatisticsCalculator()
    : preemptive_samples_(0),
      accelerate_samples_(0),
      added_zero_samples_(0),
      lost_timestamps_(0),
      timestamps_since_last_report_(0),
      len_waiting_times_(0),
      next_waiting_time_index_(0),
      block_index_(-1),
      output_block_size_(0),
      decoded_frame_length_(640),
      orig_pack_size_(640),
      pack_option_(0),
      received_seq_numbers_(0),
      received_frames_(0),
      in_time_frames_(0),
      duplicate_frames_(0),
      countable_seq_numbers_(0),
      accepted_frames_(0),
      late_frames_(0),
      decoded_frames_(0),
      good_decoded_frames_(0) {
  memset(waiting_times_, 0, sizeof(waiting_times_));
  memset(flags_, 0, sizeof(flags_));
}

void StatisticsCalculator::PreemptiveExpandedSamples(int num_samples) {
  preemptive_samples_ += static_cast<uint32_t>(num_samples);
}
void StatisticsCalculator::AcceleratedSamples(int num_samples) {
  accelerate_samples_ += static_cast<uint32_t>(num_samples);
}
void StatisticsCalculator::AddZeros(int num_samples) {
  added_zero_samples_ += static_cast<uint32_t>(num_samples);
}
void StatisticsCalculator::LostSamples(int num_samples) {
  lost_timestamps_ += static_cast<uint32_t>(num_samples);
}

void StatisticsCalculator::IncreaseCounter(int num_samples, int fs_hz) {
  timestamps_since_last_report_ += static_cast<uint32_t>(num_samples);
  if (static_cast<int64_t>(timestamps_since_last_report_) > static_cast<int64_t>(fs_hz) * 60) {
    lost_timestamps_ = 0;
    timestamps_since_last_report_ = 0;
    // The stretch rates are shares of the same window: kept, they grew past
    // 100 % once nobody asked for a report for a minute.
    accelerate_samples_ = 0;
    preemptive_samples_ = 0;
  }
  block_index_ = std::min(block_index_ + 1, kBlocks - 1);
}

void StatisticsCalculator::StoreWaitingTime(int waiting_time_ms) {
  waiting_times_[next_waiting_time_index_] = waiting_time_ms;
  next_waiting_time_index_ = (next_waiting_time_index_ + 1) % kMaxWaitingTimes;
  len_waiting_times_ = std::min(len_waiting_times_ + 1, kMaxWaitingTimes);
}

void StatisticsCalculator::WaitingTimes(std::vector<int>* waiting_times) {
  if (!waiting_times) return;
  waiting_times->assign(waiting_times_, waiting_times_ + len_waiting_times_);
  memset(waiting_times_, 0, sizeof(waiting_times_));
  len_waiting_times_ = 0;
  next_waiting_time_index_ = 0;
}

void StatisticsCalculator::ResetMcu() {
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
}

void StatisticsCalculator::SetCurrOperation(Operations operation) {
  if (block_index_ < 0) return;
  flags_[block_index_] = operation == kExpand ? 1 : 0;
}

void StatisticsCalculator::CorrectCurrOperation(Operations operation) {
  if (block_index_ < 0) return;
  if (block_index_ == 0) {
    flags_[0] = operation == kExpand ? 1 : 0;
  } else if (operation != kExpand && flags_[block_index_ - 1] == 0 && flags_[block_index_] == 1) {
    flags_[block_index_] = 0;
  }
}

int StatisticsCalculator::InsertStatHeader(uint16_t sequence_number, uint32_t timestamp,
                                           uint32_t /*playout_timestamp*/) {
  headers_.push_front(Header{sequence_number, timestamp, block_index_});
  while (headers_.size() > kHeaderRecords) headers_.pop_back();
  return 0;
}

void StatisticsCalculator::SetFrameSize(int samples) {
  if (samples <= 0) return;
  if (samples != output_block_size_) {
    headers_.clear();
    memset(flags_, 0, sizeof(flags_));
  }
  output_block_size_ = samples;
}

void StatisticsCalculator::SetPackSize(int samples) {
  if (samples > 0) decoded_frame_length_ = samples;
}

void StatisticsCalculator::SetOrigPackSize(int samples, int option) {
  if (samples < 1 || option < 0) return;
  if (samples == orig_pack_size_ && option == pack_option_) return;
  headers_.clear();
  memset(flags_, 0, sizeof(flags_));
  // Makes the next report's redundancy shortfall 0.
  duplicate_frames_ = 10000;
  orig_pack_size_ = samples;
  pack_option_ = option;
}

void StatisticsCalculator::RecordSeqNumber(uint16_t sequence_number, bool run_ended,
                                           bool comfort_noise) {
  ++received_frames_;
  const size_t bit = sequence_number % 512;
  if (seen_[bit]) return;
  seen_[bit] = true;
  ++received_seq_numbers_;
  if (!run_ended && !comfort_noise && !countable_[bit]) {
    countable_[bit] = true;
    ++countable_seq_numbers_;
  }
}

void StatisticsCalculator::PacketExpired(uint16_t, bool expired) {
  if (!expired) ++in_time_frames_;
}

void StatisticsCalculator::IncDupPacketNumber(bool excluded) {
  if (!excluded) ++duplicate_frames_;
}

void StatisticsCalculator::IncFrameNumber(bool late) {
  ++accepted_frames_;
  if (late) ++late_frames_;
}

void StatisticsCalculator::IncDecodedFrameNumber(bool good) {
  ++decoded_frames_;
  if (good) ++good_decoded_frames_;
}

uint16_t StatisticsCalculator::CalculateQ14Ratio(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  if (numerator >= denominator) return 1 << 14;
  return static_cast<uint16_t>((static_cast<uint64_t>(numerator) << 14) / denominator);
}

void StatisticsCalculator::ClearFlags(int from, int to) {
  from = std::max(from, 0);
  to = std::min(to, kBlocks - 1);
  for (int i = from; i <= to; ++i) flags_[i] = 0;
}

void StatisticsCalculator::CorrectFlcState(int from, int to, int gap, int excess) {
  from = std::max(from, 0);
  to = std::min(to, kBlocks - 1);
  const int block = std::max(output_block_size_, 1);
  const int lost_blocks = gap / block;
  const int pause_blocks = excess / block;
  int i = from;
  if (i <= to) {
    int counted = 0;
    do {
      if (flags_[i]) ++counted;
      ++i;
    } while (i <= to && counted < lost_blocks);
  }
  if (i <= to) {
    int cleared = 0;
    do {
      if (flags_[i]) {
        flags_[i] = 0;
        ++cleared;
      }
      ++i;
    } while (i <= to && cleared < pause_blocks);
  }
}

void StatisticsCalculator::CorrectFlagsWithHeaders() {
  const Header newest = headers_.front();
  ClearFlags(newest.block + 1, kBlocks - 1);
  for (size_t i = 0; i + 1 < headers_.size(); ++i) {
    const Header& newer = headers_[i];
    const Header& older = headers_[i + 1];
    const int d = static_cast<int16_t>(newer.sequence_number - older.sequence_number);
    if (d >= 1) {
      const int64_t timestamp_diff = static_cast<uint32_t>(newer.timestamp - older.timestamp);
      const int64_t gap =
          d == 1 ? 0
                 : std::max<int64_t>(orig_pack_size_ -
                                         static_cast<int64_t>(pack_option_) * decoded_frame_length_,
                                     0) *
                       (d - 1);
      const int64_t excess = timestamp_diff - gap - decoded_frame_length_;
      if (excess > 0) {
        CorrectFlcState(std::max(older.block, 0), std::max(newer.block, 0),
                        static_cast<int>(std::min<int64_t>(gap, 0x7FFFFFFF)),
                        static_cast<int>(std::min<int64_t>(excess, 0x7FFFFFFF)));
      }
    } else if (d == 0) {
      const int from = std::max(older.block, 0);
      const int to = std::max(newer.block - 1, 0);
      if (from <= to) ClearFlags(from, to);
    } else {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "statistics calculator seqn error prev %d curr %d", older.sequence_number,
                 newer.sequence_number);
    }
  }
  headers_.clear();
  headers_.push_front(Header{newest.sequence_number, newest.timestamp, -1});
}

void StatisticsCalculator::GetNetworkStatistics(int fs_hz, int num_samples_in_buffers,
                                                int /*samples_per_packet*/,
                                                const DelayManager& delay_manager,
                                                const DecisionLogic& decision_logic,
                                                NetJitterNetworkStatistics* stats) {
  if (fs_hz <= 0 || !stats) return;
  stats->added_zero_samples = static_cast<int32_t>(std::min<uint32_t>(added_zero_samples_, 0x7FFFFFFF));
  stats->current_buffer_size_ms =
      Sat16(static_cast<int64_t>(num_samples_in_buffers) * 1000 / fs_hz);
  const int samples_per_ms = fs_hz / 1000;
  stats->preferred_buffer_size_ms =
      samples_per_ms > 0
          ? Sat16(static_cast<int64_t>(delay_manager.TargetLevel() >> 8) *
                  (decision_logic.packet_length_samples() / samples_per_ms))
          : 0;
  stats->jitter_peaks_found = delay_manager.PeakFound() ? 1 : 0;
  stats->clockdrift_ppm = delay_manager.AverageIAT();
  stats->packet_loss_rate = CalculateQ14Ratio(lost_timestamps_, timestamps_since_last_report_);
  stats->accelerate_rate = CalculateQ14Ratio(accelerate_samples_, timestamps_since_last_report_);
  stats->preemptive_rate = CalculateQ14Ratio(preemptive_samples_, timestamps_since_last_report_);
  lost_timestamps_ = 0;
  timestamps_since_last_report_ = 0;
  accelerate_samples_ = 0;
  preemptive_samples_ = 0;
  added_zero_samples_ = 0;
  if (!headers_.empty()) CorrectFlagsWithHeaders();
  block_index_ = -1;

  int flagged = 0, longest = 0, long_bursts = 0, long_burst_ms = 0;
  for (int i = 0; i < kBlocks;) {
    int run = 0;
    while (i + run < kBlocks && flags_[i + run]) ++run;
    flagged += run;
    longest = std::max(longest, run);
    if (run >= kLongBurstBlocks) {
      ++long_bursts;
      long_burst_ms += 10 * run;
    }
    i += run + 1;
  }
  stats->concealed_frames = Sat16((flagged + 1) >> 1);
  stats->longest_burst = Sat16((longest + 1) >> 1);
  stats->long_bursts = Sat16(long_bursts);
  stats->long_burst_duration_ms = Sat16(long_burst_ms);

  const int64_t shortfall =
      static_cast<int64_t>(decoded_frame_length_ / std::max(output_block_size_, 1)) *
      (static_cast<int64_t>(pack_option_) * countable_seq_numbers_ - duplicate_frames_);
  stats->redundancy_shortfall = Sat16(std::max<int64_t>(0, shortfall) / 2);
  if (in_time_frames_ == 0) {
    stats->in_time_percentage = 0;
  } else if (in_time_frames_ >= received_frames_) {
    stats->in_time_percentage = 100;
  } else {
    stats->in_time_percentage = Sat16(
        (((static_cast<int64_t>(in_time_frames_) << 14) / received_frames_) * 100) >> 14);
  }
  stats->received_sequence_numbers = Sat16(received_seq_numbers_);
  stats->accepted_frames = Sat16(accepted_frames_);
  stats->late_frames = Sat16(late_frames_);
  stats->decoded_frames = Sat16(decoded_frames_);
  stats->good_decoded_frames = Sat16(good_decoded_frames_);

  memset(flags_, 0, sizeof(flags_));
  seen_.reset();
  countable_.reset();
  received_seq_numbers_ = received_frames_ = in_time_frames_ = duplicate_frames_ = 0;
  countable_seq_numbers_ = accepted_frames_ = late_frames_ = decoded_frames_ = 0;
  good_decoded_frames_ = 0;
}

}  // namespace TavixRTC
