/*
 * Runs a direct UDP path between this user and one other, arranged through ICE servers. A lookup
 * event picks the servers and opens the socket; their replies name the other user, a start message
 * brings that user's addresses, and an answered or received ping pins the connection to one
 * address. A user's record moves through candidates_, connecting_ and connected_, or ends in
 * dead_, driven by the timer and by the datagrams that onPacket dispatches. Before sending media,
 * the send methods ask checkChannelStatus whether the path may carry it, which also signals the
 * switch between this path and the other one.
 */
#include "sdk/rtc/call/p2p_controller.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "sdk/commons/json_wrapper.h"
#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_lookup_services.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/vos_client.h"

namespace tavix {
namespace rtc {

using commons::address_info_v2;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_DETAIL;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::ip::sockaddr_t;

namespace {

// Added to bytesSent_ for each successful send in sendMessage and sendPacket: 20 bytes of IPv4
// header and 8 of UDP, so a 1000-byte datagram counts as 1028.
constexpr uint64_t kIpUdpOverhead = 28;
// A pong whose ping left longer ago than this is stale: its delay would be
// meaningless, and a 16-bit sample of it could wrap to a good value.
constexpr uint64_t kStalePongMs = 30000;

// Lets callers skip building address strings for a log line that the active filters would drop.
bool detailOn(unsigned filter) { return (commons::log_config::enabled_filters.load() & filter) != 0; }

// Clamps instead of truncating: 70000 becomes 65535, where a plain cast would give 4464 and make a
// slow path look fast.
uint16_t saturate16(uint64_t v) { return v > 0xFFFF ? static_cast<uint16_t>(0xFFFF) : static_cast<uint16_t>(v); }

// One id for the whole process, shared by its controllers. A function-local static is built on
// first use, so it does not depend on the order in which other statics are initialised.
std::string& processPeerIdValue() {
  static std::string value;
  return value;
}

// Address text (without port) of a usable IPv4 or any IPv6 address; empty
// otherwise.
bool usable(const sockaddr_t& a) {
  if (a.is_ipv6()) return true;
  return a.is_ipv4() && !commons::ip::address_to_ip(a).empty();
}

// Takes the first port of the entry; an entry without ports gives port 0.
sockaddr_t addressOf(const address_info_v2& a) {
  return commons::ip::to_address(a.ip, a.ports.empty() ? 0 : a.ports.front());
}

std::string joinAddresses(const std::vector<address_info_v2>& list, const char* separator) {
  return commons::make_string(list, separator);
}

// Compares family, port and address, so the same host behind a different port counts as another
// sender. Families other than IPv4 and IPv6 do not match, not even with themselves. findIce and
// fromConnectedPeer rely on this to tell who sent a datagram.
bool sameAddress(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family() || a.port() != b.port()) return false;
  if (a.is_ipv4()) return a.sin4.sin_addr.s_addr == b.sin4.sin_addr.s_addr;
  if (a.is_ipv6()) {
    return a.sin6.sin6_flowinfo == b.sin6.sin6_flowinfo &&
           memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(a.sin6.sin6_addr)) == 0;
  }
  return false;
}

// Keeps the first kMaxCandidates entries. The list comes from a datagram and pingPeer sends one
// ping per address on each pass, so its length has to be bounded before it is stored.
std::vector<address_info_v2> capped(const std::vector<address_info_v2>& list) {
  size_t n = std::min(list.size(), P2PController::kMaxCandidates);
  return std::vector<address_info_v2>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
}

// The same bound for users: the list is kept per server and walked by mergePeers, so it is cut to
// kMaxPeers first.
std::vector<protocol::peer_id> cappedPeers(const std::vector<protocol::peer_id>& list) {
  size_t n = std::min(list.size(), P2PController::kMaxPeers);
  return std::vector<protocol::peer_id>(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n));
}

// Types 3 to 5 form one group: a change from 3 to 5 stays inside it, and onNetworkChanged then
// keeps the path.
bool isMobile(int type) { return type >= 3 && type <= 5; }

}  // namespace

// Masks the part before the first '-' from its fifth character on: "abcdefgh-room" becomes
// "abcd****-room". Four or fewer characters there stay as they are, and text without a '-' is
// masked to its end. The log lines pass resource_ through this because it begins with the app id.
std::string dumpResource(const std::string& resource) {
  std::string out = resource;
  size_t end = out.find('-');
  if (end == std::string::npos) end = out.size();
  for (size_t i = 4; i < end; ++i) out[i] = '*';
  return out;
}

const std::string& P2PController::processPeerId() { return processPeerIdValue(); }

// ---- records ------------------------------------------------------------------

bool P2PController::IceConnection::hasPeer(const protocol::peer_id& peer) const {
  return std::find(peers.begin(), peers.end(), peer) != peers.end();
}

// The delay is the smallest of the last four samples, so a single late pong does not spoil it.
// After 40, 35, 90, 60 it is 35; 50 pushes out the 40 and leaves 35; 55 then pushes out the 35 and
// the delay rises to 50. A lasting slowdown therefore shows only once the older low samples are
// gone.
void P2PController::PeerConnection::UpdateDelay(uint16_t sample) {
  delays.push_back(sample);
  if (delays.size() > 4) delays.pop_front();
  delay = *std::min_element(delays.begin(), delays.end());
}

// isConnectedPeer sets addressText to the address the peer was really heard from. Until then the
// last listed address stands in and is cached here; with no addresses the text stays empty.
const std::string& P2PController::PeerConnection::GetBestIP() {
  if (addressText.empty() && !peer.addresses.empty()) addressText = peer.addresses.back().ip;
  return addressText;
}

std::ostream& operator<<(std::ostream& os, const P2PController::PeerConnection& p) {
  os << "id: " << p.peer.id << ", uid: " << p.peer.uid << ", addresses: [" << commons::make_string(p.peer.addresses, ",")
     << "], *: " << commons::ip::to_string(p.connectedAddress) << ", status: " << p.state << ", lastTick: " << p.since;
  return os;
}

// ---- life cycle ----------------------------------------------------------------

