#include "sdk/rtc/call/vos_client.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_context.h"
#include "sdk/rtc/call/vos_selector.h"

namespace tavix {
namespace rtc {

namespace {

using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;
using commons::LOG_FILTER_WARN;
using commons::ip::sockaddr_t;

constexpr uint32_t kCodeLoggedIn = 0;
constexpr uint32_t kCodeNoAnswer = 106;
constexpr uint32_t kCodeRefused = 107;
constexpr uint32_t kCodeKeyExpired = 109;
constexpr uint32_t kCodeRefusedByPolicy = 119;

}  // namespace

std::string formatSubscribedStreams(unsigned bits) {
  std::string text = (bits & 1) ? "+A" : "-A";
  if (bits & 6) {
    text += "+V";
    if (bits & 2) text += "L";
    if (bits & 4) text += "H";
  } else {
    text += "-V";
  }
  return text;
}

VosClient::VosClient(CallContext& call, LookupServices& services, const VosClientInfo& info, int linkId)
    : call_(call), services_(services), info_(info), qos_(*this), linkId_(linkId) {
  windowStart_ = commons::steady_now_ms();
  udp_ = services_.createUdpServer();
  if (udp_ != nullptr) {
    std::shared_ptr<commons::port_allocator> allocator = services_.portAllocator();
    if (allocator != nullptr) udp_->set_port_allocator(allocator);
    udp_->set_proxy_server(services_.proxy());
  }
  dispatcher_.add_handler<protocol::PLoginVosRes_v2>(this, &VosClient::onLoggedIn);
  dispatcher_.add_handler<protocol::PPong1_v5>(this, &VosClient::onPong);
  dispatcher_.add_handler<protocol::PTestCommand>(this, &VosClient::onTestCommand);
  dispatcher_.add_handler<protocol::PClientRoleChangeRes>(this, &VosClient::onClientRoleChangeRes);
  dispatcher_.add_handler<protocol::PSpeakerReport>(this, &VosClient::onSpeakerStat);
  dispatcher_.add_handler<protocol::PPresenterReport>(this, &VosClient::onPresenterStat);
  registerMediaHandlers();
  SignalCollection& s = call_.signals();
  s.leaveChannel.connect(this, &VosClient::onLeaveChannel);
  s.switchVideoStream.connect(this, &VosClient::onSwitchVideoStream);
  s.enableAudio.connect(this, &VosClient::updateSubscribedStreams);
  s.enableVideo.connect(this, &VosClient::updateSubscribedStreams);
  s.muteAllPeersAudio.connect(this, &VosClient::updateSubscribedStreams);
  s.muteAllPeersVideo.connect(this, &VosClient::updateSubscribedStreams);
  s.syncDataset.connect(this, &VosClient::syncDataset);
  commons::log(LOG_FILTER_INFO, "[ch%d] vos initialized", linkId_);
}

VosClient::~VosClient() {
  disconnect_all();
  leave(0);
  commons::log(LOG_FILTER_INFO, "[ch%d] vos destroyed", linkId_);
  keepAliveTimer_.reset();
  loginTimer_.reset();
  roleTimer_.reset();
  rexferTimer_.reset();
  pacer_.reset();
  udp_.reset();
}

uint32_t VosClient::callCid() const { return call_.cid(); }
uint32_t VosClient::callUid() const { return call_.uid(); }

bool VosClient::isActive() const { return (call_.dataSet().streamType() & 7) != 0; }

int VosClient::join(const sockaddr_t& server, const std::string& ticket, int attempts) {
  if (loggedIn_) return -5;
  server_ = server;
  ticket_ = ticket;
  attemptsLeft_ = attempts;
  loginStart_ = static_cast<uint32_t>(commons::steady_now_ms());
  return join(-1);
}

bool VosClient::bindSocket() {
  int family = services_.ipv6Only() ? AF_INET6 : AF_INET;
  bool bound = udp_->bind(
      [this](commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t serverType,
             uint16_t uri) { onPacket(from, up, serverType, uri); },
      family, std::string(), 0, 1);
  if (!bound) return false;
  if (udp_->set_socket_buffer_size(1048576) == -55) udp_->set_socket_buffer_size(524288);
  return true;
}

int VosClient::join(int attempts) {
  if (loggedIn_) return -5;
  if (attempts > 0) {
    attemptsLeft_ = attempts;
  } else if (attemptsLeft_ <= 0) {
    return -11;
  }
  if (call_.params().vosList.value().empty() && call_.callMode() != Config::CALL_MODE_ECHO_TEST && ticket_.empty()) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] invalid ticket to login", linkId_);
    return -2;
  }
  if (udp_ == nullptr || (!udp_->binded() && !bindSocket())) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] cannot bind to socket, err=%d", linkId_, commons::socket_error());
    --attemptsLeft_;
    return -13;
  }
  qos_.reset();
  quit_ = false;
  int r = sendLoginRequest();
  --attemptsLeft_;
  return r;
}

