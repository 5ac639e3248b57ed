#include "sdk/rtc/report/report_service.h"

#include <sys/socket.h>

#include "sdk/commons/cityhash.h"
#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/report/report_address.h"
#include "sdk/rtc/report/report_datagram.h"

namespace tavix {
namespace rtc {

using commons::ip::sockaddr_t;
using commons::log;

namespace {

constexpr int kNetwork2G = commons::network::NETWORK_2G;
constexpr uint32_t kUdpOverhead = 28;

std::string normalisedFallback(const std::string& entry) {
  if (commons::network::is_dotted_ipv4(entry)) return entry;
  if (commons::network::is_ipv6_text(entry)) return entry.substr(0, entry.find('%'));
  return std::string();
}

uint32_t pickSeed(uint32_t seed) { return seed != 0 ? seed : std::random_device{}(); }

}  // namespace

ReportService::ReportService(ReportContext& context, const ReportSettings& settings)
    : context_(context), settings_(settings), random_(pickSeed(settings.seed)), socket_(context.createUdpServer()) {
  for (const auto& entry : settings_.reportFallback) fallback_.push_back(normalisedFallback(entry));
  if (!fallback_.empty()) {
    const std::string& pick = fallback_[random_() % fallback_.size()];
    server_ = report_address::parse(pick, settings_.reportPort);
  }
  source_ = kSourceFallback;
  log(commons::LOG_FILTER_INFO, "[rs] report server ip: %s", commons::ip::to_string(server_).c_str());
  context_.networkChanged().connect(this, [this](bool changed, int from, int to) { onNetworkChanged(changed, from, to); });
  initializeLbs();
  makeDnsParseRequest();
}

ReportService::~ReportService() {
  printStats();
  // What the server never acknowledged is kept for a later run.
  auto& cache = context_.reportCache();
  bool added = false;
  for (const auto& entry : pending_) {
    if (entry.second.acked || cache.size() >= kMaxCached) continue;
    cache::ReportCacheItem item;
    item.sent_ts = entry.second.sentTs;
    item.payload = entry.second.payload;
    item.level = entry.second.level;
    cache[cacheKey(entry.second.payload)] = item;
    added = true;
  }
  if (added) context_.flushReportCache();
  if (lbs_) {
    context_.networkChanged().disconnect(lbs_.get());
    context_.dns64Responded().disconnect(lbs_.get());
  }
}

int64_t ReportService::cacheKey(const std::string& payload) {
  return static_cast<int64_t>(commons::CityHash64WithSeed(payload.data(), payload.size(), kCacheSeed));
}

int ReportService::sendReport(const void* data, size_t length, ReportLevel level, int retry) {
  retiredLbs_.reset();
  if (data == nullptr || length == 0) return -2;
  if (length > protocol::kMaxReportDatagram - 2 - protocol::PReportHeader::kSize) return -2;
  uint64_t now = commons::system_now_ms();
  uint32_t seq = 0;
  ReportRetryItem* kept = nullptr;
  if (retry != 0 && context_.networkType() != kNetwork2G) {
    if (pending_.size() < kMaxPending) {
      seq = ++seq_;
      ReportRetryItem& item = pending_[seq];
      item = ReportRetryItem();
      item.retry = retry;
      item.sentTs = static_cast<int64_t>(now);
      item.level = level;
      item.payload.assign(static_cast<const char*>(data), length);
      kept = &item;
    } else {
      log(commons::LOG_FILTER_WARN, "[rs] too many report items: %u", static_cast<unsigned>(pending_.size()));
    }
  }
  uint32_t joinValue = 0;
  uint32_t cid = 0;
  if (context_.callMode() == 1) {
    joinValue = context_.joinValue();
    cid = context_.channelId();
  }
  protocol::PReportHeader header =
      protocol::firstSendingHeader(level, seq, static_cast<uint32_t>(now / 1000), joinValue, cid);
  std::string datagram;
  int result = protocol::buildReportDatagram(header, data, length, &datagram);
  if (result == 0) result = do_sendReport(datagram.data(), datagram.size());
  if (kept != nullptr) kept->sentTo = server_;
  if (!pending_.empty() && !resendTimer_) {
    resendTimer_ = context_.createTimer([this] { onTimer(); }, kResendTimerMs);
  }
  if (!cacheTimer_) {
    sendReportCache();
    cacheTimer_ = context_.createTimer([this] { onCacheReportTimer(); }, kCacheTimerMs);
  }
  return result;
}

int ReportService::sendReport(uint32_t seq, const ReportRetryItem& item) {
  return sendResendForm(seq, item.payload, nullptr);
}

int ReportService::sendResendForm(uint32_t seq, const std::string& payload, sockaddr_t* sentTo) {
  protocol::PReportHeader header =
      protocol::resendHeader(seq, static_cast<uint32_t>(commons::system_now_ms() / 1000));
  std::string datagram;
  int result = protocol::buildReportDatagram(header, payload.data(), payload.size(), &datagram);
  if (result == 0) result = do_sendReport(datagram.data(), datagram.size());
  if (sentTo != nullptr) *sentTo = server_;
  return result;
}

int ReportService::do_sendReport(const char* buffer, size_t length) {
  if (!socket_) return -13;
  if (!socket_->binded()) {
    bool ipv6Only = context_.ipv6Only();
    sockaddr_t fitted = server_;
    if (report_address::fitToNetwork(fitted, ipv6Only) != 0) return -4;
    server_ = fitted;
    bool bound = socket_->bind(
        [this](commons::udp_server_base* s, const sockaddr_t& from, commons::unpacker& up, uint16_t type,
               uint16_t uri) { onPacket(s, from, up, type, uri); },
        ipv6Only ? AF_INET6 : AF_INET, "", 0, 1);
    if (!bound) {
      log(commons::LOG_FILTER_ERROR, "[rs] cannot bind to socket, err=%d", commons::socket_error());
      return -13;
    }
  }
  int result = socket_->send_buffer(server_, buffer, length);
  sentBytes_ += static_cast<uint32_t>(length) + kUdpOverhead;
  return result;
}

void ReportService::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up, uint16_t,
                             uint16_t) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(up.data());
  size_t length = static_cast<size_t>(bytes[0] | (bytes[1] << 8));
  if (length < 2 + protocol::PReportHeader::kSize) return;
  protocol::PReportHeader header;
  up >> header;
  if (up.failed()) return;
  // Behind a relay every datagram comes from the relay.
  auto fromExpected = [&](const sockaddr_t& sentTo) {
    return proxy_ != nullptr ? from == proxy_->address : from == sentTo;
  };
  auto p = pending_.find(header.seq);
  if (p != pending_.end() && fromExpected(p->second.sentTo)) p->second.acked = true;
  auto c = cacheSendings_.find(header.seq);
  if (c != cacheSendings_.end() && fromExpected(c->second.second)) {
    context_.reportCache().erase(c->second.first);
    cacheSendings_.erase(c);
    flushCache();
  }
  receivedBytes_ += static_cast<uint32_t>(up.length()) + kUdpOverhead;
}