P2PController::P2PController(CallContext& call, LookupServices& services, const P2PSettings& settings,
                             int linkNumber)
    : call_(call), services_(services), settings_(settings), link_(linkNumber) {
  // May be null, as when there is no event loop; join() then returns -13, and the methods that
  // send test for it.
  udp_ = services_.createUdpServer();
  if (udp_ != nullptr) {
    std::shared_ptr<commons::port_allocator> allocator = services_.portAllocator();
    if (allocator != nullptr) udp_->set_port_allocator(allocator);
    udp_->set_proxy_server(services_.proxy());
  }
  SignalCollection& s = call_.signals();
  s.leaveChannel.connect(this, &P2PController::leave);
  s.vocsEvent.connect(this, &P2PController::onVocsEvent);
  s.networkChanged.connect(this, &P2PController::onNetworkChanged);
  // onPacket hands each datagram to dispatcher_, which chooses among these handlers by message
  // type. A new message needs its entry here before its handler can run.
  dispatcher_.add_handler<protocol::p_join_ice3_reply>(this, &P2PController::onJoinIce);
  dispatcher_.add_handler<protocol::p_pong_ice2>(this, &P2PController::onPongIce);
  dispatcher_.add_handler<protocol::p_start_stun3>(this, &P2PController::onStartStun);
  dispatcher_.add_handler<protocol::p_quit_ice_reply>(this, &P2PController::onQuitIce);
  dispatcher_.add_handler<protocol::p_ping_peer2>(this, &P2PController::onPingPeer2);
  dispatcher_.add_handler<protocol::p_pong_peer2>(this, &P2PController::onPongPeer2);
  dispatcher_.add_handler<protocol::p_peer_change_addr>(this, &P2PController::onPeerChangeAddr);
  dispatcher_.add_handler<protocol::PAudioData_p2p>(this, &P2PController::onAudioData);
  dispatcher_.add_handler<protocol::PStreamMessage>(this, &P2PController::onStreamMessage);
  dispatcher_.add_handler<protocol::PVideoDataHigh>(this, &P2PController::onVideoData);
  dispatcher_.add_handler<protocol::PVideoData3>(this, &P2PController::onVideoData3);
  dispatcher_.add_handler<protocol::PBroadcastPacket3>(this, &P2PController::onBroadcastMessage);
}

P2PController::~P2PController() {
  // Sends nothing: the socket, the timer and the tables simply go.
  disconnect_all();
  // The signal slots are dropped first, so no signal can enter while the timer and the socket,
  // whose callbacks capture this object, are being released.
  timer_.reset();
  udp_.reset();
}

// The process id is made from the join time of the first call that gets here and reused
// afterwards: a join time of 123456 gives "peer-123456" for later calls too. The resource joins
// app id and channel name, as in "abcd-room". checkResource compares both with what incoming
// messages carry.
void P2PController::allocResourceAndPeerId() {
  std::string& id = processPeerIdValue();
  if (id.empty()) id = "peer-" + std::to_string(static_cast<unsigned long long>(call_.joinTime()));
  peerId_ = id;
  resource_ = services_.appId() + "-" + call_.channelName();
}

// The channel id selects both the server list and the port, so users of one channel with the same
// parameters arrive at the same servers. Id 1234567 gives the key "ice68" (67 + 1) and the port
// icePortBase + 3. Invalid json, a missing key or an empty list falls back to the builtin servers.
void P2PController::onUpdateIceAddrs() {
  ice_.clear();
  std::string key = "ice" + std::to_string(channelId_ % 100 + 1);
  commons::log(LOG_FILTER_INFO, "ice :%s", key.c_str());
  std::string list;
  commons::cjson::JsonWrapper json(call_.params().iceList2.value().c_str());
  if (json.isValid()) list = json.getStringValue(key.c_str(), "");
  std::vector<std::string> texts;
  std::stringstream ss(list);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (!item.empty()) texts.push_back(item);
  }
  if (texts.empty()) texts = settings_.builtinIceServers;
  uint16_t port = static_cast<uint16_t>(settings_.icePortBase + (channelId_ & 3));
  uint64_t now = commons::steady_now_ms();
  for (const std::string& text : texts) {
    IceConnection c;
    c.server = commons::ip::to_address(text, port);
    // The silence measured by checkIce counts from here; a zero would make the server look timed
    // out on the first pass.
    c.lastActivity = now;
    ice_.push_back(std::move(c));
  }
}

// Once a nonzero channel id is stored, later events are ignored. leave() keeps channelId_ and
// ice_, so restart() can join again without a new event.
void P2PController::onVocsEvent(const signal::VocsEventData& event) {
  if (channelId_ != 0) return;
  channelId_ = event.cid;
  onUpdateIceAddrs();
  join();
}

// Returns 0 when the path starts or already runs, -13 without a socket or when binding fails, and
// -4 for an unbound socket on an IPv6-only network, because the bind below is for AF_INET.
// started_ is set only after these exits, so a failed join can be tried again.
int P2PController::join() {
  if (started_) return 0;
  allocResourceAndPeerId();
  commons::log(LOG_FILTER_DETAIL, "[p2p] open p2p channel...");
  // leave() zeroes openTime_, so openP2P goes out once per opening; a join repeated after a failed
  // bind does not emit it again.
  if (openTime_ == 0) {
    call_.signals().openP2P.emit();
    openTime_ = commons::system_now_ms();
  }
  if (udp_ == nullptr) return -13;
  if (!udp_->binded()) {
    if (services_.ipv6Only()) return -4;
    bool bound = udp_->bind(
        [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t serverType,
               uint16_t uri) { onPacket(from, up, serverType, uri); },
        AF_INET, std::string(), 0, 1);
    if (!bound) {
      commons::log(LOG_FILTER_ERROR, "[ch%d] cannot bind to socket, err=%d", link_, commons::socket_error());
      return -13;
    }
    const sockaddr_t& local = udp_->local_address();
    // When the socket's own address is not usable, the configured local ip is announced with the
    // port the socket got. A scope suffix is cut first: "fe80::1%eth0" becomes "fe80::1". With no
    // text at all, localAddresses_ stays empty and the join still goes on.
    if (usable(local)) {
      localAddresses_.emplace_back(local);
    } else {
      std::string text = services_.ipv6Only() ? settings_.localIp6 : settings_.localIp4;
      size_t percent = text.find('%');
      if (percent != std::string::npos) text.resize(percent);
      if (!text.empty()) {
        localAddresses_.emplace_back(commons::ip::to_address(text, local.host_port()));
      }
    }
  }
  lastReceive_ = commons::steady_now_ms();
  // Marks the current slot as served, since joinIce() below does its work; the first checkIce then
  // waits for the next slot.
  iceSlot_ = lastReceive_ / kIcePassMs;
  timer_.reset();
  timer_ = services_.createTimer([this] { onTimer(); }, kTickMs);
  started_ = true;
  joinIce();
  return 0;
}

// The order at the start matters: quitIce needs the bound socket together with resource_ and
// peerId_, all of which go away below. The timer, times, options and tables are then reset so that
// a following join() starts afresh, apart from channelId_, ice_ and the process-wide id.
void P2PController::leave() {
  quitIce();
  anyIceJoined_ = false;
  if (udp_ != nullptr) udp_->close();
  timer_.reset();
  started_ = false;
  // Lifts the latch that checkChannelStatus sets when a second peer appears, so a path joined
  // again may carry media.
  disabled_ = false;
  openTime_ = joinIceTime_ = startStunTime_ = stunSuccessTime_ = sendDataBeginningTime_ = 0;
  // Emitted whatever switchState_ holds, so listeners hear 0 on each leave, even if 1 was not sent
  // before.
  call_.signals().p2pSwitch.emit(0);
  option1_ = option2_ = 0;
  bytesSent_ = 0;
  resource_.clear();
  peerId_.clear();
  localAddresses_.clear();
  // The link number survives: 0 would name a media-server link.
  threshold_ = 0;
  switchState_ = 0;
  publicAddress_ = sockaddr_t();
  publicText_.clear();
  lastReceive_ = 0;
  candidates_.clear();
  connecting_.clear();
  connected_.clear();
  dead_.clear();
  peers_.clear();
  lastVideoWasHigh_ = false;
  if (CallManager* manager = call_.callManager()) manager->onLinkStatusChanged(link_, kLinkClosed);
}

