// Hand-made receive-side packets for the frame assembly, jitter buffer and
// receiver tests.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/packet.h"

namespace TavixRTC {
namespace test {

struct PacketSpec {
  uint16_t seq = 0;
  uint32_t timestamp = 0;
  bool first = false;   // first packet of the frame (or of its NAL unit)
  bool marker = false;  // last packet of the frame
  FrameType type = kVideoFrameDelta;
  RtpVideoCodecTypes codec = kRtpVideoVp8;
  uint8_t payload_type = 100;
  uint8_t sender_version = 10;
  bool first_in_frame = true;
  int16_t picture_id = -1;
  H264PacketizationTypes packetization = kH264SingleNalu;
};

// Keeps the payload alive beside the packet that points at it.
struct OwnedPacket {
  std::vector<uint8_t> payload;
  VCMPacket packet;
};

inline OwnedPacket MakePacket(const PacketSpec& spec, std::vector<uint8_t> payload) {
  OwnedPacket out;
  out.payload = std::move(payload);
  TavixRtcRTPHeader header;
  header.header.sequenceNumber = spec.seq;
  header.header.timestamp = spec.timestamp;
  header.header.markerBit = spec.marker;
  header.header.payloadType = spec.payload_type;
  header.frameType = spec.type;
  header.video.codec = spec.codec;
  header.video.isFirstPacket = spec.first;
  header.video.firstInFrame = spec.first_in_frame && spec.first ? 1 : 0;
  header.video.vp8.pictureId = spec.picture_id;
  header.video.vp8.beginningOfPartition = spec.first;
  header.video.h264.senderVersion = spec.sender_version;
  header.video.h264.packetization_type = spec.packetization;
  out.packet = VCMPacket(out.payload.empty() ? nullptr : out.payload.data(),
                         static_cast<uint32_t>(out.payload.size()), header);
  return out;
}

inline OwnedPacket MakePacket(const PacketSpec& spec, size_t size = 10, uint8_t fill = 0) {
  std::vector<uint8_t> payload(size);
  for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(fill + i);
  return MakePacket(spec, std::move(payload));
}

}  // namespace test
}  // namespace TavixRTC
