// Datagrams from bytes into a joined direct-path controller whose other user
// is connected: each names its sender (the ICE server, the connected peer or
// a stranger), its header's server type and uri and the bytes after the
// header; time may pass between them. Shared by the seeded test and the
// libFuzzer target. Nothing may crash, read out of bounds or grow a table
// past its bound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/packer.h"
#include "sdk/protocol/broadcast_messages.h"
#include "sdk/protocol/media_messages.h"
#include "sdk/protocol/p2p_messages.h"
#include "sdk/rtc/call/p2p_controller.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/call/tests/vos_fixture.h"

namespace tavix {
namespace rtc {
namespace testing {

// The seeds and the driver share these values, because a message is matched by resource, peer id
// and sender address. The resource is the application id, a dash and the channel name, so its
// ending must agree with the channel "fuzz" joined in DriveP2PDatagrams.
struct P2PDriverIdentity {
  static constexpr uint32_t kLocalUid = 1;
  static constexpr uint32_t kPeerUid = 2;
  static constexpr uint16_t kIcePort = 3000;
  static constexpr uint16_t kPeerPort = 3999;
  static constexpr uint16_t kStrangerPort = 3998;
  static std::string resource() { return "0123456789abcdef0123456789abcdef-fuzz"; }
  // The process's peer id: "peer-" and the join time of the first call (0).
  static std::string peerId() { return "peer-0"; }
  static std::string otherPeerId() { return "peer-other"; }
};

// One datagram of the input as the seeds write it.
inline void WriteP2PDatagram(kolvane::fuzz::FuzzInputWriter& w, uint32_t source, const commons::packet& message,
                             uint32_t advanceMs, bool sendVideo = false) {
  commons::packer p;
  message.pack(p);
  std::vector<uint8_t> body;
  // Drops the six header bytes, since the driver builds its own header from the server type and
  // uri written separately. A message with nothing after its header gives an empty body.
  if (p.length() > 6) body.assign(p.buffer() + 6, p.buffer() + p.length());
  // Matches the largest body the driver reads. A longer one would leave the rest of the input out
  // of step with the reads.
  if (body.size() > 600) body.resize(600);
  // The order and widths here must mirror the reads in DriveP2PDatagrams: values read with
  // ReadRange are written as 32 bits, the server type as 16 and the flags as 8. A change on one
  // side alone turns every seed into noise.
  w.Write<uint32_t>(source).Write<uint16_t>(message.server_type).Write<uint32_t>(message.uri);
  w.Write<uint32_t>(static_cast<uint32_t>(body.size())).Raw(body);
  w.Write<uint8_t>(advanceMs != 0);
  if (advanceMs != 0) w.Write<uint32_t>(advanceMs);
  w.Write<uint8_t>(sendVideo);
  // A payload of 32 bytes on stream type 0, the one that goes over the direct path.
  if (sendVideo) w.Write<uint32_t>(32).Write<uint32_t>(0);
}

// Named seeds: every message the controller handles, addressed to it, from
// the sender it counts from and from a stranger, and one input carrying them
// all with time passing and video sent between them.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> P2PDatagramSeeds() {
  using I = P2PDriverIdentity;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  kolvane::fuzz::FuzzInputWriter all;
  // Each message yields three uses: alone from its proper sender with a video packet after it,
  // alone from the stranger (source 2), and appended to the combined input with 1000 ms after it.
  // The order of the add calls is therefore the order of datagrams in the "all" seed.
  auto add = [&](const std::string& name, uint32_t source, const commons::packet& m) {
    kolvane::fuzz::FuzzInputWriter one;
    WriteP2PDatagram(one, source, m, 0, true);
    seeds.emplace_back(name, one.bytes());
    kolvane::fuzz::FuzzInputWriter other;
    WriteP2PDatagram(other, 2, m, 0, false);
    seeds.emplace_back(name + "_stranger", other.bytes());
    WriteP2PDatagram(all, source, m, 1000, true);
  };
  protocol::p_join_ice3_reply join;
  join.resource = I::resource();
  join.peerId = I::peerId();
  join.uid = I::kLocalUid;
  join.publicIp = "127.0.0.1";
  join.publicPorts = {4000};
  // The list also names this client itself, so the controller has to cope with its own entry among
  // the peers.
  join.peers = {{I::otherPeerId(), I::kPeerUid}, {I::peerId(), I::kLocalUid}};
  add("join_reply", 0, join);
  protocol::p_pong_ice2 pongIce;
  pongIce.resource = I::resource();
  pongIce.peerId = I::peerId();
  pongIce.uid = I::kLocalUid;
  pongIce.seq = 1;
  pongIce.peers = join.peers;
  add("pong_ice", 0, pongIce);
  protocol::p_start_stun3 stun;
  stun.resource = I::resource();
  stun.peerId = I::peerId();
  stun.token = "stun";
  stun.targetPeerId = I::otherPeerId();
  stun.addresses = {commons::address_info_v2("127.0.0.1", {I::kPeerPort})};
  stun.uid = I::kLocalUid;
  // Uid 5 is not the user the driver has already connected, which is 2, so this start concerns a
  // further user.
  stun.targetUid = 5;
  stun.rtt = 20;
  stun.detail = {{1, "3"}, {2, "0"}};
  add("start_stun", 0, stun);
  protocol::p_quit_ice_reply quit;
  quit.resource = I::resource();
  quit.peerId = I::peerId();
  quit.uid = I::kLocalUid;
  add("quit_reply", 0, quit);
  protocol::p_peer_change_addr change;
  change.resource = I::resource();
  change.peerId = I::peerId();
  change.uid = I::kLocalUid;
  add("change_addr", 0, change);
  protocol::p_ping_peer2 ping;
  ping.resource = I::resource();
  ping.fromPeerId = I::otherPeerId();
  ping.toPeerId = I::peerId();
  ping.fromUid = I::kPeerUid;
  ping.toUid = I::kLocalUid;
  ping.ts = 999000;
  add("ping_peer", 1, ping);
  protocol::p_pong_peer2 pong;
  pong.resource = ping.resource;
  pong.fromPeerId = ping.fromPeerId;
  pong.toPeerId = ping.toPeerId;
  pong.fromUid = ping.fromUid;
  pong.toUid = ping.toUid;
  pong.ts = 999990;
  add("pong_peer", 1, pong);
  protocol::PAudioData_p2p audio;
  audio.uid = I::kPeerUid;
  audio.flag = 1;
  audio.payload = "audio";
  add("audio", 1, audio);
  protocol::PVideoDataHigh high;
  high.uid = I::kPeerUid;
  high.flags = 0x98;
  high.payload = "high";
  add("video_high", 1, high);
  protocol::PVideoData3 video3;
  video3.uid = I::kPeerUid;
  video3.payload = "video3";
  add("video3", 1, video3);
  protocol::PBroadcastPacket3 broadcast;
  broadcast.uid = I::kPeerUid;
  broadcast.packet = "b";
  add("broadcast", 1, broadcast);
  protocol::PStreamMessage stream;
  stream.uid = I::kPeerUid;
  stream.payload = "s";
  add("stream", 1, stream);
  // Added last, because the combined input is complete only after every add call has run.
  seeds.emplace_back("all", all.bytes());
  return seeds;
}

// A socket that sends only to loopback: the input names any candidate
// address, and nothing may leave the machine.
class LoopbackOnlyUdp : public commons::udp_server_base {
 public:
  explicit LoopbackOnlyUdp(std::unique_ptr<commons::udp_server_base> inner) : inner_(std::move(inner)) {}
  void close() override { inner_->close(); }
  void set_port_allocator(std::shared_ptr<commons::port_allocator>& a) override { inner_->set_port_allocator(a); }
  void set_proxy_server(const commons::socks5_client* relay) override { inner_->set_proxy_server(relay); }
  bool bind(datagram_callback&& callback, int family, const std::string& ip, unsigned short port,
            size_t tries) override {
    return inner_->bind(std::move(callback), family, ip, port, tries);
  }
  // A target outside loopback gets -49 without the inner socket being called. All three send
  // functions need this guard, as each is a separate way out.
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& m) override {
    return local(to) ? inner_->send_message(to, m) : -49;
  }
  // When the target is refused, length is left as the caller passed it.
  int send_message(const commons::ip::sockaddr_t& to, const commons::packet& m, size_t& length) override {
    return local(to) ? inner_->send_message(to, m, length) : -49;
  }
  int send_buffer(const commons::ip::sockaddr_t& to, const char* data, size_t n) override {
    return local(to) ? inner_->send_buffer(to, data, n) : -49;
  }
  const commons::ip::sockaddr_t& local_address() const override { return inner_->local_address(); }
  bool binded() const override { return inner_->binded(); }
  int set_socket_buffer_size(int bytes) override { return inner_->set_socket_buffer_size(bytes); }

