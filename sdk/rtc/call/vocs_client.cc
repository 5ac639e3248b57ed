#include "sdk/rtc/call/vocs_client.h"

#include <arpa/inet.h>

#include <cstdio>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/commons/utils.h"

namespace tavix {
namespace rtc {

namespace {

using commons::ip::sockaddr_t;
using commons::LOG_FILTER_DEBUG;
using commons::LOG_FILTER_ERROR;
using commons::LOG_FILTER_INFO;

constexpr int kStateConnected = 2;
constexpr int kStateReconnecting = 1;
constexpr int kStateRefused = 3;

std::string text_of(const sockaddr_t& a) { return commons::ip::to_string(a); }

// IPv4, or IPv6 that stands for IPv4: such a server is asked with the IPv4
// forms of the requests.
bool ipv4_like(const sockaddr_t& a) { return a.is_ipv4() || VocsSelector::translatedIpv6(a); }

// Only the alphabet, '=' as padding at the end, and line breaks.
bool is_base64(const std::string& text) {
  size_t digits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n') continue;
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!alphabet || padding != 0) {
      return false;
    }
    ++digits;
  }
  return digits != 0 && digits % 4 == 0 && padding <= 2;
}

uint32_t result_of_create_error(uint32_t serverCode) {
  switch (serverCode) {
    case 5:
    case 11:
      return 101;
    case 7:
      return 102;
    case 9:
    case 12:
      return 110;
    case 10:
    case 13:
      return 109;
    default:
      return 105;
  }
}

}  // namespace

VocsClient::VocsClient(LookupServices& services, Context&& context, uint32_t seed)
    : services_(services), context_(context), selector_(seed) {
  udp_ = services_.createUdpServer();
  if (udp_ != nullptr) {
    std::shared_ptr<commons::port_allocator> allocator = services_.portAllocator();
    if (allocator != nullptr) udp_->set_port_allocator(allocator);
    udp_->set_proxy_server(services_.proxy());
  }
  initializeVocsList();
  if (context_.joinChannel != nullptr) context_.joinChannel->connect(this, &VocsClient::onJoinChannel);
  if (context_.refreshVosList != nullptr) context_.refreshVosList->connect(this, &VocsClient::onRefreshVosList);
  if (context_.findVos != nullptr) context_.findVos->connect(this, &VocsClient::onFindVos);
  if (context_.networkChanged != nullptr) context_.networkChanged->connect(this, &VocsClient::onNetworkChanged);
  dispatcher_.add_handler<protocol::PCreateChannelAndGetAddrs_Res_v3>(this, &VocsClient::onCreateChannelRes_v3);
  dispatcher_.add_handler<protocol::PCreateChannelAndGetAddrs_Res_v4>(this, &VocsClient::onCreateChannelRes_v4);
  dispatcher_.add_handler<protocol::PGetVos_Res_v1>(this, &VocsClient::onGetVosRes_v1);
  dispatcher_.add_handler<protocol::PGetVos_Res_v2>(this, &VocsClient::onGetVosRes);
  services_.onRenewChannelKey(this, [this](const std::string& key) { onRenewDynamicKey(key); });
  commons::log(LOG_FILTER_INFO, "[vocs] vocs initialized");
}

VocsClient::~VocsClient() {
  services_.forget(this);
  dnsQuery_.reset();
  timer_.reset();
  tcp_.reset();
  udp_.reset();
}

int VocsClient::lookupHostNumber(const std::string& appId, const std::string& channel) {
  std::string bytes = appId + channel;
  return static_cast<int>(commons::CityHash32(bytes.data(), bytes.size()) % 5) + 1;
}

void VocsClient::initializeVocsList() {
  if (services_.vocsList().empty()) {
    char host[64];
    snprintf(host, sizeof(host), kHostPattern, lookupHostNumber(services_.appId(), services_.channelName()));
    // One query per owner: the previous one goes first.
    dnsQuery_.reset();
    dnsQuery_ = services_.queryDns(
        this, host, [this](int error, std::vector<std::string> addresses) { onParsedDns(error, std::move(addresses)); },
        true);
  } else {
    loadVocsFromConfig();
  }
}