void P2PController::restart() {
  leave();
  join();
}

// A change of the IPv6-only state restarts the path whatever the types are. Otherwise the path is
// kept for a move between mobile types, for an unchanged type and for a new type of 0 or -1. Other
// moves, such as 2 to 5, leave and join again, which collects the local addresses anew.
void P2PController::onNetworkChanged(bool ipv6OnlyChanged, int previousType, int newType) {
  if (!ipv6OnlyChanged) {
    if (isMobile(previousType) && isMobile(newType)) return;
    if (previousType == newType) return;
    if (newType == 0 || newType == -1) return;
  }
  restart();
}

// ---- ICE servers ----------------------------------------------------------------

void P2PController::joinIce() {
  // A uid of 0 means there is no user to announce yet. checkIce calls this on each pass, so a join
  // lost on the way is repeated until a reply sets joined.
  uint32_t uid = call_.uid();
  if (uid == 0) return;
  bool v4 = udp_ != nullptr && udp_->local_address().is_ipv4();
  for (IceConnection& c : ice_) {
    if (c.joined) continue;
    // An IPv4 socket cannot reach an IPv6 server.
    if (v4 && !c.server.is_ipv4()) continue;
    protocol::p_join_ice3 m;
    m.appId = services_.appId();
    m.resource = resource_;
    m.peerId = peerId_;
    m.uid = uid;
    m.addresses = localAddresses_;
    std::string server = commons::ip::to_string(c.server);
    commons::log(LOG_FILTER_DETAIL, "[ch%d] join ice %s '%s' '%s' with local addresses %s to %s", link_,
                 server.c_str(), dumpResource(resource_).c_str(), peerId_.c_str(),
                 joinAddresses(localAddresses_, ";").c_str(), server.c_str());
    if (udp_ != nullptr && udp_->binded()) udp_->send_message(c.server, m);
  }
}

// The answer does two jobs in onPongIce: it refreshes the server's lastActivity and brings its
// current user list. Each server has its own seq, raised before sending.
void P2PController::pingIce() {
  uint32_t uid = call_.uid();
  if (uid == 0 || udp_ == nullptr || !udp_->binded()) return;
  for (IceConnection& c : ice_) {
    if (!c.joined) continue;
    ++c.seq;
    protocol::p_ping_ice2 m;
    m.resource = resource_;
    m.peerId = peerId_;
    m.uid = uid;
    m.seq = c.seq;
    if (detailOn(LOG_FILTER_DEBUG)) {
      commons::log(LOG_FILTER_DEBUG, "[ch%d] ping ice %s '%s' '%s' seq %u", link_,
                   commons::ip::to_string(c.server).c_str(), dumpResource(resource_).c_str(), peerId_.c_str(),
                   static_cast<unsigned>(c.seq));
    }
    udp_->send_message(c.server, m);
  }
}

void P2PController::quitIce() {
  if (udp_ == nullptr || !udp_->binded()) return;
  for (IceConnection& c : ice_) {
    if (!c.joined) continue;
    // The server forgets this client on its quit: a path started again must
    // join anew, or it would never be told of the other user again while
    // the server still answers its pings.
    c.joined = false;
    protocol::p_quit_ice m;
    m.resource = resource_;
    m.peerId = peerId_;
    m.uid = call_.uid();
    udp_->send_message(c.server, m);
    commons::log(LOG_FILTER_INFO, "[ch%d] quit ice %s '%s' '%s'", link_, commons::ip::to_string(c.server).c_str(),
                 dumpResource(resource_).c_str(), peerId_.c_str());
  }
}

// Null means the sender is not one of the servers in ice_; the handlers of server messages then
// count the datagram in refused_ and change nothing else. The pointer is good only until
// onUpdateIceAddrs refills the list.
P2PController::IceConnection* P2PController::findIce(const sockaddr_t& from) {
  for (IceConnection& c : ice_) {
    if (sameAddress(c.server, from)) return &c;
  }
  return nullptr;
}

// Users are told apart by uid and the first server's entry wins: lists with uids {1, 2} and {2, 3}
// merge to 1, 2, 3. The size of peers_ is what decides elsewhere whether the group is small enough
// for a direct path, and this user counts in it.
void P2PController::mergePeers() {
  std::vector<protocol::peer_id> merged;
  std::set<uint32_t> seen;
  for (const IceConnection& c : ice_) {
    for (const protocol::peer_id& p : c.peers) {
      if (merged.size() >= kMaxPeers) break;
      if (seen.insert(p.uid).second) merged.push_back(p);
    }
  }
  peers_ = std::move(merged);
}

// Maps each server to the public address it reported for this client. Servers that have not
// reported a usable one are left out.
std::map<address_info_v2, address_info_v2> P2PController::collectExternalAddresses() const {
  std::map<address_info_v2, address_info_v2> out;
  for (const IceConnection& c : ice_) {
    if (usable(addressOf(c.publicAddress))) out[address_info_v2(c.server)] = c.publicAddress;
  }
  return out;
}

// The three arguments name whom a message is meant for, so peer pings pass their "to" fields here.
// A mismatch, for example from a channel left earlier, makes the handler drop the message.
bool P2PController::checkResource(const std::string& resource, const std::string& peerId, uint32_t uid) const {
  if (resource != resource_) {
    commons::log(LOG_FILTER_WARN, "[ch%d] resource '%s' mismatch '%s'", link_, dumpResource(resource_).c_str(),
                 resource.c_str());
    return false;
  }
  if (peerId != peerId_) {
    commons::log(LOG_FILTER_WARN, "[ch%d] peer id '%s' mismatch '%s'", link_, peerId_.c_str(), peerId.c_str());
    return false;
  }
  if (uid != call_.uid()) {
    commons::log(LOG_FILTER_WARN, "[ch%d] peer uid %u mismatch %u", link_, call_.uid(), uid);
    return false;
  }
  return true;
}

