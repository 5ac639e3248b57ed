// What insertion, extraction, decoding and playout did in one report
// interval: rates, a map of concealed 10 ms blocks (corrected by packet
// headers under receive-side DTX) and frame counters by sequence number.
#pragma once

#include <stdint.h>

#include <bitset>
#include <deque>
#include <vector>

#include "modules/audio_coding/netjitter/defines.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/netjitter/netjitter_context.h"

namespace TavixRTC {

// Forward declarations are enough here because both types appear only as const references in one
// signature.
class DecisionLogic;
class DelayManager;

// The members declared here include no lock or atomic, so calls that may overlap have to be
// serialised by the caller.
class StatisticsCalculator : public TimeStretchStatistics {
 public:
  // At 10 ms a block, 200 blocks span 2 seconds; the constant also sizes flags_.
  static constexpr int kBlocks = 200;
  static constexpr size_t kMaxWaitingTimes = 100;
  static constexpr size_t kHeaderRecords = 202;
  static constexpr int kLongBurstBlocks = 20;

  StatisticsCalculator();
  ~StatisticsCalculator() override {}
  StatisticsCalculator(const StatisticsCalculator&) = delete;
  StatisticsCalculator& operator=(const StatisticsCalculator&) = delete;

  void PreemptiveExpandedSamples(int num_samples) override;
  void AcceleratedSamples(int num_samples) override;
  void AddZeros(int num_samples);
  void LostSamples(int num_samples);
  void IncreaseCounter(int num_samples, int fs_hz);
  void StoreWaitingTime(int waiting_time_ms);
  void WaitingTimes(std::vector<int>* waiting_times);
  void ResetMcu();
  void SetCurrOperation(Operations operation);
  void CorrectCurrOperation(Operations operation);
  int InsertStatHeader(uint16_t sequence_number, uint32_t timestamp, uint32_t playout_timestamp);
  void SetFrameSize(int samples);
  void SetPackSize(int samples);
  void SetOrigPackSize(int samples, int option);
  void RecordSeqNumber(uint16_t sequence_number, bool run_ended, bool comfort_noise);
  void PacketExpired(uint16_t sequence_number, bool expired);
  void IncDupPacketNumber(bool excluded);
  void IncFrameNumber(bool late);
  void IncDecodedFrameNumber(bool good);
  // Ends the report interval; nothing happens for a rate of 0 or below or a null record.
  void GetNetworkStatistics(int fs_hz, int num_samples_in_buffers, int samples_per_packet,
                            const DelayManager& delay_manager,
                            const DecisionLogic& decision_logic,
                            NetJitterNetworkStatistics* stats);

  int block_index() const { return block_index_; }
  // There is no range check: block has to lie in 0 to kBlocks - 1. Any non-zero flag counts as
  // concealed, not just 1.
  bool concealed(int block) const { return flags_[block] != 0; }
  size_t num_headers() const { return headers_.size(); }
  uint32_t duplicate_frames() const { return duplicate_frames_; }

 private:
  // Both number fields wrap, at 16 and 32 bits, so a plain less-than does not tell which header is
  // newer once a wrap lies between them.
  struct Header {
    uint16_t sequence_number;
    uint32_t timestamp;
    int block;
  };

  // In Q14, 16384 stands for 1.0, so 480 out of 4800 is about 1638. The 16-bit result tops out
  // just below 4.0.
  static uint16_t CalculateQ14Ratio(uint32_t numerator, uint32_t denominator);
  void ClearFlags(int from, int to);
  void CorrectFlagsWithHeaders();
  void CorrectFlcState(int from, int to, int gap, int excess);

  uint32_t preemptive_samples_;
  uint32_t accelerate_samples_;
  uint32_t added_zero_samples_;
  uint32_t lost_timestamps_;
  uint32_t timestamps_since_last_report_;
  // The array is fixed, so len_waiting_times_ may reach at most 100 and next_waiting_time_index_
  // has to be below 100 whenever it is used to write.
  int waiting_times_[kMaxWaitingTimes];
  size_t len_waiting_times_;
  size_t next_waiting_time_index_;
  // Newest first; bounded so that an interval without reports cannot grow it.
  std::deque<Header> headers_;
  int block_index_;
  int output_block_size_;
  int decoded_frame_length_;
  int orig_pack_size_;
  int pack_option_;
  // One byte per block, indexed directly by concealed().
  uint8_t flags_[kBlocks];
  uint32_t received_seq_numbers_;
  uint32_t received_frames_;
  uint32_t in_time_frames_;
  uint32_t duplicate_frames_;
  uint32_t countable_seq_numbers_;
  uint32_t accepted_frames_;
  uint32_t late_frames_;
  uint32_t decoded_frames_;
  uint32_t good_decoded_frames_;
  // A 16-bit sequence number has to be reduced before it indexes these 512 bits. Because 512
  // divides 65536, a modulo stays in step over the wrap: 65535 gives 511 and the next number, 0,
  // gives 0.
  std::bitset<512> seen_;
  std::bitset<512> countable_;
};

}  // namespace TavixRTC
