// Peer-to-peer paths: the ICE rendezvous servers (server type 200), the pings
// between peers (201), and the report load balancer (305).
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/protocol/message.h"

namespace tavix {
namespace rtc {
namespace protocol {

struct peer_id {
  std::string id;  // "peer-" and a number
  uint32_t uid = 0;
  TAVIX_PROTOCOL_RECORD(peer_id, id, uid)
};

// The text, one space and the user identifier.
std::ostream& operator<<(std::ostream& os, const peer_id& peer);
// The element text of make_string.
std::string element_text(const peer_id& peer);

// The controller's record of a peer; it never travels.
struct peer_info {
  std::string id;
  uint32_t uid = 0;
  std::vector<commons::address_info_v2> addresses;
};

std::ostream& operator<<(std::ostream& os, const peer_info& peer);

// A resource, a peer and its user: the leave (uri 5), its answer (6) and the
// server's notice that the local address changed (22).
template <uint16_t Uri>
class PIcePeerMessage : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PIcePeerMessage, 200, Uri)
  std::string resource;
  std::string peerId;
  uint32_t uid = 0;
  TAVIX_PROTOCOL_FIELDS(resource, peerId, uid)
};

class p_quit_ice : public PIcePeerMessage<5> {};
class p_quit_ice_reply : public PIcePeerMessage<6> {};
class p_peer_change_addr : public PIcePeerMessage<22> {};

class p_ping_ice2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_ping_ice2, 200, 12)
  std::string resource;
  std::string peerId;
  uint32_t uid = 0;
  uint16_t seq = 0;
  TAVIX_PROTOCOL_FIELDS(resource, peerId, uid, seq)
};

class p_pong_ice2 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_pong_ice2, 200, 13)
  std::string resource;
  std::string peerId;
  uint32_t uid = 0;
  uint16_t seq = 0;
  std::vector<peer_id> peers;
  TAVIX_PROTOCOL_FIELDS(resource, peerId, uid, seq, peers)
};

class p_join_ice3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_join_ice3, 200, 18)
  std::string appId;
  std::string resource;  // application identifier, "-", channel name
  std::string peerId;
  uint32_t uid = 0;
  std::vector<commons::address_info_v2> addresses;
  std::map<uint32_t, std::string> detail;  // sent empty
  TAVIX_PROTOCOL_FIELDS(appId, resource, peerId, uid, addresses, detail)
};

class p_join_ice3_reply : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_join_ice3_reply, 200, 19)
  uint32_t code = 0;
  std::string resource;
  std::string peerId;
  uint32_t uid = 0;
  std::string publicIp;  // with publicPorts, the public address_info_v2
  std::vector<uint16_t> publicPorts;
  std::vector<peer_id> peers;
  std::map<uint32_t, std::string> detail;
  TAVIX_PROTOCOL_FIELDS(code, resource, peerId, uid, publicIp, publicPorts, peers, detail)

  commons::address_info_v2 publicAddress() const { return {publicIp, publicPorts}; }
};

class p_stun_request3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_stun_request3, 200, 20)
  std::string resource;
  std::string peerId;
  std::string targetPeerId;
  uint32_t uid = 0;
  uint32_t targetUid = 0;
  std::map<uint32_t, std::string> detail;  // sent empty
  TAVIX_PROTOCOL_FIELDS(resource, peerId, targetPeerId, uid, targetUid, detail)
};

class p_start_stun3 : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(p_start_stun3, 200, 21)
  std::string resource;
  std::string peerId;
  std::string token;
  std::string targetPeerId;
  std::vector<commons::address_info_v2> addresses;
  uint32_t uid = 0;
  uint32_t targetUid = 0;
  uint32_t rtt = 0;
  std::map<uint32_t, std::string> detail;
  TAVIX_PROTOCOL_FIELDS(resource, peerId, token, targetPeerId, addresses, uid, targetUid, rtt,
                        detail)
};

// A ping between peers (uri 16) and its answer (17), which echoes the ping.
template <uint16_t Uri>
class PPeerPing : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PPeerPing, 201, Uri)
  std::string resource;
  std::string fromPeerId;
  std::string toPeerId;
  uint32_t fromUid = 0;
  uint32_t toUid = 0;
  uint64_t ts = 0;  // monotonic ms of the ping
  TAVIX_PROTOCOL_FIELDS(resource, fromPeerId, toPeerId, fromUid, toUid, ts)
};

class p_ping_peer2 : public PPeerPing<16> {};
class p_pong_peer2 : public PPeerPing<17> {};

class PJoinReq : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PJoinReq, 305, 3)
  uint64_t ts = 0;  // ms since the epoch
  TAVIX_PROTOCOL_FIELDS(ts)
};

class PJoinRes : public commons::packet {
  TAVIX_PROTOCOL_MESSAGE(PJoinRes, 305, 4)
  uint32_t code = 0;
  std::vector<commons::address_info_v2> servers;
  TAVIX_PROTOCOL_FIELDS(code, servers)
};

}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