void P2PController::onJoinIce(protocol::p_join_ice3_reply& m, const sockaddr_t* from, bool) {
  IceConnection* c = findIce(*from);
  address_info_v2 reported = m.publicAddress();
  int elapsed = static_cast<int>(commons::steady_now_ms() - call_.joinTime());
  if (c == nullptr) {
    commons::log(LOG_FILTER_WARN, "[ch%d] join ice3 %s '%s' '%s' reply code %u peers %u public address %s, elapsed %d",
                 link_, commons::ip::to_string(*from).c_str(), dumpResource(m.resource).c_str(), m.peerId.c_str(),
                 m.code, static_cast<unsigned>(m.peers.size()), reported.to_string().c_str(), elapsed);
    ++refused_;
    return;
  }
  commons::log(LOG_FILTER_DETAIL, "[ch%d] join ice3 '%s' '%s' reply code %u peers %u public address %s, elapsed %d",
               link_, dumpResource(m.resource).c_str(), m.peerId.c_str(), m.code,
               static_cast<unsigned>(m.peers.size()), reported.to_string().c_str(), elapsed);
  if (m.code != 0) {
    commons::log(LOG_FILTER_WARN, "[ch%d] joining ice server reply error: %d", link_, static_cast<int>(m.code));
    return;
  }
  if (!checkResource(m.resource, m.peerId, call_.uid())) return;
  std::vector<protocol::peer_id> peers = cappedPeers(m.peers);
  // The reply's list is taken only while the server is not yet joined; afterwards the pongs keep
  // it current. mergePeers has to run before the size test below, which reads peers_.
  if (!c->joined) {
    c->peers = peers;
    mergePeers();
    c->joined = true;
    anyIceJoined_ = true;
  }
  publicAddress_ = addressOf(reported);
  publicText_ = commons::ip::to_string(publicAddress_);
  c->publicAddress = reported;
  // The list includes this user, so 2 means one other. With 3 or more no exchange is started,
  // though the public address has been stored.
  if (peers_.size() > 2) return;
  // The times openTime_, joinIceTime_, startStunTime_ and stunSuccessTime_ mark steps of the
  // setup: zero means not reached, each is set once per opening, and each later signal carries the
  // earlier ones. They come from the system clock, while timeouts are measured on the steady
  // clock.
  if (joinIceTime_ == 0) joinIceTime_ = commons::system_now_ms();
  call_.signals().joinIce.emit(m.uid, openTime_, collectExternalAddresses(), localAddresses_);
  connectPeers(peers);
}

// Clearing first drops candidates this reply does not name, and restarts the waiting time of those
// it does.
void P2PController::connectPeers(const std::vector<protocol::peer_id>& peers) {
  candidates_.clear();
  for (const protocol::peer_id& p : peers) connectPeer(p);
}

void P2PController::connectPeer(const protocol::peer_id& peer) {
  // The group lists this user too; an exchange with itself would only ever
  // fail.
  if (peer.uid == call_.uid()) return;
  // Asks each joined server that lists the peer to arrange the exchange. The request is repeated
  // from checkCandidatePeers for as long as the peer stays a candidate.
  if (udp_ != nullptr && udp_->binded()) {
    for (const IceConnection& c : ice_) {
      if (!c.joined || !c.hasPeer(peer)) continue;
      protocol::p_stun_request3 m;
      m.resource = resource_;
      m.peerId = peerId_;
      m.targetPeerId = peer.id;
      m.uid = call_.uid();
      m.targetUid = peer.uid;
      udp_->send_message(c.server, m);
    }
  }
  // Finds the waiting record or creates one. since is set only when it is zero, so repeated
  // requests do not extend the kPeerTimeoutMs a candidate is given.
  PeerConnection& record = candidates_[peer.uid];
  record.peer.id = peer.id;
  record.peer.uid = peer.uid;
  record.state = PeerConnection::kConnecting;
  if (record.since == 0) record.since = commons::steady_now_ms();
}

void P2PController::onPongIce(protocol::p_pong_ice2& m, const sockaddr_t* from, bool) {
  IceConnection* c = findIce(*from);
  std::string peers = commons::make_string(m.peers, ",");
  if (c == nullptr) {
    commons::log(LOG_FILTER_WARN, "[ch%d] pong ice %s '%s' '%s' seq %u '%s'", link_,
                 commons::ip::to_string(*from).c_str(), dumpResource(m.resource).c_str(), m.peerId.c_str(),
                 static_cast<unsigned>(m.seq), peers.c_str());
    ++refused_;
    return;
  }
  commons::log(LOG_FILTER_DETAIL, "[ch%d] pong ice '%s' '%s' seq %u '%s'", link_, dumpResource(m.resource).c_str(),
               m.peerId.c_str(), static_cast<unsigned>(m.seq), peers.c_str());
  // The new list replaces the old one as a whole, so a user who left the group disappears here,
  // and peers_ has to be merged again.
  c->peers = cappedPeers(m.peers);
  c->lastActivity = commons::steady_now_ms();
  mergePeers();
}

void P2PController::onQuitIce(protocol::p_quit_ice_reply& m, const sockaddr_t* from, bool) {
  if (findIce(*from) == nullptr) {
    ++refused_;
    return;
  }
  lastReceive_ = commons::steady_now_ms();
  commons::log(LOG_FILTER_INFO, "[ch%d] quit ice '%s' '%s'", link_, dumpResource(m.resource).c_str(),
               m.peerId.c_str());
  // The leave it answers already ended its timer; a path started again since
  // keeps the new one.
  if (!started_) timer_.reset();
}

void P2PController::onStartStun(protocol::p_start_stun3& m, const sockaddr_t* from, bool) {
  if (findIce(*from) == nullptr) {
    ++refused_;
    return;
  }
  // From here the exchange turns from asking the servers to pinging the other user directly. The
  // record goes into connecting_, while the candidate entry stays until isConnectedPeer removes it
  // or it times out.
  std::vector<address_info_v2> addresses = capped(m.addresses);
  commons::log(LOG_FILTER_DETAIL, "[ch%d] start stun '%s' '%s' to peer '%s' %s id length %u rtt %u, elapsed %d",
               link_, dumpResource(m.resource).c_str(), m.peerId.c_str(), m.targetPeerId.c_str(),
               joinAddresses(addresses, " ").c_str(), static_cast<unsigned>(m.token.size()), m.rtt,
               static_cast<int>(commons::steady_now_ms() - call_.joinTime()));
  if (!checkResource(m.resource, m.peerId, m.uid)) return;
  // isChannelGood uses this as the upper limit for the peer's delay when option1_ is 3. It is
  // clamped because the delay it is compared with has 16 bits.
  threshold_ = saturate16(m.rtt);
  PeerConnection record;
  // A waiting candidate hands over its id and its since, so the time spent asking the servers
  // counts against the same kPeerTimeoutMs. Without a candidate the id comes from the message and
  // the time starts now.
  auto candidate = candidates_.find(m.targetUid);
  if (candidate != candidates_.end()) record = candidate->second;
  record.peer.id = candidate != candidates_.end() ? record.peer.id : m.targetPeerId;
  record.peer.uid = m.targetUid;
  record.peer.addresses = addresses;
  record.stunId = m.token;
  uint64_t now = commons::steady_now_ms();
  if (record.stunStart == 0) record.stunStart = now;
  record.state = PeerConnection::kConnecting;
  if (record.since == 0) record.since = now;
  // A full table still takes a new start for a uid it already holds, as that replaces an entry; a
  // further uid is turned away before any signal is sent.
  if (connecting_.size() >= kMaxPeers && connecting_.count(m.targetUid) == 0) return;
  PeerConnection& stored = connecting_[m.targetUid];
  stored = std::move(record);
  if (startStunTime_ == 0) {
    call_.signals().startStun.emit(m.uid, openTime_, joinIceTime_);
    startStunTime_ = commons::system_now_ms();
  }
  // Reads a decimal option and falls back to 0 for a missing key, empty text, trailing characters
  // or a leading '-': "3" gives 3, "3x" and "-1" give 0. The sign needs its own test because
  // strtoul accepts it and wraps the value.
  auto option = [&m](uint32_t key) -> uint32_t {
    auto it = m.detail.find(key);
    if (it == m.detail.end() || it->second.empty()) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(it->second.c_str(), &end, 10);
    if (end == nullptr || *end != '\0' || it->second[0] == '-') return 0;
    return v > 0xFFFFFFFFul ? 0 : static_cast<uint32_t>(v);
  };
  option1_ = option(1);
  option2_ = option(2);
  // The first pings leave at once instead of waiting for the next tick.
  pingPeer(stored);
}

