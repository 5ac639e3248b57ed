/*
 * Runs the call's media-server links as a cycle. A lookup result fills the selector and creates
 * links, joinVos picks a server for a link, and the server's answer or the join timer's timeout
 * reaches handleLinkEvent, which settles the login or tries again. The steps share links_,
 * selector_ and maxLinks_, and reinitializeVoses brings the first into line with the last. Some of
 * these calls free links, so a VosClient pointer held across one has to be looked up again by its
 * saved id.
 */
#include "sdk/rtc/call/vos_controller.h"

#include <arpa/inet.h>

#include "sdk/commons/log.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/protocol/message.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/peer_manager.h"

namespace tavix {
namespace rtc {

namespace {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::ip::sockaddr_t;

bool mobile(int type) { return type >= 3 && type <= 5; }

}  // namespace

VosController::VosController(CallManager& manager, LookupServices& services, const VosClientInfo& info)
    : manager_(manager),
      call_(manager.context()),
      services_(services),
      info_(info),
      lookup_(services, VocsClient::Context::of(manager.context().signals())) {
  SignalCollection& s = call_.signals();
  s.vocsEvent.connect(this, &VosController::onVocsEvent);
  s.vosEvent.connect(this, &VosController::onVosEvent);
  s.audioStat.connect(this, &VosController::onAudioStat);
  s.videoStat.connect(this, &VosController::onVideoStat);
  s.audioListenerStat.connect(this, &VosController::onListenerAudioStat);
  s.videoListenerStat.connect(this, &VosController::onListenerVideoStat);
  s.networkChanged.connect(this, &VosController::onNetworkChanged);
}

VosController::~VosController() {
  // The slots go first, so that no signal raised while timers and links are torn down can call
  // into a half-destroyed controller.
  disconnect_all();
  controlTimer_.reset();
  joinTimer_.reset();
  links_.clear();
  selector_.clearAll();
}

// Null when no link has the id. Ids are reused, so a check that a link still exists compares the
// returned pointer as well.
VosClient* VosController::link(int linkId) const {
  for (const auto& l : links_) {
    if (l->linkId() == linkId) return l.get();
  }
  return nullptr;
}

// Takes the lowest free id: with links 0 and 2 present it gives 1.
int VosController::allocLinkId() const {
  int id = 0;
  while (link(id) != nullptr) ++id;
  return id;
}

bool VosController::joined() const {
  for (const auto& l : links_) {
    if (l->loggedIn()) return true;
  }
  return false;
}

// Lowest round trip among active links, where 0 means no value yet: active links at 0, 80 and 45
// give 45.
int VosController::getRtt() const {
  int best = 0;
  for (const auto& l : links_) {
    if (!l->isActive()) continue;
    int rtt = l->quality().rtt();
    if (rtt != 0 && (best == 0 || rtt < best)) best = rtt;
  }
  return best;
}

int VosController::getActiveLinkCount() const {
  int n = 0;
  for (const auto& l : links_) n += (l->isActive() && l->loggedIn()) ? 1 : 0;
  return n;
}

void VosController::setMaxLinkCount(int count) {
  maxLinks_ = count;
  reinitializeVoses();
  std::vector<VosClient*> all;
  for (auto& l : links_) all.push_back(l.get());
  for (VosClient* l : all) joinVos(l, true);
}

void VosController::addVos() {
  links_.push_back(std::make_unique<VosClient>(call_, services_, info_, allocLinkId()));
  controlHold_ = commons::steady_now_ms() + kControlHoldMs;
}

// Creates or removes links until there are maxLinks_ of them. New links are not logged in here;
// that takes joinVos, which setMaxLinkCount and onVocsEvent call next. Link pointers taken earlier
// may dangle afterwards.
void VosController::reinitializeVoses() {
  while (static_cast<int>(links_.size()) < maxLinks_) addVos();
  while (static_cast<int>(links_.size()) > maxLinks_) {
    VosClient* victim = nullptr;
    // The oldest link without a login goes first, to keep the working ones; if all are logged in,
    // the newest goes. With maxLinks_ at 1, link 0 logged in and link 1 still joining, link 1 is
    // removed.
    for (auto& l : links_) {
      if (!l->loggedIn()) {
        victim = l.get();
        break;
      }
    }
    if (victim == nullptr) victim = links_.back().get();
    shutdownVos(victim);
  }
}

void VosController::ensureJoinTimer() {
  if (joinTimer_ == nullptr) joinTimer_ = services_.createTimer([this] { onTimerJoinVos(); }, kJoinTimerMs);
}

// Returns 0 once a server was picked and join was called; the login's outcome comes later, through
// handleLinkEvent. -19 means the link is logged in or its server still in use, -11 that the
// selector had no server, in which case |refresh| asks for a new list.
int VosController::joinVos(VosClient* link, bool refresh) {
  if (link->loggedIn() || selector_.isInuse(link->server())) return -19;
  sockaddr_t address;
  std::string ticket;
  if (!selector_.select(address, ticket, !services_.ipv6Only())) {
    if (refresh) call_.signals().refreshVosList.emit();
    return -11;
  }
  link->join(address, ticket, 2);
  ensureJoinTimer();
  return 0;
}

// Ticks every 500 ms and passes logins beyond the 1500 ms limit to handleLinkEvent as code 106, so
// a timeout may be acted on about one tick late.
void VosController::onTimerJoinVos() {
  uint64_t now = commons::steady_now_ms();
  std::vector<VosClient*> waiting;
  for (auto& l : links_) {
    if (!l->loggedIn()) waiting.push_back(l.get());
  }
  for (VosClient* l : waiting) {
    if (link(l->linkId()) != l) continue;  // shut down by an earlier event
    if (selector_.timedout(l->server(), now, kJoinTimeoutMs, true)) {
      commons::log(LOG_FILTER_ERROR, "[ch%d] join vos timeout: %s", l->linkId(), VosSelector::text(l->server()).c_str());
      handleLinkEvent(l, 106, 0);
    }
  }
  // The timer stops only when no link is left without a login; the next joinVos that finds a
  // server starts it again.
  for (auto& l : links_) {
    if (!l->loggedIn()) return;
  }
  joinTimer_.reset();
}

// Failed or empty results and those for another uid are dropped before anything changes. The call
// takes over cid and uid only while its own are still 0, so a later result cannot replace them.
void VosController::onVocsEvent(const signal::VocsEventData& result) {
  if (result.code != 0 || result.vosList.empty() || result.uid == 0) return;
  if (call_.uid() != 0 && call_.uid() != result.uid) return;
  if (call_.cid() == 0 && result.cid != 0) call_.setCid(result.cid);
  if (call_.uid() == 0) call_.setUid(result.uid);
  selector_.updateVosList(result.vosList);
  reinitializeVoses();
  std::vector<VosClient*> all;
  for (auto& l : links_) all.push_back(l.get());
  // No refresh here, since the list has only just arrived.
  for (VosClient* l : all) joinVos(l, false);
}

void VosController::onVosEvent(const signal::VosEventData& event) {
  if (event.vos == nullptr || link(event.vos->linkId()) != event.vos) return;
  handleLinkEvent(event.vos, event.code, event.serverCode);
}

// Common end of server answers and join timeouts. The manager hears of every code; 0 completes the
// login, 106, 107, 109 and 119 go on to a new attempt, and the others end after that report. Only
// 106 calls join again before looking for another server.
void VosController::handleLinkEvent(VosClient* link, uint32_t code, uint32_t serverCode) {
  const int id = link->linkId();
  manager_.onLinkStatusChanged(id, static_cast<int>(code));
  if (code == 0) {
    selector_.reportSuccess(link->server());
    manager_.onJoinChannelSuccess(id);
    return;
  }
  if (code != 106 && code != 107 && code != 109 && code != 119) return;
  // Copied because reinitializeVoses below may free the link, and the address with it.
  const sockaddr_t server = link->server();
  const std::string name = VosSelector::text(server);
  if (code != 106) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] join vos failed, err %d - %s", id, static_cast<int>(serverCode), name.c_str());
  }
  ensureJoinTimer();
  reinitializeVoses();
  if (this->link(id) != link) return;  // the link was shut down
  if (code != 106) {
    commons::log(LOG_FILTER_INFO, "[vos] [rejected] failed to join vos %s", name.c_str());
    // Reported before joinVos, which returns -19 as long as the selector counts the link's server
    // as in use.
    selector_.reportFailure(server, 1);
    joinVos(link, false);
    return;
  }
  // 0 and -5 end the handling here. -11 and -2 give this server up, quit it and take another. -55
  // and -49 are treated as a dead network, so a new list is requested and no other server is
  // tried.
  for (;;) {
    int r = link->join(-1);
    if (r == 0 || r == -5) return;
    if (r == -11 || r == -2) {
      commons::log(LOG_FILTER_INFO, "[vos] failed to join vos %s", name.c_str());
      selector_.reportFailure(server, 1);
      link->sendQuitReq();
      joinVos(link, true);
      return;
    }
    if (r == -55 || r == -49) {
      commons::log(LOG_FILTER_ERROR, "[vos] network is down, err=%d", -r);
      selector_.reportFailure(server, 4);
      call_.signals().refreshVosList.emit();
      return;
    }
    // Any other failure used up an attempt: the loop ends with -11 at the latest.
  }
}