int VosClient::sendLoginRequest() {
  int state = call_.connectionState();
  if (state == CONNECTION_STATE_CONNECTED) {
    if (loginTimer_ == nullptr) {
      loginSendsLeft_ = 3;
      loginTimer_ = services_.createTimer([this] { onLoginTimer(); }, kLoginTimerMs);
    }
  } else if (state != CONNECTION_STATE_LOST) {
    return -20;
  }
  protocol::PLoginVos_v6 login;
  login.cid = call_.cid();
  login.uid = call_.uid();
  login.ts = commons::system_now_ms();
  login.ticket = ticket_;
  auto& d = login.detail;
  d[1] = info_.sdkVersion;
  int type = call_.networkType();
  if (type != -1) d[2] = commons::network::network_type_name(type);
  if (!info_.deviceId.empty()) d[3] = info_.deviceId.substr(0, 64);
  const std::string& local = services_.ipv6Only() ? info_.localIp6 : info_.localIp4;
  if (!local.empty()) d[4] = local;
  d[5] = call_.sid();
  const CallParams& params = call_.params();
  if (params.videoBitrateLimit.value() > 0) {
    d[10] = "{\"bitrateLimit\":" + std::to_string(params.videoBitrateLimit.value()) + "}";
  }
  d[11] = std::to_string(call_.dataSet().streamType());
  int profile = params.channelProfile.value();
  int role = params.clientRole.value().role;
  if (profile == 0 || profile == 2) {
    d[12] = "0";
  } else if (profile == 1 && (role == 1 || role == 2)) {
    bool dual = params.dualStreamMode.value();
    d[12] = role == 1 ? (dual ? "3" : "1") : (dual ? "4" : "2");
  }
  d[13] = "8";
  d[14] = call_.channelName();
  if (!call_.info().empty()) d[15] = call_.info();
  if (!call_.appTag().empty()) d[16] = call_.appTag();
  if (!params.clientRole.value().permissionKey.empty()) d[17] = params.clientRole.value().permissionKey;
  d[18] = std::to_string(call_.dataSet().version());
  commons::log(LOG_FILTER_INFO, "[ch%d] Login VOS (proto:%d, cid:%u, uid:%u, ts:%llu, ticket size:%u stream:%s) %d: %s",
               linkId_, 7, login.cid, login.uid, static_cast<unsigned long long>(login.ts),
               static_cast<unsigned>(ticket_.size()), formatSubscribedStreams(call_.dataSet().streamType()).c_str(),
               attemptsLeft_, VosSelector::text(server_).c_str());
  return sendToServer(login);
}

int VosClient::sendToServer(const commons::packet& message) {
  if (udp_ == nullptr || !udp_->binded()) return -13;
  return udp_->send_message(server_, message);
}

void VosClient::onLoginTimer() {
  if (!loggedIn_ && loginSendsLeft_ >= 2) {
    --loginSendsLeft_;
    sendLoginRequest();
    return;
  }
  loginSendsLeft_ = 0;
  loginTimer_.reset();
}

void VosClient::onPacket(const sockaddr_t& from, commons::unpacker& up, uint16_t serverType, uint16_t uri) {
  // Only the current server speaks for this link: anything else could log
  // the link in, end it or change parameters.
  if (!VosSelector::sameServer(from, server_)) {
    ++foreign_;
    std::string who = VosSelector::text(from);
    if (warnedSenders_.size() < 64 && warnedSenders_.insert(who).second) {
      commons::log(LOG_FILTER_WARN, "[ch%d] dropped datagram from %s, not the server", linkId_, who.c_str());
    }
    return;
  }
  lastReceive_ = commons::steady_now_ms();
  lastDatagramSize_ = static_cast<uint32_t>(up.length());
  // After a quit only a new login attempt may log the link in: answers to
  // the pings and logins sent before it are still on their way.
  if (uri != protocol::PLoginVosRes_v2::URI && !loggedIn_ && !quit_) onJoinSuccess();
  commons::unpacker message = boundedMessage(up);
  sockaddr_t sender = from;
  dispatcher_.dispatch(&sender, message, serverType, uri, true);
}