  static bool local(const commons::ip::sockaddr_t& a) {
    if (a.is_ipv4()) return (ntohl(a.sin4.sin_addr.s_addr) >> 24) == 127;
    return a.is_ipv6() && IN6_IS_ADDR_LOOPBACK(&a.sin6.sin6_addr);
  }

 private:
  std::unique_ptr<commons::udp_server_base> inner_;
};

class LoopbackOnlyEngine : public LoopEngine {
 public:
  std::unique_ptr<commons::udp_server_base> createUdpServer() override {
    // The qualified call reaches the base class; without it the function would call itself without
    // end. Every UDP socket made through this engine is wrapped this way.
    return std::make_unique<LoopbackOnlyUdp>(LoopEngine::createUdpServer());
  }
};

// Hands the bytes straight to the controller with a chosen source address, so no socket is
// involved and a sender can be played freely. Bytes whose header does not parse stop here and do
// not reach onPacket.
inline void p2pDeliver(P2PController& c, const commons::ip::sockaddr_t& from, const std::string& bytes) {
  commons::unpacker up(bytes.data(), bytes.size());
  uint16_t serverType = 0, uri = 0;
  if (!commons::event_dispatcher::parse_event(up, serverType, uri)) return;
  c.onPacket(from, up, serverType, uri);
}

inline std::string p2pBytes(const commons::packet& m) {
  commons::packer p;
  m.pack(p);
  return std::string(p.buffer(), p.length());
}

// Returns false when a bound was broken.
inline bool DriveP2PDatagrams(const uint8_t* data, size_t size) {
  using I = P2PDriverIdentity;
  kolvane::fuzz::FuzzInput in(data, size);
  commons::sim_timer_source sim;
  // From here steady_now_ms() follows sim, so the outcome depends on the input alone and not on
  // real time. The source is declared before everything that reads the clock and so outlives it.
  commons::scoped_clock_source clock(sim);
  FakeHost host(sim);
  FakeFactory factory(sim);
  LoopbackOnlyEngine engine;
  CallContext call(host, factory, "/nonexistent-config-dir");
  call.params().channelMode.setValue(3);
  protocol::CmdJoinChannel cmd;
  cmd.key = "key";
  cmd.channel = "fuzz";
  cmd.uid = I::kLocalUid;
  if (call.startCall(cmd) != 0) return true;
  call.setUid(I::kLocalUid);
  CallLookupServices services(call, engine);
  P2PSettings settings;
  settings.builtinIceServers = {"127.0.0.1"};
  settings.icePortBase = I::kIcePort;
  settings.localIp4 = "127.0.0.1";
  P2PController c(call, services, settings, IP2PController::kLinkId);
  signal::VocsEventData e;
  // The event with the channel id starts the path. The low two bits of 4 are zero, so the ICE port
  // stays 3000 and matches the ice address below; another id could make the server's datagrams
  // look like a stranger's.
  e.cid = 4;
  call.signals().vocsEvent.emit(e);
  const commons::ip::sockaddr_t ice = loopback(I::kIcePort);
  const commons::ip::sockaddr_t peer = loopback(I::kPeerPort);
  const commons::ip::sockaddr_t stranger = loopback(I::kStrangerPort);
  // Joined, with the other user connected and measured.
  protocol::p_join_ice3_reply joined;
  joined.resource = c.resource();
  joined.peerId = c.peerId();
  joined.uid = I::kLocalUid;
  joined.peers = {{I::otherPeerId(), I::kPeerUid}};
  p2pDeliver(c, ice, p2pBytes(joined));
  protocol::p_start_stun3 stun;
  stun.resource = c.resource();
  stun.peerId = c.peerId();
  stun.token = "t";
  stun.targetPeerId = I::otherPeerId();
  stun.addresses = {commons::address_info_v2("127.0.0.1", {I::kPeerPort})};
  stun.uid = I::kLocalUid;
  stun.targetUid = I::kPeerUid;
  p2pDeliver(c, ice, p2pBytes(stun));
  protocol::p_pong_peer2 pong;
  pong.resource = c.resource();
  pong.fromPeerId = I::otherPeerId();
  pong.toPeerId = c.peerId();
  pong.fromUid = I::kPeerUid;
  pong.toUid = I::kLocalUid;
  // A pong stamped with the current time has age 0, which gives a delay of 0 / 2 + 1 = 1 ms. This
  // one sample is what makes the path good.
  pong.ts = commons::steady_now_ms();
  p2pDeliver(c, peer, p2pBytes(pong));
  // A failed setup also returns false. Otherwise a broken handshake would go unnoticed, with the
  // whole input running against a path that never connected.
  if (c.connected().size() != 1 || !c.isChannelGood()) return false;
  while (!in.empty()) {
    uint32_t source = in.ReadRange(0, 2);
    uint16_t serverType = in.Read<uint16_t>();
    // Message numbers above 130 are not produced, so this limit has to grow if the controller is
    // to handle a higher one.
    uint16_t uri = static_cast<uint16_t>(in.ReadRange(0, 130));
    uint32_t length = in.ReadRange(0, 600);
    std::vector<uint8_t> body = in.ReadBytes(length);
    std::string bytes(6, '\0');
    bytes.append(body.begin(), body.end());
    const size_t total = bytes.size();
    // The header is little-endian and its length includes the six header bytes. The largest
    // datagram is 606 bytes, or 0x025E, stored as 5E 02. The length always agrees with the real
    // size, so the input varies what lies behind it.
    bytes[0] = static_cast<char>(total & 0xFF);
    bytes[1] = static_cast<char>(total >> 8);
    bytes[2] = static_cast<char>(serverType & 0xFF);
    bytes[3] = static_cast<char>(serverType >> 8);
    bytes[4] = static_cast<char>(uri & 0xFF);
    bytes[5] = static_cast<char>(uri >> 8);
    p2pDeliver(c, source == 0 ? ice : source == 1 ? peer : stranger, bytes);
    if (in.ReadBool()) {
      // One step can pass the 30000 ms limits, so a single datagram may be followed by the loss of
      // the peer and of the ICE server.
      sim.advance(in.ReadRange(0, 40000));
    }
    // Media over the path, as the call manager offers it.
    if (in.ReadBool()) {
      video_packet_t v;
      v.payload.assign(in.ReadRange(0, 64), 'v');
      v.setStreamType(static_cast<uint8_t>(in.ReadRange(0, 2)));
      c.sendVideoPacket(v);
    }
    if (c.peers().size() > P2PController::kMaxPeers) return false;
    // The bounds are checked after every datagram, so a table that grows too large and shrinks
    // again is still caught. The tables may hold one entry more than kMaxPeers, and the four
    // delays are the window that UpdateDelay keeps.
    for (const auto* table : {&c.candidates(), &c.connecting(), &c.connected(), &c.dead()}) {
      if (table->size() > P2PController::kMaxPeers + 1) return false;
      for (const auto& entry : *table) {
        if (entry.second.peer.addresses.size() > P2PController::kMaxCandidates) return false;
        if (entry.second.delays.size() > 4) return false;
      }
    }
  }
  return true;
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
