// The local test service's ICE role: plays the ICE servers (server type 200)
// a direct path between two users meets through. A join (18) is answered
// with 19: the group of the resource (every member, the joining one too) and
// the sender's address as the public address; a ping (12) with a pong (13)
// listing the group; a quit (5) with 6, after which the member is gone; a
// STUN request (20) with one 21 to each of the two users, each naming the
// other with its candidates (its loopback local addresses and the address it
// joined from) and the role's threshold and options. Commands go silent,
// drop a share of what
// arrives, change the threshold and options, send 22 to a member, add a
// third member to every group, and hand out forwarding ports of the role as
// the candidates ("relay on"). Every message is one log line.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/udp_server.h"
#include "sdk/protocol/p2p_messages.h"
#include "tests/service/lookup_role.h"

namespace tavix {
namespace testservice {

namespace protocol = rtc::protocol;

struct IceOptions {
  // The ports the ICE servers of the protocol listen on.
  static constexpr uint16_t kFirstPort = 3000;
  static constexpr uint16_t kLastPort = 3003;
  // Members per group and groups at most: a flood of joins must not grow
  // the role without bound.
  static constexpr size_t kMaxMembers = 16;
  static constexpr size_t kMaxGroups = 256;
  bool silent = false;  // read everything, answer nothing
  // Per cent of arriving messages dropped unread, spread evenly.
  uint32_t dropPercent = 0;
  uint32_t threshold = 20;                    // the threshold field of 21
  std::map<uint32_t, std::string> options;   // the option map of 21
  // A made-up member in every group (a third user).
  bool thirdMember = false;
  // Candidates become a forwarding port of the role, one per pair of users,
  // which passes what one of them sends on to the other.
  bool relay = false;
  // Forwarded datagrams wait this long; a per cent of them is dropped.
  uint32_t relayDelayMs = 0;
  uint32_t relayDropPercent = 0;
};

class IceRole {
 public:
  struct Member {
    commons::ip::sockaddr_t address;  // where it joined from
    std::string peerId;
    uint32_t uid = 0;
    std::vector<commons::address_info_v2> local;
  };

  IceRole(commons::libevent::event_engine& engine, IceOptions options, uint16_t port = 0,
          LogSink log = log_to_stderr);
  ~IceRole();
  IceRole(const IceRole&) = delete;
  IceRole& operator=(const IceRole&) = delete;

  bool ok() const { return ok_; }
  uint16_t port() const { return port_; }
  IceOptions& options() { return options_; }
  // Messages of |uri| that arrived (also the dropped ones).
  size_t count(uint16_t uri) const;
  // The members of a resource's group.
  std::vector<Member> members(const std::string& resource) const;
  size_t forwarded() const { return forwarded_; }

  // Sends 22 to every member with |uid|; how many got it.
  int sendPeerChangeAddr(uint32_t uid);
  // A command line, without the "ice" prefix the program's input gives it:
  // "silence on|off", "drop P", "threshold MS", "option KEY VALUE" (an empty
  // VALUE removes it), "send 22 UID", "third on|off", "relay on|off",
  // "relay-delay MS", "relay-drop P". The answer is a line for the log.
  std::string command(const std::string& line);

 private:
  struct Relay;
  void onPacket(const commons::ip::sockaddr_t& from, commons::unpacker& up, uint16_t uri);
  bool dropHere();
  void onJoin(const commons::ip::sockaddr_t& from, protocol::p_join_ice3& m);
  void onStunRequest(protocol::p_stun_request3& m);
  // Every member of the group, the asking one too.
  std::vector<protocol::peer_id> groupOf(const std::string& resource) const;
  Member* find(const std::string& resource, uint32_t uid);
  // |m|'s candidates as |to| is told them.
  std::vector<commons::address_info_v2> candidatesOf(const Member& m, const Member& to);
  void sendStart(const std::string& resource, const Member& to, const Member& other, const std::string& token);

  commons::libevent::event_engine& engine_;
  IceOptions options_;
  LogSink log_;
  std::unique_ptr<commons::libevent::udp_server> udp_;
  uint16_t port_ = 0;
  bool ok_ = false;
  std::map<uint16_t, size_t> counts_;
  std::map<std::string, std::vector<Member>> groups_;
  uint32_t dropCounter_ = 0;
  uint32_t tokenCounter_ = 0;
  // Forwarding ports by the pair's address texts.
  std::map<std::string, std::unique_ptr<Relay>> relays_;
  size_t forwarded_ = 0;
};

}  // namespace testservice
}  // namespace tavix
