// The store of sent RTP packets, for retransmission and for the pacer, which
// only queues descriptors. Each stored packet is handed out once.
#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class Clock;
class CriticalSectionWrapper;

class RTPPacketHistory {
 public:
  explicit RTPPacketHistory(Clock* clock);
  ~RTPPacketHistory();

  // On: keep up to |number_to_store| packets (the oldest is dropped for a new
  // one past that). Off: every record is freed.
  void SetStorePacketsStatus(bool enable, uint16_t number_to_store);
  bool StorePackets() const;

  // 0, also for a packet that is not to be stored; -1 for a packet longer
  // than the packet buffer.
  int32_t PutRTPPacket(const uint8_t* packet, uint16_t length, uint16_t max_packet_length,
                       int64_t capture_time_ms, StorageType type, FrameType frame_type,
                       uint32_t frame_number, int32_t stream);
  int32_t ReplaceRTPHeader(const uint8_t* header, uint16_t sequence_number, uint16_t header_length);
  bool HasRTPPacket(uint16_t sequence_number) const;
  // Copies the packet out and forgets it. True with *length 0 when it was
  // resent less than |min_elapsed_time_ms| ago (it stays then).
  bool GetRTPPacket(uint16_t sequence_number, uint32_t min_elapsed_time_ms, uint8_t* packet,
                    uint16_t* length, int64_t* capture_time_ms, StorageType* type,
                    FrameType* frame_type, uint32_t* frame_number, int32_t* stream);
  void UpdateResendTime(uint16_t sequence_number);

 private:
  struct Record {
    std::vector<uint8_t> packet;
    int64_t capture_time_ms;
    int64_t last_resend_time_ms;
    uint32_t frame_number;
    uint16_t sequence_number;
    StorageType storage;
    FrameType frame_type;
    int32_t stream;
  };
  std::list<Record>::iterator Find(uint16_t sequence_number);
  std::list<Record>::const_iterator Find(uint16_t sequence_number) const;

  Clock* const clock_;
  CriticalSectionWrapper* const lock_;
  bool store_;
  uint16_t max_number_;
  std::list<Record> records_;
};

}  // namespace TavixRTC