// Frees the link, so |target| must not be used afterwards. maxLinks_ is left alone, which lets a
// later reinitializeVoses create a replacement.
void VosController::shutdownVos(VosClient* target) {
  if (target == nullptr) return;
  commons::log(LOG_FILTER_INFO, "[vos] shut down vos %d", target->linkId());
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->get() != target) continue;
    int id = target->linkId();
    links_.erase(it);
    controlHold_ = commons::steady_now_ms() + kControlHoldMs;
    manager_.onLinkStatusChanged(id, 20);
    return;
  }
}

// Unlike shutdownVos this lowers maxLinks_ to the number of links left, or reinitializeVoses would
// bring the link back: with two links and maxLinks_ 2, one shutdown leaves both at 1.
int VosController::shutdownLink(int linkId) {
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if ((*it)->linkId() != linkId) continue;
    commons::log(LOG_FILTER_INFO, "[vos] shut down vos %d", linkId);
    links_.erase(it);
    if (maxLinks_ > static_cast<int>(links_.size())) maxLinks_ = static_cast<int>(links_.size());
    manager_.onLinkStatusChanged(linkId, 20);
    return 0;
  }
  commons::log(LOG_FILTER_WARN, "[vos] cannot find vos %d to shut down", linkId);
  return -2;
}