void ReportService::onTimer() {
  resendReports();
  if (pending_.empty()) {
    resendTimer_.reset();
    return;
  }
  int64_t now = static_cast<int64_t>(commons::system_now_ms());
  int counted = 0;
  int acked = 0;
  for (auto it = pending_.begin(); it != pending_.end();) {
    int64_t age = now - it->second.sentTs;
    if (age >= kDropAgeMs) {
      // Resends still left when its time ran out: it is kept like one whose
      // resends were spent.
      if (!it->second.acked) cacheReport(it->second);
      it = pending_.erase(it);
      continue;
    }
    if (age >= kCountAgeMs) {
      ++counted;
      if (it->second.acked) ++acked;
    }
    ++it;
  }
  ackedPercent_ = counted == 0 ? 0 : acked * 100 / counted;
}

void ReportService::resendReports() {
  int64_t now = static_cast<int64_t>(commons::system_now_ms());
  for (auto& entry : pending_) {
    ReportRetryItem& item = entry.second;
    if (item.acked) continue;
    int64_t age = now - item.sentTs;
    if (item.retry > 0 && age < kHourMs) {
      if (age >= kResendAgeMs) {
        sendResendForm(entry.first, item.payload, &item.sentTo);
        --item.retry;
      }
    } else {
      cacheReport(item);
    }
  }
}

bool ReportService::cacheReport(const ReportRetryItem& item) {
  auto& cache = context_.reportCache();
  if (cache.size() >= kMaxCached) {
    log(commons::LOG_FILTER_WARN, "[rs] cached report too many, cached list size %d", static_cast<int>(cache.size()));
    return false;
  }
  cache::ReportCacheItem entry;
  entry.sent_ts = item.sentTs;
  entry.payload = item.payload;
  entry.level = item.level;
  cache[cacheKey(item.payload)] = entry;
  flushCache();
  return true;
}

void ReportService::sendReportCache() {
  if (context_.networkType() == kNetwork2G) return;
  auto& cache = context_.reportCache();
  if (commons::log_config::enabled_filters & commons::LOG_FILTER_DEBUG) {
    log(commons::LOG_FILTER_DEBUG, "[rs] start to send cached report, items count: %d", static_cast<int>(cache.size()));
  }
  for (auto it = cacheSendings_.begin(); it != cacheSendings_.end();) {
    if (seq_ - it->first > kCacheSendingWindow) {
      it = cacheSendings_.erase(it);
    } else {
      ++it;
    }
  }
  int sent = 0;
  for (auto it = cache.begin(); it != cache.end() && sent < kCacheBatch;) {
    if (!shouldReport(it->second)) {
      it = cache.erase(it);
      continue;
    }
    uint32_t seq = ++seq_;
    sockaddr_t sentTo;
    sendResendForm(seq, it->second.payload, &sentTo);
    cacheSendings_[seq] = {it->first, sentTo};
    ++sent;
    ++it;
  }
}

