#include "chat_engine/bridge/packet_conversion.h"

namespace tavix {
namespace rtc {
namespace che {
namespace {

// Positions of the small fields in the record's descriptor bytes; the
// stream type is where the call layer reads it.
enum Descriptor { kFrameKind = 0, kStreamType = 1, kPackerByte = 2, kPacketIndex = 3, kCodec = 4,
                  kFlags = 5, kSenderVersion = 6 };

}  // namespace

bool ToVideoPacket(const IVideoListener::PacketInfo& info, video_packet_t& out) {
  if (info.length > 0xFFFF || (info.data == nullptr && info.length != 0)) return false;
  out.payload.assign(reinterpret_cast<const char*>(info.data), info.length);
  out.length = static_cast<uint16_t>(info.length);
  out.frame = info.frameNumber & 0xFFFFFF;
  out.descriptor[kFrameKind] = static_cast<uint8_t>(info.frameKind);
  out.descriptor[kStreamType] = static_cast<uint8_t>(info.streamType);
  out.descriptor[kPackerByte] = info.packerByte;
  out.descriptor[kPacketIndex] = info.packetIndex;
  out.descriptor[kCodec] = static_cast<uint8_t>(info.codec);
  out.descriptor[kFlags] = static_cast<uint8_t>(info.flags);
  out.descriptor[kSenderVersion] = static_cast<uint8_t>(info.senderVersion);
  return true;
}

IVideoListener::PacketInfo FromVideoPacket(const video_packet_t& packet) {
  IVideoListener::PacketInfo info;
  info.data = reinterpret_cast<const uint8_t*>(packet.payload.data());
  info.length = static_cast<uint32_t>(packet.payload.size() & 0xFFFF);
  const uint32_t frame = packet.frame & 0xFFFFFF;
  info.frameNumber = frame == kNoFrame24 ? 0xFFFFFFFF : frame;
  info.frameKind = packet.descriptor[kFrameKind];
  info.streamType = packet.descriptor[kStreamType];
  info.packerByte = packet.descriptor[kPackerByte];
  info.packetIndex = packet.descriptor[kPacketIndex];
  info.codec = packet.descriptor[kCodec];
  info.flags = packet.descriptor[kFlags];
  info.senderVersion = packet.descriptor[kSenderVersion];
  return info;
}

}  // namespace che
}  // namespace rtc
}  // namespace tavix
