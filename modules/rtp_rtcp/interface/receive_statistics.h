// Reception statistics of incoming RTP streams, one statistician per SSRC:
// extended highest sequence number, jitter, loss between reports,
// retransmissions, bytes, received bitrate and the measured packet overhead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/module.h"

namespace TavixRTC {

class Clock;

class StreamStatistician {
 public:
  struct Statistics {
    uint8_t fraction_lost = 0;
    uint32_t cumulative_lost = 0;
    uint32_t extended_max_sequence_number = 0;
    uint32_t jitter = 0;
    uint32_t max_jitter = 0;
  };

  virtual ~StreamStatistician() {}
  // False when nothing can be reported.
  virtual bool GetStatistics(Statistics* statistics, bool reset) = 0;
  virtual void GetDataCounters(uint32_t* bytes_received, uint32_t* packets_received) const = 0;
  virtual uint32_t BitrateReceived() const = 0;
  virtual void ResetStatistics() = 0;
  virtual bool IsRetransmitOfOldPacket(const RTPHeader& header, int min_rtt) const = 0;
  virtual bool IsPacketInOrder(uint16_t sequence_number) const = 0;
  virtual void LastReceiveTimeNtp(uint32_t* secs, uint32_t* frac) const = 0;
};

typedef std::map<uint32_t, StreamStatistician*> StatisticianMap;

class ReceiveStatistics : public Module {
 public:
  ~ReceiveStatistics() override {}
  static ReceiveStatistics* Create(Clock* clock);

  virtual void IncomingPacket(const RTPHeader& rtp_header, size_t bytes, bool retransmitted) = 0;
  virtual StatisticianMap GetActiveStatisticians() const = 0;
  virtual StreamStatistician* GetStatistician(uint32_t ssrc) const = 0;
  virtual void SetMaxReorderingThreshold(int max_reordering_threshold) = 0;
};

class NullReceiveStatistics : public ReceiveStatistics {
 public:
  void IncomingPacket(const RTPHeader&, size_t, bool) override {}
  StatisticianMap GetActiveStatisticians() const override { return StatisticianMap(); }
  StreamStatistician* GetStatistician(uint32_t) const override { return nullptr; }
  void SetMaxReorderingThreshold(int) override {}
  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override { return 0; }
};

}  // namespace TavixRTC
