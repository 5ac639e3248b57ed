#include "tests/service/ice_role.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <sstream>
#include <utility>

#include "sdk/commons/packer.h"
#include "sdk/commons/packet.h"

namespace tavix {
namespace testservice {

using commons::ip::sockaddr_t;

namespace {

template <typename Message>
bool readMessage(commons::unpacker& up, Message& m) {
  m.unmarshall(up);
  return up.ok();
}

// Evenly spread: |percent| of every hundred counted calls say yes.
bool takeShare(uint32_t& counter, uint32_t percent) {
  if (percent == 0) return false;
  uint32_t n = counter++ % 100;
  return (n * percent) / 100 != ((n + 1) * percent) / 100;
}

}  // namespace

// One forwarding port between two users: what one sends reaches the other.
struct IceRole::Relay {
  Relay(IceRole& owner, const sockaddr_t& first, const sockaddr_t& second)
      : owner(owner), first(first), second(second) {
    udp = std::make_unique<commons::libevent::udp_server>(owner.engine_, nullptr);
    ok = udp->bind([this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t,
                          uint16_t) { onDatagram(from, up); },
                   AF_INET, std::string(), 0, 1);
  }
  ~Relay() {
    timer.reset();
    udp.reset();
  }
  void onDatagram(const sockaddr_t& from, commons::unpacker& up) {
    // The datagram whole: the callback's reader starts after the length.
    std::string bytes(up.data(), up.length());
    sockaddr_t to;
    if (from == first) {
      to = second;
    } else if (from == second) {
      to = first;
    } else {
      return;
    }
    if (takeShare(dropCounter, owner.options_.relayDropPercent)) return;
    ++owner.forwarded_;
    if (owner.options_.relayDelayMs == 0) {
      udp->send_buffer(to, bytes.data(), bytes.size());
      return;
    }
    // Bounded like a router queue: beyond it the datagram is dropped.
    if (queue.size() >= 4096) return;
    queue.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(owner.options_.relayDelayMs), to,
                     std::move(bytes)});
    if (queue.size() == 1) arm();
  }
  void arm() {
    if (queue.empty()) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - std::chrono::steady_clock::now());
    uint32_t ms = static_cast<uint32_t>(std::max<int64_t>(left.count(), 1));
    if (!timer) {
      timer.reset(owner.engine_.create_timer(
          [this](commons::timer_base* t) {
            t->cancel();
            sendDue();
          },
          ms, false));
    }
    timer->schedule(ms);
  }
  void sendDue() {
    auto now = std::chrono::steady_clock::now();
    while (!queue.empty() && queue.front().due <= now) {
      udp->send_buffer(queue.front().to, queue.front().bytes.data(), queue.front().bytes.size());
      queue.pop_front();
    }
    arm();
  }
  struct Held {
    std::chrono::steady_clock::time_point due;
    sockaddr_t to;
    std::string bytes;
  };
  IceRole& owner;
  sockaddr_t first;
  sockaddr_t second;
  std::unique_ptr<commons::libevent::udp_server> udp;
  std::unique_ptr<commons::timer_base> timer;
  std::deque<Held> queue;
  uint32_t dropCounter = 0;
  bool ok = false;
};

IceRole::IceRole(commons::libevent::event_engine& engine, IceOptions options, uint16_t port, LogSink log)
    : engine_(engine), options_(std::move(options)), log_(std::move(log)) {
  udp_ = std::make_unique<commons::libevent::udp_server>(engine_, nullptr);
  ok_ = udp_->bind([this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t,
                          uint16_t uri) { onPacket(from, up, uri); },
                   AF_INET, std::string(), port, 1);
  if (ok_) port_ = udp_->local_address().host_port();
}

IceRole::~IceRole() {
  relays_.clear();
  udp_.reset();
}