void VocsClient::loadVocsFromConfig() {
  selector_.clear();
  std::vector<std::string> entries = services_.vocsList();
  uint16_t port = services_.vocsPort();
  if (port != 0) {
    std::list<VocsSelector::Server2> list;
    for (const std::string& entry : entries) list.push_back({entry, port});
    selector_.updateServerList2(list);
  } else {
    selector_.updateServerList(entries);
  }
}

void VocsClient::onParsedDns(int error, std::vector<std::string> addresses) {
  if (error == 0) selector_.updateServerList(addresses);
}

void VocsClient::onJoinChannel(const protocol::CmdJoinChannel& cmd) {
  commons::log(LOG_FILTER_INFO, "[vocs] lookup channel...");
  key_ = cmd.key;
  channelName_ = cmd.channel;
  info_ = cmd.info;
  uid_ = cmd.uid;
  successCount_ = 0;
  startTime_ = commons::steady_now_ms();
  createMode_ = true;
  selectAndOpenChannels(true);
}

void VocsClient::onRefreshVosList() { selectAndOpenChannels(true); }

void VocsClient::onFindVos() {
  successCount_ = 0;
  startTime_ = commons::steady_now_ms();
  createMode_ = false;
  selectAndOpenChannels(false);
}

int VocsClient::selectAndOpenChannels(bool create) {
  int state = services_.connectionState();
  size_t limit;
  if (state == kStateConnected) {
    limit = 3;
  } else if (state == kStateReconnecting) {
    limit = 1;
  } else {
    return -20;
  }
  busy_ = true;
  while (true) {
    if (selector_.pendingCount() >= limit) return 0;
    if (selector_.availableCount() == 0) {
      // Servers may still come from name resolution: keep ticking so they
      // are asked when they arrive.
      ensureTimer(create);
      return 0;
    }
    int r = create ? createChannel() : findVos();
    if (r != 0) return r;
  }
}

void VocsClient::ensureTimer(bool create) {
  if (timer_ != nullptr) return;
  timer_ = services_.createTimer([this, create] { onTimer(create); }, kTimerMs);
}

int VocsClient::createChannel() {
  if (channelName_.empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs] invalid channel name to create channel");
    return -102;
  }
  if (key_.empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs] invalid app ID or channel key to create channel");
    return -101;
  }
  ensureTimer(true);
  bool v6only = services_.ipv6Only();
  sockaddr_t address;
  int r = selectServer(address, !v6only);
  if (r != 0) return r;
  bool native_v6 = v6only && address.is_ipv6() && !VocsSelector::translatedIpv6(address);
  return native_v6 ? createChannel_ipv6(&address) : createChannel_ipv4(&address);
}

int VocsClient::findVos() {
  if (services_.appId().empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs] app id must be specified");
    return -101;
  }
  ensureTimer(false);
  bool v6only = services_.ipv6Only();
  sockaddr_t address;
  int r = selectServer(address, !v6only);
  if (r != 0) return r;
  return v6only ? findVos_ipv6(&address) : findVos_ipv4(&address);
}

bool VocsClient::bindUdp() {
  int family = services_.ipv6Only() ? AF_INET6 : AF_INET;
  return udp_->bind(
      [this](commons::udp_server_base* udp, const sockaddr_t& from, commons::unpacker& up, uint16_t serverType,
             uint16_t uri) { onPacket(udp, from, up, serverType, uri); },
      family, std::string(), 0, 1);
}

