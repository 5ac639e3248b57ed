#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/rtp_rtcp/interface/fec_receiver.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"

namespace TavixRTC {

class CriticalSectionWrapper;

class FecReceiverImpl : public FecReceiver {
 public:
  static constexpr int kHandOffBufferSize = 1500;

  FecReceiverImpl(int32_t id, RtpData* callback);
  ~FecReceiverImpl() override;

  int32_t AddReceivedRedPacket(const RTPHeader& rtp_header, const uint8_t* incoming_rtp_packet,
                               int packet_length, uint8_t ulpfec_payload_type) override;
  int32_t ProcessReceivedFec() override;

 private:
  // Hands |bytes| to the sink without the lock; the sink's answer.
  bool HandOn(const std::vector<uint8_t>& bytes);

  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> crit_sect_;
  RtpData* recovered_packet_callback_;
  ForwardErrorCorrection fec_;
  ForwardErrorCorrection::ReceivedPacketList received_packet_list_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packet_list_;
  // Media blocks too long for the decoder's buffers: handed on, never kept.
  std::vector<std::vector<uint8_t>> unkept_media_;
};

}  // namespace TavixRTC
