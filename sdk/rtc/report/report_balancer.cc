#include "sdk/rtc/report/report_balancer.h"

#include <algorithm>
#include <set>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/report/report_address.h"

namespace tavix {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::log;

namespace {

bool usableText(const std::string& text) {
  return commons::network::is_dotted_ipv4(text) || commons::network::is_ipv6_text(text);
}

std::string addressList(const std::vector<commons::address_info_v2>& servers) {
  std::string out;
  for (const auto& s : servers) {
    if (!out.empty()) out += ",";
    out += s.ip + ":" + std::to_string(s.ports.empty() ? 0 : s.ports.front());
  }
  return out;
}

}  // namespace

ReportServerSelector::Server::Server(const std::string& text, uint16_t port)
    : address(report_address::parse(text, port)) {}

bool ReportServerSelector::Server2::operator<(const Server2& other) const {
  if (ip != other.ip) return ip < other.ip;
  return port < other.port;
}

ReportServerSelector::ReportServerSelector(std::string fallback, uint16_t port, std::mt19937& random)
    : fallback_(std::move(fallback)), port_(port), random_(random) {
  reinitialize();
}

void ReportServerSelector::reinitialize() {
  clear();
  updateServerList(std::vector<std::string>{fallback_});
  recycleAll();
}

void ReportServerSelector::clear() {
  candidates_.clear();
  waiting_.clear();
  servers_.clear();
}

void ReportServerSelector::recycleAll() {
  candidates_.clear();
  waiting_.clear();
  for (auto& s : servers_) candidates_.push_back(s.get());
}

void ReportServerSelector::updateServerList(const std::list<std::string>& texts) {
  updateServerList(std::vector<std::string>(texts.begin(), texts.end()));
}

void ReportServerSelector::updateServerList(const std::vector<std::string>& texts) {
  std::vector<std::string> chosen;
  filterServerList(texts, chosen);
  updateServerList2(generateServer2List(chosen));
}

void ReportServerSelector::filterServerList(const std::vector<std::string>& texts, std::vector<std::string>& chosen) {
  std::vector<std::string> usable;
  for (const auto& t : texts) {
    if (usableText(t) && std::find(usable.begin(), usable.end(), t) == usable.end()) usable.push_back(t);
  }
  chosen.clear();
  if (usable.size() >= 4) {
    std::shuffle(usable.begin(), usable.end(), random_);
    chosen.assign(usable.begin(), usable.begin() + 3);
  } else {
    chosen = texts;
    if (usable.size() < 3) {
      std::vector<std::string> current;
      for (const auto& s : servers_) {
        std::string t = report_address::textOf(s->address);
        if (t.empty() || !usableText(t)) continue;
        if (std::find(chosen.begin(), chosen.end(), t) != chosen.end()) continue;
        if (std::find(current.begin(), current.end(), t) != current.end()) continue;
        current.push_back(t);
      }
      std::shuffle(current.begin(), current.end(), random_);
      size_t missing = 3 - usable.size();
      for (size_t i = 0; i < current.size() && i < missing; ++i) chosen.push_back(current[i]);
    }
  }
  clear();
}

std::vector<ReportServerSelector::Server2> ReportServerSelector::generateServer2List(
    const std::vector<std::string>& texts) const {
  std::vector<Server2> out;
  for (const auto& t : texts) out.push_back(Server2{t, port_});
  return out;
}

void ReportServerSelector::addServer(const sockaddr_t& address, size_t) {
  servers_.push_back(std::make_unique<Server>(address));
  candidates_.push_back(servers_.back().get());
}

void ReportServerSelector::updateServerList2(const std::vector<Server2>& list) {
  std::set<Server2> existing;
  for (const auto& s : servers_) {
    existing.insert(Server2{commons::ip::address_to_ip(s->address), s->address.host_port()});
  }
  size_t count = servers_.size();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (existing.count(*it) != 0) continue;
    Server server(it->ip, it->port);
    addServer(server.address, count);
    sockaddr_t twin;
    if (server.address.is_ipv4()) {
      addServer(report_address::ipv6Twin(server.address), count);
    } else if (report_address::embeddedIpv4(server.address, &twin)) {
      addServer(twin, count);
    }
  }
}

ReportServerSelector::Server* ReportServerSelector::find(const sockaddr_t& address) {
  for (auto& s : servers_) {
    if (s->address == address) return s.get();
  }
  return nullptr;
}

bool ReportServerSelector::known(const sockaddr_t& address) const {
  for (const auto& s : servers_) {
    if (s->address.has_family() && s->address == address) return true;
  }
  return false;
}

