/*
 * Copies packets field by field between the media engine's PacketInfo and the call layer's record,
 * going out through ToVideoPacket and coming in through FromVideoPacket, with no state kept
 * between calls.
 */
#include "chat_engine/bridge/packet_conversion.h"

namespace tavix {
namespace rtc {
namespace che {
bool ToVideoPacket(const IVideoListener::PacketInfo& info, video_packet_t& out) {
  // Both checks come before the first write to |out|. A null pointer passes only with length 0 and
  // gives an empty payload.
  if (info.length > 0xFFFF || (info.data == nullptr && info.length != 0)) return false;
  out.payload.assign(reinterpret_cast<const char*>(info.data), info.length);
  out.length = static_cast<uint16_t>(info.length);
  out.frame = info.frameNumber & 0xFFFFFF;
  out.descriptor[kVideoFrameKind] = static_cast<uint8_t>(info.frameKind);
  out.descriptor[kVideoStreamType] = static_cast<uint8_t>(info.streamType);
  out.descriptor[kVideoPackerByte] = info.packerByte;
  out.descriptor[kVideoPacketIndex] = info.packetIndex;
  out.descriptor[kVideoCodec] = static_cast<uint8_t>(info.codec);
  out.descriptor[kVideoFlags] = static_cast<uint8_t>(info.flags);
  out.descriptor[kVideoSenderVersion] = static_cast<uint8_t>(info.senderVersion);
  return true;
}

IVideoListener::PacketInfo FromVideoPacket(const video_packet_t& packet) {
  IVideoListener::PacketInfo info;
  info.data = reinterpret_cast<const uint8_t*>(packet.payload.data());
  // The payload's own size counts here; the record's |length| is not read.
  info.length = static_cast<uint32_t>(packet.payload.size() & 0xFFFF);
  const uint32_t frame = packet.frame & 0xFFFFFF;
  // The mask comes before the comparison: 0x1000005 gives 5, while 0x1FFFFFF counts as none and
  // gives 0xFFFFFFFF.
  info.frameNumber = frame == kNoFrame24 ? 0xFFFFFFFF : frame;
  info.frameKind = packet.descriptor[kVideoFrameKind];
  info.streamType = packet.descriptor[kVideoStreamType];
  info.packerByte = packet.descriptor[kVideoPackerByte];
  info.packetIndex = packet.descriptor[kVideoPacketIndex];
  info.codec = packet.descriptor[kVideoCodec];
  info.flags = packet.descriptor[kVideoFlags];
  info.senderVersion = packet.descriptor[kVideoSenderVersion];
  return info;
}

}  // namespace che
}  // namespace rtc
}  // namespace tavix