void P2PController::onPeerChangeAddr(protocol::p_peer_change_addr& m, const sockaddr_t* from, bool) {
  if (findIce(*from) == nullptr) {
    ++refused_;
    return;
  }
  if (!checkResource(m.resource, m.peerId, m.uid)) return;
  commons::log(LOG_FILTER_INFO, "onPeerChangeAddr %s %s %d", dumpResource(m.resource).c_str(), m.peerId.c_str(),
               static_cast<int>(m.uid));
  restart();
}

// ---- the tick --------------------------------------------------------------------

void P2PController::onTimer() {
  uint64_t now = commons::steady_now_ms();
  // Peers are served on each tick, servers once per slot of kIcePassMs. Comparing slot numbers
  // needs no separate timer, and a late tick still triggers the pass, since the number has changed
  // by then.
  uint64_t slot = now / kIcePassMs;
  if (slot != iceSlot_) {
    iceSlot_ = slot;
    checkIce(now);
  }
  checkPeers(now);
}

void P2PController::checkIce(uint64_t now) {
  joinIce();
  pingIce();
  for (IceConnection& c : ice_) {
    // The first comparison guards the unsigned subtraction. A silent server loses its joined flag,
    // so the next pass sends it a join instead of a ping. Pongs are what refresh lastActivity; a
    // join reply does not.
    if (now < c.lastActivity || now - c.lastActivity < kIceTimeoutMs) continue;
    c.joined = false;
    if (CallManager* manager = call_.callManager()) manager->onLinkStatusChanged(link_, kLinkTimedOut);
    if (detailOn(LOG_FILTER_DEBUG)) {
      commons::log(LOG_FILTER_DEBUG, "[ch%d] %s ice connection timeout %llu now %llu", link_,
                   commons::ip::to_string(c.server).c_str(), static_cast<unsigned long long>(c.lastActivity),
                   static_cast<unsigned long long>(now));
    }
  }
}

void P2PController::checkPeers(uint64_t now) {
  // Three or more users, this one included, are no case for a direct path: the tables are then
  // neither pinged nor aged.
  if (peers_.size() >= 3) return;
  checkCandidatePeers(now);
  checkConnectingPeers(now);
  checkConnectedPeers(now);
  if (detailOn(LOG_FILTER_DEBUG) &&
      !(candidates_.empty() && connecting_.empty() && connected_.empty() && dead_.empty())) {
    commons::log(LOG_FILTER_DEBUG, "[ch%d] candidates '%s' connecting '%s' connected '%s' dead '%s'", link_,
                 to_string(candidates_).c_str(), to_string(connecting_).c_str(), to_string(connected_).c_str(),
                 to_string(dead_).c_str());
  }
}

// Expired candidates are buried; the others are asked for again. connectPeer writes to
// candidates_, so the survivors are copied out, with id and uid only, and handled after the walk
// has ended.
void P2PController::checkCandidatePeers(uint64_t now) {
  std::vector<protocol::peer_id> alive;
  for (auto it = candidates_.begin(); it != candidates_.end();) {
    if (now > it->second.since && now - it->second.since > kPeerTimeoutMs) {
      bury(it->first, it->second);
      it = candidates_.erase(it);
    } else {
      alive.push_back({it->second.peer.id, it->second.peer.uid});
      ++it;
    }
  }
  for (const protocol::peer_id& p : alive) connectPeer(p);
}

// Pings sent from here do not touch since, so a peer gets a fixed time to be heard from. The
// failure is reported before the record moves to dead_.
void P2PController::checkConnectingPeers(uint64_t now) {
  for (auto it = connecting_.begin(); it != connecting_.end();) {
    if (now > it->second.since && now - it->second.since > kPeerTimeoutMs) {
      reportStunStat(kStunFailed, it->second);
      bury(it->first, it->second);
      it = connecting_.erase(it);
    } else {
      pingPeer(it->second);
      ++it;
    }
  }
}

// Here since is the time the peer was last heard: pings, pongs and media from it renew the value,
// and silence beyond kPeerTimeoutMs ends the connection. Exactly kPeerTimeoutMs still passes.
void P2PController::checkConnectedPeers(uint64_t now) {
  for (auto it = connected_.begin(); it != connected_.end();) {
    if (now > it->second.since && now - it->second.since > kPeerTimeoutMs) {
      bury(it->first, it->second);
      it = connected_.erase(it);
    } else {
      pingPeer(it->second);
      ++it;
    }
  }
}

void P2PController::bury(uint32_t uid, const PeerConnection& record) {
  // Dead records stay until leave; an ICE server naming ever new users must
  // not grow the table without end.
  if (dead_.size() >= kMaxPeers && dead_.count(uid) == 0) dead_.erase(dead_.begin());
  // A uid that is already dead is overwritten with its latest record and so needs no free place.
  dead_[uid] = record;
}

std::string P2PController::to_string(const PeerTable& table) const {
  std::ostringstream os;
  bool first = true;
  for (const auto& entry : table) {
    if (!first) os << ' ';
    first = false;
    os << entry.second;
  }
  return os.str();
}

// True when no server has been active within kIceTimeoutMs, the same bound as in checkIce. An
// empty server list counts as timed out.
bool P2PController::iceTimedout(uint64_t now) const {
  for (const IceConnection& c : ice_) {
    if (now < c.lastActivity || now - c.lastActivity <= kIceTimeoutMs - 1) return false;
  }
  return true;
}

// True for an empty server list as well.
bool P2PController::allIceDisconnected() const {
  for (const IceConnection& c : ice_) {
    if (c.joined) return false;
  }
  return true;
}

// ---- peers -------------------------------------------------------------------------

void P2PController::pingPeer(const PeerConnection& peer) {
  if (udp_ == nullptr || !udp_->binded()) return;
  protocol::p_ping_peer2 m;
  m.resource = resource_;
  m.fromPeerId = peerId_;
  m.toPeerId = peer.peer.id;
  m.fromUid = call_.uid();
  m.toUid = peer.peer.uid;
  // The stamp is this side's steady clock, and onPingPeer2 on the other side echoes it unchanged.
  // The two clocks therefore never need to agree.
  m.ts = commons::steady_now_ms();
  bool v4 = udp_->local_address().is_ipv4();
  // Which listed address will work is not known beforehand, so each gets a ping. Entries without a
  // family are skipped, as are IPv6 ones when the socket is IPv4.
  for (const address_info_v2& a : peer.peer.addresses) {
    sockaddr_t to = addressOf(a);
    if (!to.has_family() || (v4 && !to.is_ipv4())) continue;
    if (detailOn(LOG_FILTER_DETAIL)) {
      commons::log(LOG_FILTER_DETAIL, "[ch%d] pingpeer %llu peer: '%s' '%s' %u => '%s' %u %s", link_,
                   static_cast<unsigned long long>(m.ts), dumpResource(resource_).c_str(), peerId_.c_str(),
                   m.fromUid, m.toPeerId.c_str(), m.toUid, commons::ip::to_string(to).c_str());
    }
    udp_->send_message(to, m);
  }
  // Unset while connecting. For a connected peer it is the address actually heard from, which need
  // not be among the listed ones.
  if (peer.connectedAddress.has_family()) udp_->send_message(peer.connectedAddress, m);
}