// One status with id -1 stands for all links. maxLinks_ is kept, so the next lookup result builds
// that number again.
void VosController::shutdownAllVoses() {
  if (links_.empty()) return;
  links_.clear();
  manager_.onLinkStatusChanged(-1, 20);
}

// True if some link has received nothing for more than 100 ms: 100 is still fresh, 101 is stale.
// No links gives false.
bool VosController::checkVosConnection() {
  uint64_t now = commons::steady_now_ms();
  bool stale = false;
  for (auto& l : links_) {
    int elapsed = static_cast<int>(now - l->lastReceiveTime());
    commons::log(LOG_FILTER_INFO, "[ch%d] elapsed since last rx: %d", l->linkId(), elapsed);
    if (elapsed > 100) stale = true;
  }
  return stale;
}

// Links are kept only if the network is of the same kind, the IPv6-only state did not change and
// no link is stale. Types 3 to 5 are one kind, so 3 to 5 may keep them while 2 to 3 drops links
// and servers.
void VosController::onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType) {
  bool sameKind = oldType == newType || (mobile(oldType) && mobile(newType));
  if (!ipv6OnlyChanged && sameKind && !checkVosConnection()) {
    onChannelModeChanged();
    return;
  }
  selector_.clearAll();
  shutdownAllVoses();
}

void VosController::onChannelModeChanged() {
  if (call_.params().channelMode.value() == 0) return;
  controlTimer_.reset();
  reinitializeVoses();
}

void VosController::onDns64Responsed() {
  selector_.clearAll();
  shutdownAllVoses();
  lookup_.onDns6Responsed();
}

