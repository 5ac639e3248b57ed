// H.264 payloads in packetization mode 1: single NAL unit packets, STAP-A
// aggregates of small units and FU-A fragments of large ones. The NAL unit
// boundaries come from the encoder's fragmentation header (one fragment per
// NAL unit, starting at its header byte).
#pragma once

#include <queue>

#include "modules/rtp_rtcp/source/rtp_format.h"

namespace TavixRTC {

class RtpPacketizerH264 : public RtpPacketizer {
 public:
  // |max_payload_len| must be at least 3 (RtpPacketizer::Create checks it).
  RtpPacketizerH264(FrameType frame_type, size_t max_payload_len);
  ~RtpPacketizerH264() override;

  bool SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                      const RTPFragmentationHeader* fragmentation) override;
  bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) override;
  ProtectionType GetProtectionType() override { return kProtectedPacket; }
  StorageType GetStorageType(uint32_t /*retransmission_settings*/) override {
    return kAllowRetransmission;
  }
  std::string ToString() override { return "RtpPacketizerH264"; }
  int32_t PacketNumToSend() override { return packet_count_; }

 private:
  struct Packet {
    size_t offset;
    size_t size;
    bool first_fragment;
    bool last_fragment;
    bool aggregated;
    uint8_t header;  // the NAL header byte of the unit it comes from
  };

  void GeneratePackets();
  void PacketizeFuA(size_t fragment_offset, size_t fragment_length);
  int PacketizeStapA(int fragment_index, size_t fragment_offset, size_t fragment_length);
  void NextAggregatePacket(uint8_t* buffer, size_t* bytes_to_send);
  void NextFragmentPacket(uint8_t* buffer, size_t* bytes_to_send);

  const uint8_t* payload_data_;
  size_t payload_size_;
  const size_t max_payload_len_;
  RTPFragmentationHeader fragmentation_;
  std::queue<Packet> packets_;
  int32_t packet_count_;
};

class RtpDepacketizerH264 : public RtpDepacketizer {
 public:
  ~RtpDepacketizerH264() override {}
  bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
             size_t payload_data_length) override;
};

}  // namespace TavixRTC