void P2PController::reportStunStat(int code, const PeerConnection& peer) {
  call_.signals().p2pStunStat.emit(static_cast<unsigned short>(code), peer.stunId, resource_, peerId_, peer.peer.id,
                                   publicText_, peer.addressText);
}

// Despite the question in its name this can change state. The first ping or pong from a uid in
// connecting_ moves its record to connected_, pins the source address and tells the call manager.
// Afterwards only that address is accepted for the uid, unless a new start message puts it into
// connecting_ again. Callers run checkResource before this.
bool P2PController::isConnectedPeer(const sockaddr_t& from, uint32_t uid) {
  commons::log(LOG_FILTER_DETAIL, "peers size %d, connected peers size %d", static_cast<int>(peers_.size()),
               static_cast<int>(connected_.size()));
  auto it = connecting_.find(uid);
  if (it != connecting_.end()) {
    reportStunStat(kStunConnected, it->second);
    it->second.state = PeerConnection::kConnected;
    it->second.connectedAddress = from;
    it->second.addressText = commons::ip::address_to_ip(from);
    connected_[uid] = it->second;
    // Copied out because erase() destroys the record that the log line below still reads.
    std::string peer = it->second.peer.id;
    connecting_.erase(it);
    commons::log(LOG_FILTER_DETAIL, "[ch%d] '%s' '%s' %u connected to peer '%s' %u address %s", link_,
                 dumpResource(resource_).c_str(), peerId_.c_str(), call_.uid(), peer.c_str(), uid,
                 commons::ip::to_string(from).c_str());
    if (CallManager* manager = call_.callManager()) {
      manager->onLinkStatusChanged(link_, 0);
      manager->onJoinChannelSuccess(link_);
    }
  }
  // A connected user must not stay a candidate, or checkCandidatePeers would keep asking the
  // servers for it.
  candidates_.erase(uid);
  return fromConnectedPeer(from, uid);
}

bool P2PController::fromConnectedPeer(const sockaddr_t& from, uint32_t uid) const {
  auto it = connected_.find(uid);
  return it != connected_.end() && sameAddress(it->second.connectedAddress, from);
}

void P2PController::onPingPeer2(protocol::p_ping_peer2& m, const sockaddr_t* from, bool) {
  if (!checkResource(m.resource, m.toPeerId, m.toUid)) return;
  if (!isConnectedPeer(*from, m.fromUid)) {
    commons::log(LOG_FILTER_WARN, "[ch%d] ping2 %llu from '%s' %u to '%s' %u, peer not found", link_,
                 static_cast<unsigned long long>(m.ts), m.fromPeerId.c_str(), m.fromUid, m.toPeerId.c_str(),
                 m.toUid);
    ++refused_;
    return;
  }
  // isConnectedPeer returned true, so the entry exists and operator[] does not create one.
  connected_[m.fromUid].since = commons::steady_now_ms();
  protocol::p_pong_peer2 pong;
  // The answer swaps sender and receiver and returns the ping's stamp untouched, which is all the
  // other side needs to measure its round trip.
  pong.resource = resource_;
  pong.fromPeerId = peerId_;
  pong.toPeerId = m.fromPeerId;
  pong.fromUid = call_.uid();
  pong.toUid = m.fromUid;
  pong.ts = m.ts;
  if (udp_ != nullptr && udp_->binded()) udp_->send_message(*from, pong);
  if (detailOn(LOG_FILTER_DEBUG)) {
    commons::log(LOG_FILTER_DEBUG, "onpingpeer from %s", commons::ip::to_string(*from).c_str());
  }
  if (stunSuccessTime_ == 0) {
    call_.signals().succStun.emit(call_.uid(), openTime_, joinIceTime_, startStunTime_,
                                  commons::ip::to_string(*from));
    stunSuccessTime_ = commons::system_now_ms();
  }
}

void P2PController::onPongPeer2(protocol::p_pong_peer2& m, const sockaddr_t* from, bool) {
  if (!checkResource(m.resource, m.toPeerId, m.toUid)) return;
  if (!isConnectedPeer(*from, m.fromUid)) {
    commons::log(LOG_FILTER_WARN, "[ch%d] pong %llu from '%s' %u to '%s' %u, peer not found", link_,
                 static_cast<unsigned long long>(m.ts), m.fromPeerId.c_str(), m.fromUid, m.toPeerId.c_str(),
                 m.toUid);
    ++refused_;
    return;
  }
  uint64_t now = commons::steady_now_ms();
  PeerConnection& peer = connected_[m.fromUid];
  // Renewed before the stamp is examined: a pong with an unusable stamp still shows that the peer
  // is alive.
  peer.since = now;
  // A stamp ahead of the local clock would make the unsigned difference below huge, so it gives no
  // sample.
  if (now < m.ts) {
    commons::log(LOG_FILTER_WARN, "[ch%d] pong %llu from '%s' %u to '%s' %u, ts error, now %llu", link_,
                 static_cast<unsigned long long>(m.ts), m.fromPeerId.c_str(), m.fromUid, m.toPeerId.c_str(),
                 m.toUid, static_cast<unsigned long long>(now));
    return;
  }
  if (now - m.ts > kStalePongMs) return;
  // Half the round trip plus 1: a ping stamped 1000 and answered at 1085 gives 85 / 2 + 1 = 43.
  // The 1 keeps even an instant answer above 0, which isChannelGood reads as "no sample yet". With
  // the stale limit above, a sample is at most 15001.
  peer.UpdateDelay(saturate16((now - m.ts) / 2 + 1));
  commons::log(LOG_FILTER_DETAIL, "updated delay %u threshold %u on pong %llu now %llu",
               static_cast<unsigned>(peer.delay), static_cast<unsigned>(threshold_),
               static_cast<unsigned long long>(m.ts), static_cast<unsigned long long>(now));
  if (stunSuccessTime_ == 0) {
    call_.signals().succStun.emit(m.fromUid, openTime_, joinIceTime_, startStunTime_, commons::ip::to_string(*from));
    stunSuccessTime_ = commons::system_now_ms();
  }
}

// ---- the path's quality and the switch --------------------------------------------