// Does nothing until controlHold_ has passed; 0 means no hold. Looks at the two oldest links only,
// and passes one without a login as null.
void VosController::onTimerCtrlVos() {
  if (controlHold_ != 0) {
    if (commons::steady_now_ms() < controlHold_) return;
    controlHold_ = 0;
  }
  VosClient* first = nullptr;
  VosClient* second = nullptr;
  auto it = links_.begin();
  if (it != links_.end()) {
    if ((*it)->loggedIn()) first = it->get();
    if (++it != links_.end() && (*it)->loggedIn()) second = it->get();
  }
  ctrlDualVos(first, second);
}

// With two links, one at level 1 with a count of 5 or more makes the other needless, and |first|
// is tested first. With one, level 4 or worse at a count of 2 or more calls for the missing link.
// The reset makes the next decision wait for a fresh run of ratings.
void VosController::ctrlDualVos(VosClient* first, VosClient* second) {
  auto quality = [](VosClient* l) {
    VosQuality* q = l->quality().getQuality(nullptr);
    commons::log(LOG_FILTER_INFO, "[ch%d] quality: %s, count: %d", l->linkId(), VosQuality::desc(q->level), q->count);
    return q;
  };
  if (first != nullptr && second != nullptr) {
    VosQuality* a = quality(first);
    VosQuality* b = quality(second);
    if (a->level == 1 && a->count >= 5) {
      shutdownVos(second);
      a->reset();
    } else if (b->level == 1 && b->count >= 5) {
      shutdownVos(first);
      b->reset();
    }
    return;
  }
  VosClient* only = first != nullptr ? first : second;
  if (only == nullptr) return;
  VosQuality* q = quality(only);
  if (q->level >= 4 && q->count >= 2) {
    commons::log(LOG_FILTER_INFO, "[vos] enable dual channel");
    reinitializeVoses();
    q->reset();
  }
}

bool VosController::isAllowedDualVos() const {
  int type = services_.networkType();
  return (type == 1 || type == 2) && call_.params().channelMode.value() == 2;
}

void VosController::onJoinVosSuccess(VosClient* link) {
  selector_.reportSuccess(link->server());
  manager_.onJoinChannelSuccess(link->linkId());
}

void VosController::disableAutoVosControl(int ms) { controlHold_ = ms == 0 ? 0 : commons::steady_now_ms() + ms; }

// Fan-out to every link.

int VosController::sendUserReport(const commons::packet& report) {
  return toEveryLink([&](VosClient& l) { return l.sendUserReport(report); });
}

void VosController::onAudioStat(const protocol::PAudioReport_v4& report, const signal::AudioReportData2&) {
  sendUserReport(report);
}

namespace {

// Sends one report about peer |uid| to all links. Its server list has an entry per link in links_
// order, so an IPv6 link keeps its place with an unfilled record.
template <typename Report>
void listenerReport(CallContext& call, const std::list<std::unique_ptr<VosClient>>& links, const char* kind,
                    unsigned uid, const protocol::simple_receive_stat_data& stat, VosController& owner) {
  if (links.empty()) return;
  commons::log(LOG_FILTER_DEBUG, "[%s] peer uid:%u n.delay:%u n.j95:%u n.j100:%u n.lost:%u,%u,%u n.b/w:%u", kind, uid,
               stat.delay, stat.jitter.p95, stat.jitter.max, stat.loss.lossLate400, stat.loss.lossLate800,
               stat.loss.loss, stat.bitrate);
  Report report;
  report.cid = call.cid();
  report.uid = call.uid();
  report.peerUid = uid;
  report.stat = stat;
  for (const auto& l : links) {
    commons::address_info_v1 a;
    // The record holds an IPv4 address; an IPv6 link has none to give.
    if (l->server().is_ipv4()) {
      a.ip = l->server().sin4.sin_addr.s_addr;
      a.port = l->server().sin4.sin_port;
    }
    report.servers.push_back(a);
  }
  owner.sendUserReport(report);
}

}  // namespace

void VosController::onListenerAudioStat(unsigned uid, const protocol::simple_receive_stat_data& stat) {
  listenerReport<protocol::PListenerAudioReport_v2>(call_, links_, "A", uid, stat, *this);
}