void ReportService::onCacheReportTimer() {
  sendReportCache();
  if (cacheSendings_.empty()) log(commons::LOG_FILTER_DEBUG, "[rs] cache report empty!");
}

bool ReportService::shouldReport(const cache::ReportCacheItem& item) const {
  if (item.payload.empty()) return false;
  uint64_t age = commons::system_now_ms() - static_cast<uint64_t>(item.sent_ts);
  return age <= kCacheMaxAgeMs && item.level <= kCacheMaxLevel;
}

void ReportService::flushCache() {
  ++cacheChanges_;
  bool due = cacheChanges_ == 20 || cacheChanges_ % 300 == 0 || context_.reportCache().empty();
  uint64_t now = commons::system_now_ms();
  if (due && now - lastFlush_ >= static_cast<uint64_t>(kFlushGapMs)) {
    log(commons::LOG_FILTER_DEBUG, "[rs] flush cache flush to file, change count: %d", static_cast<int>(cacheChanges_));
    context_.flushReportCache();
    lastFlush_ = now;
  }
}

void ReportService::onNetworkChanged(bool ipv6Changed, int, int) {
  if (ipv6Changed && socket_) socket_->close();
  source_ = kSourceNone;
  initializeLbs();
  makeDnsParseRequest();
}

void ReportService::initializeLbs() {
  retiredLbs_.reset();
  if (lbs_) return;
  lbs_ = std::make_unique<ReportLoadBalancerClient>(
      context_, settings_, random_,
      [this](const std::vector<commons::address_info_v2>& servers) { takeBalancerServers(servers); });
}

void ReportService::takeBalancerServers(const std::vector<commons::address_info_v2>& servers) {
  commons::address_info_v2 first;
  if (source_ > kSourceBalancer || !ReportLoadBalancerClient::firstUsable(servers, &first)) return;
  server_ = report_address::parse(first.ip, first.ports.front());
  source_ = kSourceBalancer;
  log(commons::LOG_FILTER_INFO, "[rs] report server from balancer: %s", commons::ip::to_string(server_).c_str());
  // The client is still on its own call stack: it stops hearing the network
  // now and goes at the service's next step.
  context_.networkChanged().disconnect(lbs_.get());
  context_.dns64Responded().disconnect(lbs_.get());
  retiredLbs_ = std::move(lbs_);
}

void ReportService::makeDnsParseRequest() {
  if (!dnsTimer_) {
    dnsTimer_ = context_.createTimer([this] { onDnsParseTimer(); }, kDnsTimerMs);
    dnsRetries_ = 0;
  }
  dnsRequestTime_ = commons::steady_now_ms();
  dnsQuery_.reset();
  dnsQuery_ = context_.queryDns(
      this, settings_.reportHost,
      [this](int error, std::vector<std::string> addresses) { onParsedDns(error, addresses); }, true);
}

void ReportService::onDnsParseTimer() {
  retiredLbs_.reset();
  if (dnsRetries_ > 2) {
    dnsQuery_.reset();
    dnsTimer_.reset();
    return;
  }
  dnsRequestTime_ = commons::steady_now_ms();
  dnsQuery_.reset();
  dnsQuery_ = context_.queryDns(
      this, settings_.reportHost,
      [this](int error, std::vector<std::string> addresses) { onParsedDns(error, addresses); }, true);
  ++dnsRetries_;
  log(commons::LOG_FILTER_INFO, "[rs] dns parse retry time: %d", dnsRetries_);
}

void ReportService::onParsedDns(int error, const std::vector<std::string>& addresses) {
  log(commons::LOG_FILTER_INFO, "[rs] dns parse result code: %d, servers size: %d", error,
      static_cast<int>(addresses.size()));
  if (error != 0 || addresses.empty() || source_ > kSourceDns) return;
  server_ = report_address::parse(addresses.front(), settings_.reportPort);
  source_ = kSourceDns;
  dnsTimer_.reset();
  int elapsed = static_cast<int>(commons::steady_now_ms() - dnsRequestTime_);
  if (elapsed > maxDnsParseTime_) maxDnsParseTime_ = elapsed;
}

void ReportService::setPortAllocator(std::shared_ptr<commons::port_allocator> allocator) {
  if (!socket_) return;
  if (socket_->binded()) socket_->close();
  socket_->set_port_allocator(allocator);
}

void ReportService::setProxyServer(const commons::socks5_client* proxy) {
  if (!socket_) return;
  if (socket_->binded()) socket_->close();
  proxy_ = proxy;
  socket_->set_proxy_server(proxy);
}

void ReportService::printStats() const {
  log(commons::LOG_FILTER_INFO, "[rs] report stats: TX %d N/A %d", static_cast<int>(seq_),
      static_cast<int>(pending_.size()));
}

}  // namespace rtc
}  // namespace tavix