bool P2PController::isChannelGood() const {
  // The tests run from fixed refusals to measured ones. An option2_ of 1 rules the path out, and
  // disabled_ does so until the next leave().
  if (option2_ == 1) return false;
  if (disabled_) return false;
  if (!anyIceJoined_) return false;
  if (peers_.size() > 2) return false;
  IPeerManager* peers = const_cast<CallContext&>(call_).peerManager();
  if (peers != nullptr && peers->peerCount() > 1) return false;
  // Media goes to one peer only: none connected, or more than one, makes the path unfit.
  if (connected_.size() != 1) return false;
  uint16_t delay = connected_.begin()->second.delay;
  // No pong has been measured yet. An incoming ping alone can connect a peer, but it brings no
  // delay.
  if (delay == 0) return false;
  // The limit applies only when option1_ is 3: with a threshold of 80, a delay of 80 passes and 81
  // fails. For other values of option1_ any measured delay is accepted.
  if (option1_ == 3 && delay > threshold_) return false;
  return true;
}

// Gives 0 unless exactly one peer is connected, so 0 stands for "unknown" here too.
uint16_t P2PController::peerDelay() const { return connected_.size() == 1 ? connected_.begin()->second.delay : 0; }

// On false the caller's value is left untouched. On true the delay may still be 0 if no pong has
// been measured.
bool P2PController::getPeerDelay(uint32_t uid, uint16_t& delay) const {
  auto it = connected_.find(uid);
  if (it == connected_.end()) return false;
  delay = it->second.delay;
  return true;
}

bool P2PController::isPeerQualityGood() const {
  return !connected_.empty() && connected_.begin()->second.delay <= threshold_;
}

// Returns 0 when the path may carry media and -3 when not. The p2pSwitch signal goes out only when
// the answer differs from switchState_, so calling this for each packet does not repeat it.
int P2PController::checkChannelStatus() {
  IPeerManager* peers = call_.peerManager();
  // A latch: once a second peer has been seen, the path stays off even after that peer goes, until
  // leave() clears it.
  if (!disabled_ && peers != nullptr && peers->peerCount() >= 2) disabled_ = true;
  bool good = isChannelGood();
  if (good) {
    // Emitted once per opening, at the first moment the path is good. A path that turns bad and
    // recovers emits only the switch again.
    if (sendDataBeginningTime_ == 0) {
      call_.signals().sendDataBeginning.emit(connected_.begin()->first, openTime_, joinIceTime_, startStunTime_,
                                             stunSuccessTime_);
      sendDataBeginningTime_ = commons::system_now_ms();
    }
    if (switchState_ == 0) {
      call_.signals().p2pSwitch.emit(1);
      switchState_ = 1;
    }
    return 0;
  }
  if (switchState_ == 1) {
    call_.signals().p2pSwitch.emit(0);
    switchState_ = 0;
  }
  return -3;
}

// ---- sending ------------------------------------------------------------------------

int P2PController::sendMessage(const commons::packet& message) {
  if (udp_ == nullptr || !udp_->binded()) return -13;
  int result = -1;
  // The result is 0 if at least one peer was sent to, otherwise the error of the last attempt, and
  // -1 when no peer is connected. Failed sends add nothing to bytesSent_.
  for (const auto& entry : connected_) {
    size_t length = 0;
    int r = udp_->send_message(entry.second.connectedAddress, message, length);
    if (r == 0) bytesSent_ += length + kIpUdpOverhead;
    if (result != 0) result = r;
  }
  return result;
}

// Like sendMessage, but for bytes that are already encoded, so their size is known without
// packing.
int P2PController::sendPacket(const std::string& bytes) {
  if (udp_ == nullptr || !udp_->binded()) return -13;
  int result = -1;
  for (const auto& entry : connected_) {
    int r = udp_->send_buffer(entry.second.connectedAddress, bytes.data(), bytes.size());
    if (r == 0) bytesSent_ += bytes.size() + kIpUdpOverhead;
    if (result != 0) result = r;
  }
  return result;
}

// Outgoing audio is refused on this path, whatever its state, although onAudioData accepts
// incoming audio.
int P2PController::sendAudioPacket(audio_packet_t&) { return -1; }

int P2PController::sendVideoPacket(video_packet_t& p) {
  int status = checkChannelStatus();
  if (status != 0) return status;
  // Other streams are not sent here, yet the caller gets 0, the same answer as for a packet that
  // was sent.
  if (p.streamType() != video_packet_t::VIDEO_STREAM_HIGH) return 0;
  // Answers in the format the other side used last: after a PVideoDataHigh from it this side sends
  // the same type, otherwise PVideoData3, which is also the choice before any video has come in.
  if (lastVideoWasHigh_) {
    protocol::PVideoDataHigh m;
    m.cid = call_.cid();
    m.uid = call_.uid();
    // Only the low 16 bits travel: sequence 70000 goes out as 4464. The send time is cut in the
    // same way.
    m.seq = static_cast<uint16_t>(p.sequence);
    m.sentTs = static_cast<uint16_t>(p.sent_ts);
    // The payload is lent to the message to avoid a copy and moved back after sending, so the
    // caller finds its packet whole and can send it on another link.
    m.payload = std::move(p.payload);
    m.frame = p.frame;
    m.flags = protocol::PVideoDataHigh::makeFlags(p.descriptor[0], p.descriptor[1], p.descriptor[4]);
    sendMessage(m);
    p.payload = std::move(m.payload);
  } else {
    protocol::PVideoData3 m;
    m.cid = call_.cid();
    m.uid = call_.uid();
    m.seq = static_cast<uint16_t>(p.sequence);
    m.sentTs = static_cast<uint16_t>(p.sent_ts);
    m.header = packHeader(p);
    m.payload = std::move(p.payload);
    sendMessage(m);
    p.payload = std::move(m.payload);
  }
  return 0;
}

// A refused path returns before the packet is touched. Otherwise the result is 0 even if the
// socket send fails, since the value of sendMessage is not passed on; the video and stream sends
// work the same way.
int P2PController::sendBroadcastPacket(broadcast_packet_t& p) {
  int status = checkChannelStatus();
  if (status != 0) return status;
  protocol::PBroadcastPacket3 m;
  m.cid = call_.cid();
  m.uid = call_.uid();
  m.seq = static_cast<uint16_t>(p.sequence);
  m.sentTs = static_cast<uint16_t>(p.sent_ts);
  m.packet = std::move(p.payload);
  sendMessage(m);
  p.payload = std::move(m.packet);
  return 0;
}

int P2PController::sendStreamMessage(data_stream_packet_t& p) {
  int status = checkChannelStatus();
  if (status != 0) return status;
  protocol::PStreamMessage m;
  m.cid = call_.cid();
  m.uid = call_.uid();
  m.streamId = p.stream_id;
  m.seq = p.sequence;
  m.ts = static_cast<uint32_t>(p.sent_ts);
  // Lent and returned as in sendVideoPacket, so the packet can be sent again.
  m.payload = std::move(p.payload);
  sendMessage(m);
  p.payload = std::move(m.payload);
  return 0;
}

// Sends the request as the caller filled it in; channel and user ids are not set here.
int P2PController::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  int status = checkChannelStatus();
  if (status != 0) return status;
  sendMessage(nak);
  return 0;
}

int P2PController::sendStreamMessageSync(data_stream_sync_packet_t& p) {
  int status = checkChannelStatus();
  if (status != 0) return status;
  protocol::PStreamMessageSync m;
  m.cid = call_.cid();
  m.uid = call_.uid();
  m.streamId = p.stream_id;
  m.seq = p.sequence;
  m.ts = static_cast<uint32_t>(p.sent_ts);
  m.lastSeq = p.last_sequence;
  sendMessage(m);
  return 0;
}

