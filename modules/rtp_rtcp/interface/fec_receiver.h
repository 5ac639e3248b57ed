// The receive side of RED and XOR parity: the unpacker gives it every RED
// packet; media packets, received or rebuilt, come back whole through
// RtpData::OnRecoveredPacket.
#pragma once

#include <cstdint>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

class FecReceiver {
 public:
  static FecReceiver* Create(int32_t id, RtpData* callback);
  virtual ~FecReceiver() {}

  // Unwraps one RED packet and queues its blocks; 0, or -1 for a malformed
  // packet (nothing queued).
  virtual int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                                       int packet_length, uint8_t ulpfec_payload_type) = 0;
  // Hands on the queued media, decodes and hands on what was rebuilt; -1 when
  // the sink refused a packet.
  virtual int32_t ProcessReceivedFec() = 0;
};

}  // namespace TavixRTC