int VocsClient::selectServer(sockaddr_t& out, bool ipv4) {
  if (selector_.availableCount() == 0) {
    commons::log(LOG_FILTER_ERROR, "[vocs] no available vocs to be selected");
    return -103;
  }
  if (udp_ == nullptr) {
    commons::log(LOG_FILTER_ERROR, "[vocs] cannot bind to socket, err=%d", 0);
    return -13;
  }
  if (!udp_->binded() && !bindUdp()) {
    commons::log(LOG_FILTER_ERROR, "[vocs] cannot bind to socket, err=%d", commons::socket_error());
    return -13;
  }
  if (!selector_.select(out, ipv4)) {
    // All servers asked already (the selector said so): a warning.
    commons::log(commons::LOG_FILTER_WARN, "[vocs] no available vocs");
    return -103;
  }
  int state = services_.connectionState();
  if (state == kStateReconnecting) return 0;
  if (state != kStateConnected) return -20;
  if (tcp_ != nullptr && !tcp_->is_closed()) return 0;
  if (services_.portAllocator() == nullptr && services_.proxy() == nullptr && ipv4_like(out)) {
    tcp_.reset();
    tcp_ = services_.createTcpClient(out, this);
    if (tcp_ != nullptr && !tcp_->connect()) tcp_.reset();
  }
  return 0;
}

void VocsClient::onTimer(bool create) {
  if (selector_.pendingCount() == 0) {
    if (!busy_) {
      commons::log(LOG_FILTER_DEBUG, "[vocs] job done, timer canceled");
      tcp_.reset();
      // The timer tolerates its release from inside its own callback.
      timer_.reset();
      return;
    }
  } else {
    std::vector<sockaddr_t> timedOut;
    int n = selector_.checkTimeout(kRequestTimeoutMs, &timedOut);
    if (n >= 1 && busy_) {
      commons::log(LOG_FILTER_INFO, "[vocs] waiting for response timeout, size %d", static_cast<int>(timedOut.size()));
      if (!timedOut.empty() && context_.vocsEvent != nullptr) {
        signal::VocsEventData record;
        record.code = 104;
        record.timedOutServers = &timedOut;
        context_.vocsEvent->emit(record);
      }
    }
  }
  if (busy_) selectAndOpenChannels(create);
}

void VocsClient::onNetworkChanged(bool ipv6OnlyChanged, int, int) {
  if (ipv6OnlyChanged) {
    if (udp_ != nullptr) udp_->close();
    tcp_.reset();
  }
  selector_.reinitialize();
  initializeVocsList();
  if (busy_) return;
  wanIp_.clear();
  if (context_.refreshVosList != nullptr && createMode_) {
    selectAndOpenChannels(true);
  } else if (context_.findVos != nullptr && !createMode_) {
    successCount_ = 0;
    startTime_ = commons::steady_now_ms();
    selectAndOpenChannels(false);
  }
}

void VocsClient::onDns6Responsed() { onNetworkChanged(true, 0, 0); }

void VocsClient::onRenewDynamicKey(const std::string& newKey) {
  if (newKey.empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs] invalid dynamic key to renew");
    return;
  }
  if (newKey == key_) {
    commons::log(LOG_FILTER_ERROR, "[vocs] dynamic key is not updated");
    return;
  }
  key_ = newKey;
  if (services_.connectionState() == kStateRefused) services_.setConnectionState(kStateReconnecting);
  if (!services_.joined() && !busy_ && context_.refreshVosList != nullptr && createMode_) selectAndOpenChannels(true);
}

void VocsClient::on_connect(commons::tcp_client_base* client, bool connected) {
  if (!busy_ || tcp_ == nullptr) return;
  commons::log(LOG_FILTER_INFO, "[vocs/t] tcp %s %s with %p", createMode_ ? "create channel" : "find vos",
               connected ? "connected" : "disconnected", static_cast<void*>(client));
  if (!connected) {
    tcp_->close();
    return;
  }
  if (createMode_) {
    createChannelTcp();
  } else {
    findVosTcp();
  }
}

void VocsClient::on_packet(commons::tcp_client_base*, commons::unpacker& up, unsigned short serverType,
                           unsigned short uri) {
  if (tcp_ == nullptr) return;
  // A handler may release the connection: the sender is copied first.
  sockaddr_t from = tcp_->remote_socket_address();
  dispatcher_.dispatch(&from, up, serverType, uri, false);
}

void VocsClient::on_socket_error(commons::tcp_client_base* client) {
  commons::log(LOG_FILTER_ERROR, "[vocs] socket error on tcp link %p", static_cast<void*>(client));
  if (tcp_ != nullptr) tcp_->close();
}

void VocsClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up,
                          uint16_t serverType, uint16_t uri) {
  sockaddr_t sender = from;
  commons::unpacker message = boundedMessage(up);
  dispatcher_.dispatch(&sender, message, serverType, uri, true);
}

// Requests.

int VocsClient::sendCreate(const sockaddr_t* to, bool v6) {
  uint64_t ts = commons::system_now_ms();
  auto fill = [&](auto& request) {
    request.ts = ts;
    request.key = key_;
    request.channel = channelName_;
    request.info = info_;
    request.uid = uid_;
  };
  protocol::PCreateChannelAndGetAddrs_v3 v3;
  protocol::PCreateChannelAndGetAddrs_v4 v4;
  fill(v3);
  fill(v4);
  const commons::packet& request = v6 ? static_cast<const commons::packet&>(v4) : v3;
  const char* tag = v6 ? "[vocs/6]" : "[vocs]";
  if (to != nullptr) {
    commons::log(LOG_FILTER_INFO, "%s creating channel with %s, ts %llu.......", tag, text_of(*to).c_str(),
                 static_cast<unsigned long long>(ts));
    return udp_->send_message(*to, request);
  }
  commons::log(LOG_FILTER_INFO, "%s tcp - creating channel with %s, ts %llu.......", tag, tcp_->remote_addr().c_str(),
               static_cast<unsigned long long>(ts));
  return tcp_->send_message(request);
}

int VocsClient::createChannel_ipv4(const sockaddr_t* to) { return sendCreate(to, false); }
int VocsClient::createChannel_ipv6(const sockaddr_t* to) { return sendCreate(to, true); }

int VocsClient::createChannelTcp() {
  if (tcp_ == nullptr) return -3;
  const sockaddr_t& peer = tcp_->remote_socket_address();
  if (!peer.has_family()) return -3;
  return ipv4_like(peer) ? createChannel_ipv4(nullptr) : createChannel_ipv6(nullptr);
}

int VocsClient::sendFind(const sockaddr_t* to, bool v6) {
  const char* tag = v6 ? "[vocs/6]" : "[vocs]";
  std::string appId = services_.appId();
  if (appId.empty()) {
    commons::log(LOG_FILTER_ERROR, "%s app id must be specified", tag);
    return -101;
  }
  protocol::PGetVos_v1 v1;
  protocol::PGetVos_v2 v2;
  v1.appId = appId;
  v2.appId = appId;
  const commons::packet& request = v6 ? static_cast<const commons::packet&>(v2) : v1;
  if (to != nullptr) {
    commons::log(LOG_FILTER_INFO, "%s request vos list.......", tag);
    return udp_->send_message(*to, request);
  }
  commons::log(LOG_FILTER_INFO, "%s tcp - request vos list.......", tag);
  return tcp_->send_message(request);
}

int VocsClient::findVos_ipv4(const sockaddr_t* to) { return sendFind(to, false); }
int VocsClient::findVos_ipv6(const sockaddr_t* to) { return sendFind(to, true); }

int VocsClient::findVosTcp() {
  if (tcp_ == nullptr) return -3;
  const sockaddr_t& peer = tcp_->remote_socket_address();
  if (peer.is_ipv4()) return findVos_ipv4(nullptr);
  if (peer.is_ipv6()) return findVos_ipv6(nullptr);
  return -3;
}

// Answers.

int VocsClient::elapsedSinceJoin() const {
  return static_cast<int>(commons::steady_now_ms() - services_.joinTime());
}

void VocsClient::onCreateChannelRes_v3(protocol::PCreateChannelAndGetAddrs_Res_v3& answer, const sockaddr_t* from,
                                       bool udp) {
  std::vector<protocol::vos_address_info> list;
  for (const protocol::vos_address_info_v1& server : answer.servers) list.push_back(protocol::to_vos_address_info(server));
  onCreateChannelRes(answer, std::move(list), from, udp);
}