ReportServerSelector::Server* ReportServerSelector::findWaiting(const sockaddr_t& address) {
  for (Server* s : waiting_) {
    if (s->address == address) return s;
  }
  return nullptr;
}

bool ReportServerSelector::select(sockaddr_t& address, bool ipv4) {
  uint64_t now = commons::steady_now_ms();
  for (auto it = candidates_.begin(); it != candidates_.end(); ++it) {
    Server* s = *it;
    bool fits = ipv4 ? s->address.is_ipv4() : !s->address.is_ipv4();
    if (!fits || (s->time != 0 && s->time > now)) continue;
    address = s->address;
    s->time = now;
    candidates_.erase(it);
    waiting_.push_back(s);
    log(commons::LOG_FILTER_INFO, "[rlbs] selected: %s", commons::ip::to_string(address).c_str());
    return true;
  }
  log(commons::LOG_FILTER_ERROR, "[rlbs] No available RLBS can be selected. %d in list",
      static_cast<int>(candidates_.size()));
  return false;
}

void ReportServerSelector::reportSuccess(const sockaddr_t& address) {
  Server* s = findWaiting(address);
  if (s == nullptr) return;
  waiting_.remove(s);
  s->backoff = 0;
  s->time = 0;
  s->succeeded = true;
  candidates_.push_front(s);
}

void ReportServerSelector::reportFailure(const sockaddr_t& address, int code) {
  Server* s = findWaiting(address);
  if (s != nullptr) reportFailure(s, code);
}

void ReportServerSelector::reportFailure(Server* s, int code) {
  if (std::find(waiting_.begin(), waiting_.end(), s) == waiting_.end()) return;
  waiting_.remove(s);
  if (code == 0) {
    s->backoff = 0;
    s->time = 0;
  } else {
    if (s->backoff == 0 || s->succeeded) {
      s->backoff = kFirstBackoffMs;
    } else {
      s->backoff = std::min(s->backoff * 2, kMaxBackoffMs);
    }
    s->time = commons::steady_now_ms() + s->backoff;
    log(commons::LOG_FILTER_WARN, "[rlbs] %s is reported failure, and will be disabled for %d ms",
        commons::ip::to_string(s->address).c_str(), static_cast<int>(s->backoff));
  }
  candidates_.push_back(s);
}

size_t ReportServerSelector::checkTimeout(uint64_t timeoutMs, std::vector<sockaddr_t>* timedOut) {
  uint64_t now = commons::steady_now_ms();
  size_t count = 0;
  while (!waiting_.empty()) {
    Server* s = waiting_.front();
    if (now < s->time || now - s->time < timeoutMs) break;
    if (timedOut != nullptr) timedOut->push_back(s->address);
    s->backoff = 0;
    s->time = 0;
    waiting_.pop_front();
    candidates_.push_back(s);
    ++count;
  }
  return count;
}

ReportLoadBalancerClient::ReportLoadBalancerClient(ReportContext& context, const ReportSettings& settings,
                                                   std::mt19937& random, Callback callback)
    : context_(context),
      settings_(settings),
      callback_(std::move(callback)),
      selector_(settings.balancerFallback, settings.balancerPort, random),
      socket_(context.createUdpServer()) {
  selector_.reinitialize();
  initializeServerList();
  context_.dns64Responded().connect(this, [this] { onDns64Responsed(); });
  context_.networkChanged().connect(this, [this](bool changed, int from, int to) { onNetworkChanged(changed, from, to); });
  dispatcher_.add_handler<protocol::PJoinRes>(this, &ReportLoadBalancerClient::onFindReportServerRes);
  refreshServerList();
}

ReportLoadBalancerClient::~ReportLoadBalancerClient() {
  if (destroyed_ != nullptr) *destroyed_ = true;
}

void ReportLoadBalancerClient::initializeServerList() {
  query_ = context_.queryDns(
      this, settings_.balancerHost,
      [this](int error, std::vector<std::string> addresses) { onParsedDns(error, addresses); }, true);
}

void ReportLoadBalancerClient::onParsedDns(int error, const std::vector<std::string>& addresses) {
  if (error == 0) selector_.updateServerList(addresses);
}

int ReportLoadBalancerClient::refreshServerList() {
  refreshing_ = true;
  int result = 0;
  if (selector_.waiting().empty() && !selector_.candidates().empty()) result = sendRequest();
  return result;
}