void VosClient::onLoggedIn(protocol::PLoginVosRes_v2& answer, const sockaddr_t*, bool) {
  // A resent login may be answered more than once; only the first counts,
  // and none after the link quit.
  if (loggedIn_ || quit_) return;
  loginTimer_.reset();
  loginSendsLeft_ = 0;
  uint64_t now = commons::steady_now_ms();
  uint32_t local = static_cast<uint32_t>(commons::system_now_ms());
  commons::log(LOG_FILTER_INFO,
               "[ch%d] **VOS response to login request (res %u elapsed %d, server ts %llu, s-c:%d) from %s", linkId_,
               answer.code, static_cast<int>(now - call_.joinTime()), static_cast<unsigned long long>(answer.serverTs),
               static_cast<int>(static_cast<uint32_t>(answer.serverTs) - local), VosSelector::text(server_).c_str());
  if (answer.code == 0) {
    onJoinSuccess();
  } else {
    onJoinFailed(answer.code);
  }
}

void VosClient::onJoinFailed(uint32_t result) {
  if (result == 3 || result == 4) {
    emitVosEvent(kCodeRefusedByPolicy, result);
  } else if (result == 2) {
    commons::log(LOG_FILTER_ERROR, "[ch%d] connection aborted", linkId_);
    emitVosEvent(kCodeKeyExpired, 2);
    call_.setConnectionState(CONNECTION_STATE_REFUSED);
  } else {
    emitVosEvent(kCodeRefused, result);
  }
}

void VosClient::onJoinSuccess() {
  ++successCount_;
  keepAliveTimer_ = services_.createTimer([this] { onTimer(); }, kKeepAliveMs);
  if (call_.params().channelProfile.value() == 1) startRexfer();
  loginTimer_.reset();
  loginSendsLeft_ = 0;
  emitVosEvent(kCodeLoggedIn, 0);
  ping1(commons::steady_now_ms());
  if (call_.params().channelProfile.value() == 1) call_.onClientRoleChanged(call_.params().clientRole.value().role);
}

void VosClient::emitVosEvent(uint32_t code, uint32_t serverCode) {
  loggedIn_ = code == kCodeLoggedIn;
  qos_.reset();
  signal::VosEventData event;
  event.vos = this;
  event.successCount = successCount_;
  event.elapsed = static_cast<uint32_t>(commons::steady_now_ms()) - loginStart_;
  event.code = code;
  event.serverCode = serverCode;
  call_.signals().vosEvent.emit(event);
}

void VosClient::onTimer() {
  uint64_t now = commons::steady_now_ms();
  int32_t silence = static_cast<int32_t>(now - lastReceive_);
  if (silence > kSilenceLimitMs) {
    commons::log(LOG_FILTER_ERROR, loggedIn_ ? "[ch%d] lost vos connection, diff %d ms" : "[ch%d] login vos timeout, diff %d ms",
                 linkId_, silence);
    keepAliveTimer_.reset();
    emitVosEvent(kCodeNoAnswer, 0);
    return;
  }
  if (silence <= 999 && now - lastPing_ < 2000) {
    if (pingPending_) ping1(now);
    return;
  }
  ping1(now);
  if (subscribesVideo()) resyncSubscribedStreams();
}

int VosClient::ping1() { return ping1(commons::steady_now_ms()); }

int VosClient::ping1(uint64_t now) {
  if (!loggedIn_) return -3;
  protocol::PPing1_v5 ping;
  ping.cid = call_.cid();
  ping.uid = call_.uid();
  ping.seq = pingSeq_++;
  ping.sync = call_.dataSet().version();
  ping.audioTx = qos_.audio().sent;
  ping.videoTx = qos_.video().sent;
  ping.ts = now;
  lastPing_ = now;
  pingPending_ = true;
  if (unanswered_.size() >= kMaxUnansweredPings) unanswered_.pop_front();
  unanswered_.push_back(now);
  commons::log(LOG_FILTER_DEBUG, "[ch%d] ping1 (cid:%u, uid:%u, sync:%u): %s", linkId_, ping.cid, ping.uid, ping.sync,
               VosSelector::text(server_).c_str());
  return sendToServer(ping);
}

void VosClient::onPong(protocol::PPong1_v5& pong, const sockaddr_t*, bool) {
  // Anybody can send a datagram with the server's address as its source: a
  // pong that answers none of our waiting pings (its echoed time is not one
  // we sent, or that ping was answered already) is no answer, and its
  // delays, names, counters and times are not the server's word.
  auto answered = std::find(unanswered_.begin(), unanswered_.end(), pong.pingTs);
  if (answered == unanswered_.end()) {
    // The first, then one in every 1024.
    if ((strayPongs_++ & 1023) == 0) {
      commons::log(LOG_FILTER_WARN, "[ch%d] pong answering no waiting ping (ts %llu), dropped (%llu so far)", linkId_,
                   static_cast<unsigned long long>(pong.pingTs), static_cast<unsigned long long>(strayPongs_));
    }
    return;
  }
  unanswered_.erase(answered);
  pingPending_ = false;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] pong1 (cid:%u, uid:%u, sync:%u): %s", linkId_, pong.cid, pong.uid, pong.sync,
               VosSelector::text(server_).c_str());
  ping2(pong.echo);
  qos_.onPong(pong);
  if (pong.sync != call_.dataSet().version()) syncDataset();
}

