// Broadcasts: a carrier holding one inner message packed whole, which the media
// server relays to the other users of the channel or a peer receives directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

// The older carrier, on the media-server link only.
class PBroadcastPacket : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PBroadcastPacket, 1, 31)
  uint32_t cid = 0;
  uint32_t uid = 0;  // the sender; 0 makes a receiver drop it
  std::string packet;  // the inner message, packed whole
  TAVIX_PROTOCOL_FIELDS(cid, uid, packet)
};

// The current carrier, on the media-server link and the peer path.
class PBroadcastPacket3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PBroadcastPacket3, 1, 97)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;     // the sender's broadcast counter
  uint16_t sentTs = 0;  // low 16 bits of the monotonic send time
  std::string packet;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, packet)
};

namespace broadcast {

// How a receiver names an inner message: (uri << 16) | server type.
constexpr uint32_t key(uint16_t serverType, uint16_t uri) {
  return (static_cast<uint32_t>(uri) << 16) | serverType;
}

template <typename Message>
constexpr uint32_t key_of() {
  return key(Message::SERVER_TYPE, Message::URI);
}

// Inner messages named by their server type alone, without fields.
template <uint16_t ServerType>
class PSignal : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PSignal, ServerType, 0)
  TAVIX_PROTOCOL_NO_FIELDS
};

class PMuteAudio : public PSignal<1> {};
class PMuteVideo : public PSignal<4> {};
class PQuit : public PSignal<5> {};
class PUnmuteAudio : public PSignal<6> {};
class PUnmuteVideo : public PSignal<7> {};

// Inner server types that are read and ignored.
constexpr uint16_t kIgnoredServerType2 = 2;
constexpr uint16_t kIgnoredServerType9 = 9;

class PPeerState : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPeerState, 0, 2)
  // Bits of flags.
  static constexpr uint32_t kAudioMuted = 1;
  static constexpr uint32_t kVideoMuted = 2;
  static constexpr uint32_t kVideoEnabled = 16;
  static constexpr uint32_t kVideoCodecD = 32;
  static constexpr uint32_t kAudience = 128;
  uint32_t flags = 0;
  uint8_t netType = 0;  // the network type; -1 travels as 255
  uint8_t reserved = 0;
  TAVIX_PROTOCOL_FIELDS(flags, netType, reserved)
};

class PVideoRtcp : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoRtcp, 3, 0)
  uint32_t targetUid = 0;  // 0 for everybody
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(targetUid, payload)
};

class PNetOb : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PNetOb, 8, 0)
  std::string payload;  // one network-observation payload, packed whole
  TAVIX_PROTOCOL_FIELDS(payload)
};

// Codec letters a client cannot handle; only the first is read.
template <uint16_t ServerType>
class PUnsupportedCodec : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PUnsupportedCodec, ServerType, 0)
  std::vector<uint8_t> codecs;
  TAVIX_PROTOCOL_FIELDS(codecs)
};

class PUnsupportedAudioCodec : public PUnsupportedCodec<10> {};
class PUnsupportedVideoCodec : public PUnsupportedCodec<11> {};

}  // namespace broadcast
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