void VocsClient::onCreateChannelRes_v4(protocol::PCreateChannelAndGetAddrs_Res_v4& answer, const sockaddr_t* from,
                                       bool udp) {
  std::vector<protocol::vos_address_info> list;
  for (const protocol::vos_address_info_v2& server : answer.servers) {
    protocol::vos_address_info info;
    if (protocol::to_vos_address_info(server, &info)) list.push_back(std::move(info));
  }
  onCreateChannelRes(answer, std::move(list), from, udp);
}

template <typename Answer>
void VocsClient::onCreateChannelRes(const Answer& answer, std::vector<protocol::vos_address_info>&& list,
                                    const sockaddr_t* from, bool udp) {
  if (from == nullptr || !selector_.isServer(*from)) return;
  const sockaddr_t sender = *from;
  if (sender.is_ipv6()) services_.updateIpv6Prefix(commons::ip::address_to_ip(sender));
  if (context_.vocsEvent == nullptr) return;

  const char transport = udp ? 'u' : 't';
  uint64_t now = commons::steady_now_ms();
  signal::VocsEventData record;
  record.cid = answer.cid;
  record.uid = answer.uid;
  record.server = &sender;
  record.vosList = std::move(list);
  record.responseTime = static_cast<uint32_t>(now - startTime_);
  record.serverCode = answer.code;
  bool restart = false;

  if (answer.code != 0) {
    commons::log(LOG_FILTER_ERROR,
                 "[vocs/%c] responsed from %s with error: %d, elapsed: %d, server ts: %llu. connection aborted",
                 transport, text_of(sender).c_str(), static_cast<int>(answer.code), elapsedSinceJoin(),
                 static_cast<unsigned long long>(answer.serverTs));
    selector_.reportFailure(sender, static_cast<int>(answer.code));
    record.code = result_of_create_error(answer.code);
  } else if (record.vosList.empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs/%c] responsed from %s without vos, elapsed: %d, server ts: %llu", transport,
                 text_of(sender).c_str(), elapsedSinceJoin(), static_cast<unsigned long long>(answer.serverTs));
    selector_.reportFailure(sender, -1);
    record.code = 103;
  } else {
    auto detail = [&answer](const char* name) {
      auto it = answer.detail.find(name);
      return it == answer.detail.end() ? std::string() : it->second;
    };
    std::string uip = detail("uip");
    if (!uip.empty()) {
      record.wanIp = VocsSelector::normalize(uip);
      if (wanIp_.empty()) {
        wanIp_ = record.wanIp;
      } else if (record.wanIp != wanIp_) {
        record.wanIpChanged = true;
        // A new public address under a known user id: look up again, once
        // this answer has been handled (it ends the running lookup).
        if (services_.uid() != 0 && services_.uid() != answer.uid) restart = true;
      }
    }
    std::string isp = detail("isp");
    if (!isp.empty()) record.isp = isp;
    commons::log(LOG_FILTER_INFO, "[vocs/%c] **responsed from %s, %u vos, elapsed %d, server ts %llu, wan ip %s",
                 transport, text_of(sender).c_str(), static_cast<unsigned>(record.vosList.size()), elapsedSinceJoin(),
                 static_cast<unsigned long long>(answer.serverTs), uip.c_str());
    selector_.reportSuccess(sender);
    record.successCount = ++successCount_;
    record.code = 0;
    if (detail("country") == "CN") services_.setRegion(1);
    std::string app = detail("app");
    if (!app.empty()) services_.setAppTag(app);
    busy_ = false;
    services_.setServerTime(answer.serverTs, now);
    if (services_.joinRecordValue() == 0 && !record.vosList.front().ticket.empty()) {
      services_.setJoinRecordValue(readTicket(record.vosList.front().ticket));
    }
    loadVosFromConfig(record.vosList, 0);
    if (uid_ == 0) uid_ = answer.uid;
  }

  context_.vocsEvent->emit(record);
  if (record.code == 0) tcp_.reset();
  // After the emission: the notifier asks for a new key only while the
  // state is not yet "refused".
  if (answer.code != 0) services_.setConnectionState(kStateRefused);
  if (restart) selectAndOpenChannels(true);
}