int ReportLoadBalancerClient::sendRequest() {
  if (!timer_) timer_ = context_.createTimer([this] { onTimer(); }, kTimerMs);
  sockaddr_t address;
  int r = selectServer(address, !context_.ipv6Only());
  if (r != 0) return r;
  protocol::PJoinReq request;
  request.ts = commons::system_now_ms();
  log(commons::LOG_FILTER_INFO, "[rlbs] request rs list from %s.......", commons::ip::to_string(address).c_str());
  return socket_->send_message(address, request);
}

int ReportLoadBalancerClient::selectServer(sockaddr_t& address, bool ipv4) {
  if (selector_.candidates().empty()) {
    log(commons::LOG_FILTER_ERROR, "[rlbs] no available candidates to be selected");
    return -103;
  }
  if (!socket_) return -13;
  if (!socket_->binded()) {
    int family = context_.ipv6Only() ? AF_INET6 : AF_INET;
    bool bound = socket_->bind(
        [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& up, uint16_t type,
               uint16_t uri) { onPacket(s, from, up, type, uri); },
        family, "", 0, 1);
    if (!bound) {
      log(commons::LOG_FILTER_ERROR, "[rlbs] cannot bind to socket, err=%d", commons::socket_error());
      return -13;
    }
  }
  if (!selector_.select(address, ipv4)) {
    log(commons::LOG_FILTER_ERROR, "[rlbs] no available candidates");
    return -103;
  }
  return 0;
}

void ReportLoadBalancerClient::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up,
                                        uint16_t serverType, uint16_t uri) {
  dispatcher_.dispatch(&from, up, serverType, uri, true);
}

bool ReportLoadBalancerClient::firstUsable(const std::vector<commons::address_info_v2>& servers,
                                           commons::address_info_v2* out) {
  for (const auto& s : servers) {
    if (!usableText(s.ip) || s.ports.empty() || s.ports.front() == 0) continue;
    if (!report_address::parse(s.ip, s.ports.front()).has_family()) continue;
    *out = s;
    return true;
  }
  return false;
}

void ReportLoadBalancerClient::onFindReportServerRes(protocol::PJoinRes& answer, const sockaddr_t* from, bool udp) {
  if (from == nullptr) return;
  char tag = udp ? 'u' : 't';
  std::string sender = commons::ip::to_string(*from);
  // Only the balancers this client asks may name report servers.
  if (!selector_.known(*from)) {
    log(commons::LOG_FILTER_WARN, "[rlbs/%c] ignored answer from %s", tag, sender.c_str());
    return;
  }
  commons::address_info_v2 usable;
  if (answer.code != 0) {
    log(commons::LOG_FILTER_ERROR, "[rlbs/%c] responsed from %s with error: %d", tag, sender.c_str(),
        static_cast<int>(answer.code));
    selector_.reportFailure(*from, static_cast<int>(answer.code));
    return;
  }
  if (!firstUsable(answer.servers, &usable)) {
    log(commons::LOG_FILTER_ERROR, "[rlbs/%c] responsed from %s without servers", tag, sender.c_str());
    selector_.reportFailure(*from, -1);
    return;
  }
  selector_.reportSuccess(*from);
  refreshing_ = false;
  log(commons::LOG_FILTER_INFO, "[rlbs/%c] responsed from %s with servers %s", tag, sender.c_str(),
      addressList(answer.servers).c_str());
  Callback callback = callback_;
  callback(answer.servers);
}

void ReportLoadBalancerClient::onTimer() {
  bool destroyed = false;
  destroyed_ = &destroyed;
  if (!selector_.waiting().empty()) {
    size_t n = selector_.checkTimeout(kTimeoutMs);
    if (n > 0 && refreshing_) {
      log(commons::LOG_FILTER_WARN, "[rlbs] waiting for response timeout, size %d", static_cast<int>(n));
    }
  }
  if (selector_.waiting().empty() && !refreshing_) {
    log(commons::LOG_FILTER_DEBUG, "[rlbs] job done, timer canceled");
    timer_.reset();
  }
  if (refreshing_) refreshServerList();
  if (!destroyed) destroyed_ = nullptr;
}

void ReportLoadBalancerClient::onNetworkChanged(bool ipv6Changed, int, int) {
  if (ipv6Changed && socket_) socket_->close();
  selector_.reinitialize();
  initializeServerList();
  if (!refreshing_) refreshServerList();
}

void ReportLoadBalancerClient::onDns64Responsed() {
  int type = context_.networkType();
  onNetworkChanged(true, type, type);
}

}  // namespace rtc
}  // namespace tavix
