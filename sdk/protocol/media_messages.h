// Media of a call (server type 1): audio and video packets, their resend
// requests and answers, data-stream messages and video control packets.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

// One audio packet: uri 25 as sent, uri 27 as sent again from the audio cache.
template <uint16_t Uri>
class PAudioPacket : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PAudioPacket, 1, Uri)
  // What length holds beyond the payload's byte count.
  static constexpr uint16_t kLengthOverhead = 7;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;  // low 16 bits of the monotonic send time
  uint16_t length = 0;  // payload length plus kLengthOverhead
  uint8_t codec = 0;
  uint32_t ts = 0;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, length, codec, ts, payload)
};

class PAudioData_v2 : public PAudioPacket<25> {};
class PAudioRexferRes_v2 : public PAudioPacket<27> {};

// Uri 25 as a peer sends it, with the media engine's per-packet flag.
class PAudioData_p2p : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PAudioData_p2p, 1, 25)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  uint16_t length = 0;
  uint8_t codec = 0;
  uint8_t flag = 0;  // only bit 0 is meaningful
  uint32_t ts = 0;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, length, codec, flag, ts, payload)

  bool engineFlag() const { return (flag & 1) != 0; }
};

class PAudioRexferReq_v2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PAudioRexferReq_v2, 1, 26)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::set<uint16_t> seqs;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, seqs)
};

// The older video form: high (uri 87), low (91) and medium (101) stream.
template <uint16_t Uri>
class PVideoDataOlder : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoDataOlder, 1, Uri)
  // Bits of flags.
  static constexpr uint8_t kPacketisationMode1 = 8;
  static constexpr uint8_t kFrameType2 = 16;
  static constexpr uint8_t kStreamType3 = 32;
  static constexpr uint8_t kFrameType0 = 128;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;
  std::string payload;
  uint32_t frame = 0;  // low 24 bits used
  uint8_t flags = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, payload, frame, flags)

  static uint8_t makeFlags(int frameType, int streamType, int packetisationMode) {
    uint8_t bits = 0;
    if (packetisationMode == 1) bits |= kPacketisationMode1;
    if (frameType == 2) bits |= kFrameType2;
    if (streamType == 3) bits |= kStreamType3;
    if (frameType == 0) bits |= kFrameType0;
    return bits;
  }
  // How a receiver reads the bits back.
  int frameType() const { return (flags & kFrameType2) && !(flags & kFrameType0) ? 2 : 0; }
  int packetisationMode() const { return (flags & kPacketisationMode1) ? 1 : 3; }
};

class PVideoDataHigh : public PVideoDataOlder<87> {};
class PVideoDataLow : public PVideoDataOlder<91> {};
class PVideoDataMedium : public PVideoDataOlder<101> {};

// The video header of the current form, written in line.
struct Video3Header {
  static constexpr uint32_t kFrameMask = 0xFFFFFF;
  // The sender clears this bit of the media engine's flag byte.
  static constexpr uint8_t kClearedFlag = 2;
  uint32_t frame = 0;
  uint8_t infoA = 0;
  uint8_t infoB = 0;
  uint8_t kinds = 0;  // frame type in the high 4 bits, stream type in the low 4
  uint8_t infoC = 0;  // the media engine's packetisation mode
  uint8_t flags = 0;
  uint8_t infoD = 0;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  TAVIX_PROTOCOL_RECORD(Video3Header, frame, infoA, infoB, kinds, infoC, flags, infoD,
                        reserved1, reserved2)

  static uint8_t makeKinds(int frameType, int streamType) {
    return static_cast<uint8_t>(((frameType & 15) << 4) | (streamType & 15));
  }
  static uint8_t makeFlags(uint8_t mediaEngineFlags) {
    return static_cast<uint8_t>(mediaEngineFlags & ~kClearedFlag);
  }
  int frameType() const { return kinds >> 4; }
  int streamType() const { return kinds & 15; }
};

class PVideoData3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoData3, 1, 103)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;  // per stream
  uint16_t sentTs = 0;
  Video3Header header;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, header, payload)
};

class PVideoRexferReq4 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoRexferReq4, 1, 107)
  static constexpr size_t kMaxSeqs = 64;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::set<uint16_t> seqs;
  uint32_t requestTs = 0;  // low 32 bits of the monotonic ms
  uint8_t streamType = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, seqs, requestTs, streamType)
};

class PVideoRexferRes4 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoRexferRes4, 1, 108)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint16_t sentTs = 0;  // of the first sending
  uint32_t requestTs = 0;
  Video3Header header;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sentTs, requestTs, header, payload)
};

// A video control packet from the server, of user uid.
class PTavixRTCPToClient : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PTavixRTCPToClient, 1, 115)
  uint32_t value1 = 0;
  uint32_t uid = 0;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(value1, uid, payload)
};

// A video control packet to the server: a packed broadcast::PVideoRtcp.
class PTavixRTCPToVos : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PTavixRTCPToVos, 1, 116)
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, payload)
};

class PStreamMessage : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PStreamMessage, 1, 119)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t ts = 0;
  std::string payload;
  TAVIX_PROTOCOL_FIELDS(cid, uid, streamId, seq, ts, payload)
};

class PStreamMessageNak : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PStreamMessageNak, 1, 120)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint16_t streamId = 0;
  std::vector<uint32_t> seqs;
  uint32_t requestTs = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, streamId, seqs, requestTs)
};

class PStreamMessageRexferred : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PStreamMessageRexferred, 1, 121)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t ts = 0;
  std::string payload;
  uint32_t requestTs = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, streamId, seq, ts, payload, requestTs)
};

class PStreamMessageSync : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PStreamMessageSync, 1, 122)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t streamId = 0;
  uint32_t seq = 0;
  uint32_t ts = 0;
  uint32_t lastSeq = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, streamId, seq, ts, lastSeq)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