void VocsClient::onGetVosRes_v1(protocol::PGetVos_Res_v1& answer, const sockaddr_t* from, bool udp) {
  protocol::PGetVos_Res_v2 v2 = protocol::to_v2(answer);
  onGetVosRes(v2, from, udp);
}

void VocsClient::onGetVosRes(protocol::PGetVos_Res_v2& answer, const sockaddr_t* from, bool udp) {
  if (from == nullptr || !selector_.isServer(*from) || context_.vocsEvent == nullptr) return;
  const sockaddr_t sender = *from;
  const char transport = udp ? 'u' : 't';
  signal::VocsEventData record;
  record.cid = 0xFFFFFFFF;
  record.uid = 0xFFFFFFFF;
  record.server = &sender;
  record.serverCode = answer.code;
  if (answer.code != 0) {
    commons::log(LOG_FILTER_ERROR, "[vocs/%c] responsed from %s with error: %d, elapsed: %d", transport,
                 text_of(sender).c_str(), static_cast<int>(answer.code), elapsedSinceJoin());
    selector_.reportFailure(sender, static_cast<int>(answer.code));
    record.code = answer.code == 7 ? 102 : answer.code == 5 ? 101 : 105;
  } else if (answer.servers.empty()) {
    commons::log(LOG_FILTER_ERROR, "[vocs/%c] responsed from %s without vos, elapsed: %d", transport,
                 text_of(sender).c_str(), elapsedSinceJoin());
    selector_.reportFailure(sender, -1);
    record.code = 103;
  } else {
    commons::log(LOG_FILTER_INFO, "[vocs/%c] **responsed from %s, %u vos refreshed", transport, text_of(sender).c_str(),
                 static_cast<unsigned>(answer.servers.size()));
    selector_.reportSuccess(sender);
    record.responseTime = static_cast<uint32_t>(commons::steady_now_ms() - startTime_);
    record.code = 0;
    busy_ = false;
    loadVosAddressList(answer.servers, record.vosList);
  }
  context_.vocsEvent->emit(record);
  if (record.code == 0) tcp_.reset();
}

void VocsClient::loadVosAddressList(const std::vector<commons::address_info_v2>& in,
                                    std::vector<protocol::vos_address_info>& out) {
  for (const commons::address_info_v2& address : in) {
    protocol::vos_address_info info;
    info.ip = VocsSelector::normalize(address.ip);
    info.port = kFindVosPort;
    out.push_back(std::move(info));
  }
}

void VocsClient::loadVosFromConfig(std::vector<protocol::vos_address_info>& list, uint16_t port) {
  std::vector<std::string> configured = services_.vosList();
  if (configured.empty() || list.empty()) return;
  if (port == 0) port = services_.vosPort();
  std::vector<protocol::vos_address_info> made;
  for (const std::string& entry : configured) {
    if (!commons::network::is_dotted_ipv4(entry) && !commons::network::is_ipv6_text(entry)) continue;
    protocol::vos_address_info info;
    info.ip = entry;
    info.port = port;
    info.ticket = makeTicket(services_.joinRecordValue(), services_.channelName());
    made.push_back(std::move(info));
  }
  if (!made.empty()) list = std::move(made);
}

std::string VocsClient::makeTicket(uint32_t joinRecordValue, const std::string& channel) {
  protocol::vocs_join_info7 info;
  info.joinId = joinRecordValue;
  info.channel = channel;
  std::string bytes = protocol::make_ticket_bytes(info);
  return commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

uint32_t VocsClient::readTicket(const std::string& ticket) {
  if (!is_base64(ticket)) return 0;
  int count = 0;
  std::string bytes = commons::ZBase64::Decode(ticket.data(), static_cast<int>(ticket.size()), count);
  commons::unpacker up(bytes.data(), bytes.size());
  std::string a = up.pop_string();
  std::string b = up.pop_string();
  if (up.failed() || a.size() < 8) return 0;
  commons::unpacker record(a.data(), a.size());
  record.set_position(2);
  if (record.pop_uint16() != protocol::vocs_join_info5::URI) return 0;
  return record.pop_uint32();
}

}  // namespace rtc
}  // namespace tavix