// ---- receiving ----------------------------------------------------------------------

void P2PController::onPacket(const sockaddr_t& from, commons::unpacker& up, uint16_t serverType, uint16_t uri) {
  // Stamped before dispatching, because the media handlers take their receive time and the peer's
  // since from it. It is set for any datagram, including ones a handler then refuses.
  lastReceive_ = commons::steady_now_ms();
  // Cuts the reader to the message's own length, so a handler cannot read into bytes that follow
  // it.
  commons::unpacker message = boundedMessage(up);
  sockaddr_t sender = from;
  dispatcher_.dispatch(&sender, message, serverType, uri, true);
}

// leave() sets lastReceive_ to zero; the current time then stands in, so a packet does not get a
// receive time of 0.
uint64_t P2PController::receiveTime() const { return lastReceive_ != 0 ? lastReceive_ : commons::steady_now_ms(); }

// Fills the fields the received packet types share. The payload is moved out of the message, so a
// handler must not read it there afterwards.
template <typename Packet>
void P2PController::fillReceived(Packet& p, uint32_t uid, uint32_t seq, uint64_t sentTs,
                                 std::string&& payload) const {
  p.uid = uid;
  p.sequence = seq;
  p.sent_ts = sentTs;
  p.recv_ts = receiveTime();
  p.payload = std::move(payload);
  p.link_id = link_;
}

// Media counts only from the connected peer: anyone else who learnt the
// port could otherwise speak for the other user.
#define KOLVANE_P2P_FROM_PEER(from, uid)   \
  do {                                     \
    if (!fromConnectedPeer(*(from), uid)) { \
      ++refused_;                          \
      return;                              \
    }                                      \
    connected_[uid].since = lastReceive_;  \
  } while (0)

void P2PController::onAudioData(protocol::PAudioData_p2p& m, const sockaddr_t* from, bool) {
  // This check may return from the handler, so it stands before anything is moved or delivered.
  // When it passes, the media also keeps the connection alive.
  KOLVANE_P2P_FROM_PEER(from, m.uid);
  audio_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, std::move(m.payload));
  p.ts = m.ts;
  p.codec = m.codec;
  p.vad = m.engineFlag() ? 1 : 0;
  if (CallManager* manager = call_.callManager()) manager->onRecvAudioPacket(p);
}

void P2PController::onVideoData(protocol::PVideoDataHigh& m, const sockaddr_t* from, bool) {
  KOLVANE_P2P_FROM_PEER(from, m.uid);
  video_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, std::move(m.payload));
  p.frame = m.frame;
  // Unpacks from the flags the three values that sendVideoPacket packs with makeFlags. The stream
  // type is not read from them, as this message stands for the high stream.
  p.descriptor[0] = static_cast<uint8_t>(m.frameType());
  p.descriptor[1] = video_packet_t::VIDEO_STREAM_HIGH;
  p.descriptor[4] = static_cast<uint8_t>(m.packetisationMode());
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoPacket(p);
  // Set only for accepted packets; it makes sendVideoPacket reply in this format.
  lastVideoWasHigh_ = true;
}

void P2PController::onVideoData3(protocol::PVideoData3& m, const sockaddr_t* from, bool) {
  KOLVANE_P2P_FROM_PEER(from, m.uid);
  video_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, std::move(m.payload));
  // Here the descriptor comes from the packed header, the counterpart of packHeader in
  // sendVideoPacket.
  unpackHeader(m.header, p);
  if (CallManager* manager = call_.callManager()) manager->onRecvVideoPacket(p);
  lastVideoWasHigh_ = false;
}

void P2PController::onBroadcastMessage(protocol::PBroadcastPacket3& m, const sockaddr_t* from, bool) {
  // A message without a user is dropped before the sender check and so is not counted in refused_.
  if (m.uid == 0) return;
  KOLVANE_P2P_FROM_PEER(from, m.uid);
  broadcast_packet_t p;
  fillReceived(p, m.uid, m.seq, m.sentTs, std::move(m.packet));
  if (CallManager* manager = call_.callManager()) manager->onRecvBroadcastPacket3(p);
}

void P2PController::onStreamMessage(protocol::PStreamMessage& m, const sockaddr_t* from, bool) {
  if (m.uid == 0) return;
  KOLVANE_P2P_FROM_PEER(from, m.uid);
  data_stream_packet_t p;
  fillReceived(p, m.uid, m.seq, m.ts, std::move(m.payload));
  p.stream_id = m.streamId;
  if (CallManager* manager = call_.callManager()) manager->onRecvStreamMessagePacket(p);
}

#undef KOLVANE_P2P_FROM_PEER

// ---- made by the engine ---------------------------------------------------------------

namespace {

// The controller with the call services it uses, owned together.
class CallP2PController : public IP2PController {
 public:
  CallP2PController(CallManager& manager, LookupEngine& engine, const P2PSettings& settings)
      : services_(manager.context(), engine),
        controller_(manager.context(), services_, settings, IP2PController::kLinkId) {}
  int sendAudioPacket(audio_packet_t& p) override { return controller_.sendAudioPacket(p); }
  int sendVideoPacket(video_packet_t& p) override { return controller_.sendVideoPacket(p); }
  int sendBroadcastPacket(broadcast_packet_t& p) override { return controller_.sendBroadcastPacket(p); }
  int sendStreamMessage(data_stream_packet_t& p) override { return controller_.sendStreamMessage(p); }
  int sendStreamMessageSync(data_stream_sync_packet_t& p) override { return controller_.sendStreamMessageSync(p); }
  int sendStreamMessageNak(protocol::PStreamMessageNak& nak) override {
    return controller_.sendStreamMessageNak(nak);
  }
  bool isChannelGood() const override { return controller_.isChannelGood(); }
  int getRtt() const override { return controller_.getRtt(); }
  uint32_t sentDataSize() const override { return controller_.sentDataSize(); }
  uint16_t peerDelay() const override { return controller_.peerDelay(); }
  P2PController& controller() { return controller_; }

 private:
  // Declared before the controller, which takes it by reference: it is built first and destroyed
  // last, after the controller has released the socket and timer it obtained from it.
  CallLookupServices services_;
  P2PController controller_;
};

}  // namespace

// Accepts both the wrapper made below and a bare P2PController. Null, or another implementation,
// gives null. The pointer belongs to p and lasts no longer than it.
P2PController* p2pControllerOf(IP2PController* p) {
  if (auto* owned = dynamic_cast<CallP2PController*>(p)) return &owned->controller();
  return dynamic_cast<P2PController*>(p);
}

// The caller owns the result, which goes on using the manager's context and therefore must not
// outlive it.
std::unique_ptr<IP2PController> makeP2PController(CallManager& manager, LookupEngine& engine,
                                                  const P2PSettings& settings) {
  return std::make_unique<CallP2PController>(manager, engine, settings);
}

}  // namespace rtc
}  // namespace tavix
