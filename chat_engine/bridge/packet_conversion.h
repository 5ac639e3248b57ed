// Video packets between the media engine (PacketInfo) and the call layer
// (video_packet_t). The call layer's record carries the frame number's low
// 24 bits and one byte for each small field; those are cut to their low byte
// in both directions.
#pragma once

#include "sdk/rtc/call_base/rtc_packet.h"
#include "video_engine/include/media_video_types.h"

namespace tavix {
namespace rtc {
namespace che {

using media::IVideoListener;

// The frame number of a received record that carries none.
constexpr uint32_t kNoFrame24 = 0xFFFFFF;

// Positions of the small fields in a record's descriptor bytes; the stream
// type is where the call layer reads it.
enum VideoDescriptor { kVideoFrameKind = 0, kVideoStreamType = 1, kVideoPackerByte = 2, kVideoPacketIndex = 3,
                       kVideoCodec = 4, kVideoFlags = 5, kVideoSenderVersion = 6 };

// Fills |out| from an outgoing packet: a copy of the bytes, the fields.
// False (|out| untouched) for a packet the call layer cannot carry: more
// than 65535 bytes, which its 16-bit lengths would silently cut.
bool ToVideoPacket(const IVideoListener::PacketInfo& info, video_packet_t& out);

// The media engine's view of a received record; |info.data| points into
// |packet|'s payload. A frame number of 0xFFFFFF (none on the wire) becomes
// 0xFFFFFFFF, the media engine's "absent".
IVideoListener::PacketInfo FromVideoPacket(const video_packet_t& packet);

}  // namespace che
}  // namespace rtc
}  // namespace tavix
