// Payload formats behind one calling convention: a packetizer cuts a frame
// into payloads, a depacketizer reads one payload back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

enum ProtectionType { kUnprotectedPacket = 0, kProtectedPacket = 1 };

class RtpPacketizer {
 public:
  // An H.264 packetizer for kRtpVideoH264 (with a maximum payload length of at
  // least 3, the smallest that carries an FU-A fragment); null otherwise.
  static RtpPacketizer* Create(RtpVideoCodecTypes type, size_t max_payload_len,
                               const RTPVideoTypeHeader* rtp_type_header, FrameType frame_type);

  virtual ~RtpPacketizer() {}
  // Borrows |payload_data| until the last packet is taken. False (no packets)
  // when the fragments do not all lie inside the payload.
  virtual bool SetPayloadData(const uint8_t* payload_data, size_t payload_size,
                              const RTPFragmentationHeader* fragmentation) = 0;
  // Writes the next payload (at most the maximum payload length) into
  // |buffer|; false when there is none left.
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
  virtual ProtectionType GetProtectionType() = 0;
  virtual StorageType GetStorageType(uint32_t retransmission_settings) = 0;
  virtual std::string ToString() = 0;
  // Packets of the current frame.
  virtual int32_t PacketNumToSend() = 0;
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    ParsedPayload() = default;
    ParsedPayload(const ParsedPayload&) = delete;
    ParsedPayload& operator=(const ParsedPayload&) = delete;

    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    FrameType frame_type = kEmptyFrame;
    RTPVideoHeader type;
    // Holds the payload when its first byte had to be rebuilt (the start of a
    // fragmented NAL unit); the received bytes are never written.
    std::vector<uint8_t> rebuilt;
  };

  static RtpDepacketizer* Create(RtpVideoCodecTypes type);

  virtual ~RtpDepacketizer() {}
  virtual bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data,
                     size_t payload_data_length) = 0;
};

}  // namespace TavixRTC
