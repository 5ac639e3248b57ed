#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/source/rate_statistics.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class StreamStatisticianImpl : public StreamStatistician {
 public:
  StreamStatisticianImpl(Clock* clock);
  ~StreamStatisticianImpl() override;

  bool GetStatistics(Statistics* statistics, bool reset) override;
  void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const override;
  uint32_t BitrateReceived() const override;
  void ResetStatistics() override;
  bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const override;
  bool IsPacketInOrder(uint16_t sequence_number) const override;
  void LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const override;

  void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted);
  void SetMaxReorderingThreshold(int max_reordering_threshold);
  int64_t LastReceiveTimeNtpMs() const;
  uint16_t PacketOverhead() const;

 private:
  bool InOrderPacketInternal(uint16_t sequence_number) const;
  uint32_t ExtendedHighest() const;

  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  mutable RateStatistics incoming_bitrate_;
  uint32_t ssrc_;
  int max_reordering_threshold_;
  uint32_t jitter_q4_;
  uint32_t jitter_max_q4_;
  uint32_t cumulative_loss_;
  int64_t last_receive_time_ms_;
  uint32_t last_receive_time_secs_;
  uint32_t last_receive_time_frac_;
  uint32_t last_received_timestamp_;
  uint16_t received_seq_first_;
  uint16_t received_seq_max_;
  uint16_t received_seq_wraps_;
  bool first_packet_;
  uint16_t received_packet_overhead_;
  uint32_t received_byte_count_;
  uint32_t received_retransmitted_packets_;
  uint32_t received_inorder_packet_count_;
  uint32_t last_report_inorder_packets_;
  uint32_t last_report_old_packets_;
  int64_t last_report_extended_seq_max_;  // the first report starts from first - 1
  Statistics last_reported_statistics_;
};

class ReceiveStatisticsImpl : public ReceiveStatistics {
 public:
  explicit ReceiveStatisticsImpl(Clock* clock);
  ~ReceiveStatisticsImpl() override;

  void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted) override;
  StatisticianMap GetActiveStatisticians() const override;
  StreamStatistician* GetStatistician(uint32_t ssrc) const override;
  void SetMaxReorderingThreshold(int max_reordering_threshold) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  void ChangeSsrc(uint32_t from_ssrc, uint32_t to_ssrc);

 private:
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  int64_t last_rate_update_ms_;
  std::map<uint32_t, std::unique_ptr<StreamStatisticianImpl>> statisticians_;
};

}  // namespace TavixRTC