int VosClient::ping2(uint64_t serverTime) {
  if (!loggedIn_) return -3;
  protocol::PPing2_v2 ping;
  ping.cid = call_.cid();
  ping.uid = call_.uid();
  ping.seq = pingSeq_++;
  ping.echo = serverTime;
  commons::log(LOG_FILTER_DEBUG, "[ch%d] ping2 (cid:%u, uid:%u): %s", linkId_, ping.cid, ping.uid,
               VosSelector::text(server_).c_str());
  return sendToServer(ping);
}

int VosClient::sendQuitReq() {
  protocol::PQuitVos quit;
  quit.cid = call_.cid();
  quit.uid = call_.uid();
  sendToServer(quit);
  return sendToServer(quit);
}

int VosClient::leave(int) {
  if (!loggedIn_) return -3;
  sendQuitReq();
  successCount_ = 0;
  loggedIn_ = false;
  quit_ = true;
  qos_.reset();
  unanswered_.clear();
  return 0;
}

void VosClient::onLeaveChannel() {
  keepAliveTimer_.reset();
  leave(0);
}

void VosClient::syncDataset() {
  if (!loggedIn_) return;
  protocol::PSynchronizeStatus sync;
  sync.cid = call_.cid();
  sync.uid = call_.uid();
  sync.sync = call_.dataSet().version();
  sync.dataset = call_.dataSet().generateDataset();
  commons::log(LOG_FILTER_INFO, "[ch%d] sync (cid:%u, uid:%u, sync:%u): %s", linkId_, sync.cid, sync.uid, sync.sync,
               sync.dataset.c_str());
  sendToServer(sync);
}

void VosClient::onTestCommand(protocol::PTestCommand& command, const sockaddr_t*, bool) {
  if (!loggedIn_) return;
  // The server's text goes through the store's network form, which refuses
  // the keys that must not be changed from outside; only key names are logged.
  std::string keys;
  cJSON* root = cJSON_Parse(command.parameters.c_str());
  if (root != nullptr && cJSON_IsObject(root)) {
    for (cJSON* item = root->child; item != nullptr; item = item->next) {
      if (!keys.empty()) keys += ",";
      keys += item->string != nullptr ? item->string : "";
    }
  }
  cJSON_Delete(root);
  commons::log(LOG_FILTER_INFO, "[ch%d] test command from server, keys: %s", linkId_, keys.c_str());
  call_.host().applyNetworkParameters(command.parameters);
}

int VosClient::sendClientRoleChangeRequest() {
  if (!loggedIn_) return -3;
  if (roleTimer_ == nullptr) roleTimer_ = services_.createTimer([this] { onClientRoleChangeTimer(); }, kRoleTimerMs);
  ++roleSeq_;
  const ClientRoleValue& role = call_.params().clientRole.value();
  protocol::PClientRoleChangeReq request;
  request.cid = call_.cid();
  request.uid = call_.uid();
  request.ts = commons::system_now_ms();
  request.seq = roleSeq_;
  request.role = static_cast<uint16_t>(role.role);
  request.roleText = role.permissionKey;
  commons::log(LOG_FILTER_INFO, "[ch%d] change client role by VOS (cid:%u, uid:%u, ts:%llu,seq: %d) %d: %s", linkId_,
               request.cid, request.uid, static_cast<unsigned long long>(request.ts), request.seq, role.role,
               CallContext::maskAppId(role.permissionKey).c_str());
  return sendToServer(request);
}

void VosClient::onClientRoleChangeTimer() {
  --roleSeq_;  // a resend repeats the request's number
  sendClientRoleChangeRequest();
  if (++roleResends_ >= 5) {
    roleTimer_.reset();
    roleResends_ = 0;
    call_.host().notifier().onWarning(118);
  }
}

void VosClient::onClientRoleChangeRes(protocol::PClientRoleChangeRes& answer, const sockaddr_t*, bool) {
  if (answer.code != 0 || answer.seq != roleSeq_ ||
      answer.role != static_cast<uint16_t>(call_.params().clientRole.value().role)) {
    return;
  }
  call_.onClientRoleChanged(answer.role);
  roleTimer_.reset();
  roleResends_ = 0;
}

void VosClient::onSpeakerStat(protocol::PSpeakerReport& report, const sockaddr_t*, bool) { qos_.onSpeakerStat(report); }

void VosClient::onPresenterStat(protocol::PPresenterReport& report, const sockaddr_t*, bool) {
  qos_.onPresenterStat(report);
}

}  // namespace rtc
}  // namespace tavix