size_t IceRole::count(uint16_t uri) const {
  auto it = counts_.find(uri);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<IceRole::Member> IceRole::members(const std::string& resource) const {
  auto it = groups_.find(resource);
  return it == groups_.end() ? std::vector<Member>() : it->second;
}

bool IceRole::dropHere() { return takeShare(dropCounter_, options_.dropPercent); }

IceRole::Member* IceRole::find(const std::string& resource, uint32_t uid) {
  auto it = groups_.find(resource);
  if (it == groups_.end()) return nullptr;
  for (Member& m : it->second) {
    if (m.uid == uid) return &m;
  }
  return nullptr;
}

std::vector<protocol::peer_id> IceRole::groupOf(const std::string& resource) const {
  std::vector<protocol::peer_id> out;
  auto it = groups_.find(resource);
  if (it != groups_.end()) {
    for (const Member& m : it->second) out.push_back({m.peerId, m.uid});
  }
  if (options_.thirdMember) out.push_back({"peer-third", 0xFFFFFF00u});
  return out;
}

void IceRole::onPacket(const sockaddr_t& from, commons::unpacker& up, uint16_t uri) {
  ++counts_[uri];
  if (options_.silent || dropHere()) return;
  std::string who = commons::ip::to_string(from);
  switch (uri) {
    case protocol::p_join_ice3::URI: {
      protocol::p_join_ice3 m;
      if (!readMessage(up, m)) break;
      log_("[ice] join '" + m.resource + "' " + m.peerId + " " + std::to_string(m.uid) + " from " + who);
      onJoin(from, m);
      break;
    }
    case protocol::p_ping_ice2::URI: {
      protocol::p_ping_ice2 m;
      if (!readMessage(up, m)) break;
      protocol::p_pong_ice2 pong;
      pong.resource = m.resource;
      pong.peerId = m.peerId;
      pong.uid = m.uid;
      pong.seq = m.seq;
      pong.peers = groupOf(m.resource);
      udp_->send_message(from, pong);
      break;
    }
    case protocol::p_quit_ice::URI: {
      protocol::p_quit_ice m;
      if (!readMessage(up, m)) break;
      log_("[ice] quit '" + m.resource + "' " + std::to_string(m.uid) + " from " + who);
      auto it = groups_.find(m.resource);
      if (it != groups_.end()) {
        auto& list = it->second;
        list.erase(std::remove_if(list.begin(), list.end(), [&](const Member& x) { return x.uid == m.uid; }),
                   list.end());
        if (list.empty()) groups_.erase(it);
      }
      protocol::p_quit_ice_reply reply;
      reply.resource = m.resource;
      reply.peerId = m.peerId;
      reply.uid = m.uid;
      udp_->send_message(from, reply);
      break;
    }
    case protocol::p_stun_request3::URI: {
      protocol::p_stun_request3 m;
      if (!readMessage(up, m)) break;
      onStunRequest(m);
      break;
    }
    default:
      log_("[ice] uri " + std::to_string(uri) + " from " + who + " ignored");
      break;
  }
}

void IceRole::onJoin(const sockaddr_t& from, protocol::p_join_ice3& m) {
  Member* existing = find(m.resource, m.uid);
  if (existing == nullptr) {
    if (groups_.count(m.resource) == 0 && groups_.size() >= IceOptions::kMaxGroups) return;
    auto& list = groups_[m.resource];
    if (list.size() >= IceOptions::kMaxMembers) return;
    list.push_back(Member());
    existing = &list.back();
  }
  existing->address = from;
  existing->peerId = m.peerId;
  existing->uid = m.uid;
  existing->local = m.addresses;
  if (existing->local.size() > 8) existing->local.resize(8);
  protocol::p_join_ice3_reply reply;
  reply.code = 0;
  reply.resource = m.resource;
  reply.peerId = m.peerId;
  reply.uid = m.uid;
  reply.publicIp = commons::ip::address_to_ip(from);
  reply.publicPorts = {from.host_port()};
  reply.peers = groupOf(m.resource);
  udp_->send_message(from, reply);
}

std::vector<commons::address_info_v2> IceRole::candidatesOf(const Member& m, const Member& to) {
  if (options_.relay) {
    std::string one = commons::ip::to_string(m.address), two = commons::ip::to_string(to.address);
    std::string key = one < two ? one + " " + two : two + " " + one;
    auto& relay = relays_[key];
    if (!relay) relay = std::make_unique<Relay>(*this, m.address, to.address);
    if (!relay->ok) return {};
    return {commons::address_info_v2("127.0.0.1", {relay->udp->local_address().host_port()})};
  }
  // Only loopback candidates are handed out: a client's other local
  // addresses would have the users' pings leave loopback.
  std::vector<commons::address_info_v2> out;
  for (const auto& a : m.local) {
    if (a.ip.compare(0, 4, "127.") == 0 || a.ip == "::1") out.push_back(a);
  }
  commons::address_info_v2 seen(m.address);
  if (std::find(out.begin(), out.end(), seen) == out.end()) out.push_back(seen);
  return out;
}

void IceRole::sendStart(const std::string& resource, const Member& to, const Member& other,
                        const std::string& token) {
  protocol::p_start_stun3 m;
  m.resource = resource;
  m.peerId = to.peerId;
  m.token = token;
  m.targetPeerId = other.peerId;
  m.addresses = candidatesOf(other, to);
  m.uid = to.uid;
  m.targetUid = other.uid;
  m.rtt = options_.threshold;
  m.detail = options_.options;
  udp_->send_message(to.address, m);
}

void IceRole::onStunRequest(protocol::p_stun_request3& m) {
  Member* a = find(m.resource, m.uid);
  Member* b = find(m.resource, m.targetUid);
  if (a == nullptr || b == nullptr) return;
  Member from = *a;
  Member target = *b;
  std::string token = "stun-" + std::to_string(++tokenCounter_);
  sendStart(m.resource, from, target, token);
  sendStart(m.resource, target, from, token);
}

int IceRole::sendPeerChangeAddr(uint32_t uid) {
  int sent = 0;
  for (const auto& group : groups_) {
    for (const Member& m : group.second) {
      if (m.uid != uid) continue;
      protocol::p_peer_change_addr notice;
      notice.resource = group.first;
      notice.peerId = m.peerId;
      notice.uid = m.uid;
      if (udp_->send_message(m.address, notice) == 0) ++sent;
    }
  }
  return sent;
}

std::string IceRole::command(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  in >> word;
  auto onOff = [&in](bool& flag) {
    std::string v;
    in >> v;
    flag = v == "on";
    return v;
  };
  if (word == "silence") return "[ice] silence " + onOff(options_.silent);
  if (word == "third") return "[ice] third " + onOff(options_.thirdMember);
  if (word == "relay") return "[ice] relay " + onOff(options_.relay);
  uint32_t value = 0;
  if (word == "drop" && (in >> value) && value <= 100) {
    options_.dropPercent = value;
    return "[ice] drop " + std::to_string(value);
  }
  if (word == "threshold" && (in >> value)) {
    options_.threshold = value;
    return "[ice] threshold " + std::to_string(value);
  }
  if (word == "relay-delay" && (in >> value)) {
    options_.relayDelayMs = value;
    return "[ice] relay-delay " + std::to_string(value);
  }
  if (word == "relay-drop" && (in >> value) && value <= 100) {
    options_.relayDropPercent = value;
    return "[ice] relay-drop " + std::to_string(value);
  }
  if (word == "option" && (in >> value)) {
    std::string text;
    in >> text;
    if (text.empty()) {
      options_.options.erase(value);
    } else {
      options_.options[value] = text;
    }
    return "[ice] option " + std::to_string(value) + " '" + text + "'";
  }
  if (word == "send") {
    uint32_t uri = 0, uid = 0;
    if ((in >> uri) && uri == 22 && (in >> uid)) {
      return "[ice] sent 22 to " + std::to_string(sendPeerChangeAddr(uid)) + " members";
    }
  }
  return "[ice] unknown command '" + line + "'";
}

}  // namespace testservice
}  // namespace tavix