void VosController::onListenerVideoStat(unsigned uid, const protocol::simple_receive_stat_data& stat) {
  listenerReport<protocol::PListenerVideoReport>(call_, links_, "V", uid, stat, *this);
}

int VosController::sendClientRoleChangeReq() {
  return toEveryLink([](VosClient& l) { return l.sendClientRoleChangeRequest(); });
}

// -3 means there was no link. Otherwise earlier results are overwritten: -5 from the first link
// and 0 from the second give 0. |send| must not remove its link, since the loop stands on it.
template <typename Send>
int VosController::toEveryLink(Send&& send) {
  int result = -3;
  for (auto& l : links_) result = send(*l);
  return result;
}

int VosController::sendAudioPacket(audio_packet_t& p) {
  return toEveryLink([&](VosClient& l) { return l.sendAudioPacket(p); });
}
int VosController::sendVideoPacket(video_packet_t& p) {
  return toEveryLink([&](VosClient& l) { return l.sendVideoPacket(p); });
}
int VosController::sendBroadcastPacket(broadcast_packet_t& p) {
  return toEveryLink([&](VosClient& l) { return l.sendBroadcast(p); });
}
int VosController::sendBroadcastPacket_compat(std::string&& message) {
  // Every link gets its own copy: the last one may take the text.
  return toEveryLink([&](VosClient& l) { return l.sendBroadcast_compat(std::string(message)); });
}
int VosController::sendVideoRtcpPacket(std::string&& message) {
  return toEveryLink([&](VosClient& l) { return l.sendTavixRTCPPacket(message); });
}
int VosController::sendStreamMessage(data_stream_packet_t& p) {
  return toEveryLink([&](VosClient& l) { return l.sendStreamMessage(p); });
}
int VosController::sendStreamMessageSync(data_stream_sync_packet_t& p) {
  return toEveryLink([&](VosClient& l) { return l.sendStreamMessageSync(p); });
}
int VosController::sendStreamMessageNak(protocol::PStreamMessageNak& nak) {
  return toEveryLink([&](VosClient& l) { return l.sendStreamMessageNak(nak); });
}
int VosController::sendVideoRexferReq4(unsigned uid, unsigned requestValue, int count, const unsigned short* sequences,
                                       unsigned char streamType) {
  return toEveryLink(
      [&](VosClient& l) { return l.sendVideoRexferReq4(uid, requestValue, count, sequences, streamType); });
}

// Sends one report per remote to each logged-in link: 3 remotes and 2 such links make 6 messages.
// Without a PeerManager they still go out, with 0 received bytes.
void VosController::onVideoStat(const protocol::PVideoStats& stats) {
  auto* peers = dynamic_cast<PeerManager*>(call_.peerManager());
  for (const auto& remote : stats.remotes) {
    if (peers != nullptr) peers->updateVideoStats(remote);
    protocol::PVideoDownlinkStat report;
    report.cid = call_.cid();
    report.uid = call_.uid();
    report.peerUid = remote.uid;
    report.localValue = static_cast<uint8_t>(stats.local.value1);
    report.receivedBytes = peers != nullptr ? peers->getVideoReceivedBytes(remote.uid) : 0;
    toEveryLink([&](VosClient& l) { return l.loggedIn() ? l.sendToServer(report) : -3; });
  }
}

namespace {

// The services are a base so that they are made before the controller and
// freed after it.
struct ServicesHolder {
  ServicesHolder(CallContext& call, LookupEngine& engine) : services(call, engine) {}
  CallLookupServices services;
};

// Bases are built in the order listed here, whatever the initializer list says, so ServicesHolder
// must stay in front of VosController, which is handed a reference to |services|.
class CallVosController : private ServicesHolder, public VosController {
 public:
  CallVosController(CallManager& manager, LookupEngine& engine, const VosClientInfo& info)
      : ServicesHolder(manager.context(), engine), VosController(manager, services, info) {}
};

}  // namespace

std::unique_ptr<IVosController> makeVosController(CallManager& manager, LookupEngine& engine,
                                                  const VosClientInfo& info) {
  return std::make_unique<CallVosController>(manager, engine, info);
}

}  // namespace rtc
}  // namespace tavix
