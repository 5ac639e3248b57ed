// Media-server link (server type 1): login and quit, keep-alive pings, the echo
// test, client role, settings synchronisation, remote parameter commands, stream
// subscription and the choice of a remote user's video stream.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

class PQuitVos : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PQuitVos, 1, 3)
  uint32_t cid = 0;
  uint32_t uid = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid)
};

// The second ping, answering a pong.
class PPing2_v2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPing2_v2, 1, 20)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;   // shared with PPing1_v5
  uint64_t echo = 0;  // the echo of the pong just received
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, echo)
};

class PTestCommand : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PTestCommand, 1, 29)
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  std::string parameters;  // a JSON object of engine parameters
  TAVIX_PROTOCOL_FIELDS(value1, value2, parameters)
};

class PPongET : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPongET, 1, 65)
  uint16_t seq = 0;
  uint16_t ts = 0;
  TAVIX_PROTOCOL_FIELDS(seq, ts)
};

class PLoginVos_v6 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PLoginVos_v6, 1, 68)
  static constexpr uint32_t kProtocolVersion = 7;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t proto = kProtocolVersion;
  uint64_t ts = 0;  // ms since the epoch
  std::map<int32_t, std::string> detail;
  std::string ticket;
  TAVIX_PROTOCOL_FIELDS(cid, uid, proto, ts, detail, ticket)
};

class PLoginVosRes_v2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PLoginVosRes_v2, 1, 69)
  uint32_t code = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint64_t serverTs = 0;
  TAVIX_PROTOCOL_FIELDS(code, value2, value3, serverTs)
};

// Four values the client reads and drops: the answers to the bitrate request
// (uri 83) and to the stream subscription (uri 95).
template <uint16_t Uri>
class PFourValueAnswer : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PFourValueAnswer, 1, Uri)
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t value3 = 0;
  uint32_t value4 = 0;
  TAVIX_PROTOCOL_FIELDS(value1, value2, value3, value4)
};

class PVideoBitrateReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoBitrateReq, 1, 82)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint32_t streamType = 0;  // 0 high, 1 low
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, streamType)
};

class PVideoBitrateRes : public PFourValueAnswer<83> {};

class PStreamSubscriptionReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PStreamSubscriptionReq, 1, 94)
  // Bits of streams.
  static constexpr uint32_t kAudio = 1;
  static constexpr uint32_t kLowVideo = 2;
  static constexpr uint32_t kHighVideo = 4;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t reserved = 0;
  uint32_t streams = 0;
  TAVIX_PROTOCOL_FIELDS(cid, uid, reserved, streams)
};

class PStreamSubscriptionRes : public PFourValueAnswer<95> {};

// The server relays another user's key-frame request.
class PVideoSwitchStreamReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoSwitchStreamReq, 1, 100)
  uint32_t value1 = 0;
  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  uint32_t streamType = 0;
  TAVIX_PROTOCOL_FIELDS(value1, fromUid, toUid, streamType)
};

class PVideoStreamSwitchReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoStreamSwitchReq, 1, 109)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  uint16_t requestId = 0;
  uint8_t streamType = 0;  // 0 high, 1 low
  TAVIX_PROTOCOL_FIELDS(cid, uid, peerUid, requestId, streamType)
};

class PVideoStreamSwitchRes : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PVideoStreamSwitchRes, 1, 110)
  uint32_t value1 = 0;
  uint32_t peerUid = 0;
  uint32_t value3 = 0;
  uint16_t requestId = 0;
  uint32_t code = 0;
  uint8_t streamType = 0;
  TAVIX_PROTOCOL_FIELDS(value1, peerUid, value3, requestId, code, streamType)
};

// Echo-test ping of the last-mile test.
class PPing2ET : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPing2ET, 1, 113)
  uint16_t seq = 0;
  uint16_t ts = 0;  // low 16 bits of the monotonic send time
  std::string filler;
  TAVIX_PROTOCOL_FIELDS(seq, ts, filler)
};

class PClientRoleChangeReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PClientRoleChangeReq, 1, 123)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint64_t ts = 0;
  uint16_t seq = 0;
  uint16_t role = 0;
  std::string roleText;
  TAVIX_PROTOCOL_FIELDS(cid, uid, ts, seq, role, roleText)
};

class PClientRoleChangeRes : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PClientRoleChangeRes, 1, 124)
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint16_t seq = 0;
  uint16_t role = 0;
  uint32_t code = 0;
  TAVIX_PROTOCOL_FIELDS(value1, value2, seq, role, code)
};

// Keep-alive ping with the link's packet counters.
class PPing1_v5 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPing1_v5, 1, 126)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint32_t sync = 0;
  uint32_t audioTx = 0;
  uint32_t videoTx = 0;
  uint64_t ts = 0;  // monotonic ms
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sync, audioTx, videoTx, ts)
};

// Packet counters of one media kind of a link.
struct LastMileStat {
  uint32_t clientTx = 0;
  uint32_t serverRx = 0;
  uint32_t serverTx = 0;
  TAVIX_PROTOCOL_RECORD(LastMileStat, clientTx, serverRx, serverTx)
};

class PPong1_v5 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPong1_v5, 1, 127)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t seq = 0;
  uint32_t sync = 0;
  LastMileStat audio;
  LastMileStat video;
  uint64_t pingTs = 0;
  uint64_t echo = 0;
  std::map<uint32_t, uint16_t> delays;  // per remote user, ms
  TAVIX_PROTOCOL_FIELDS(cid, uid, seq, sync, audio, video, pingTs, echo, delays)
};

class PSynchronizeStatus : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PSynchronizeStatus, 1, 128)
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t sync = 0;
  std::string dataset;  // JSON text
  TAVIX_PROTOCOL_FIELDS(cid, uid, sync, dataset)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
