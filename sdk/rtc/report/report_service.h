// The one sender of the engine's reports: it wraps each serialised report in a
// report datagram, sends it to the current report server, keeps it until the
// server acknowledges its sequence number, resends it, and moves what stays
// unacknowledged into the persistent report cache, which it sends from later
// (also after a restart). The server comes from the built-in fallback list,
// then name resolution, then the report load balancer, which wins.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "sdk/commons/socket_address.h"
#include "sdk/commons/udp_server.h"
#include "sdk/rtc/report/report_balancer.h"
#include "sdk/rtc/report/report_context.h"
#include "sdk/rtc/report/report_settings.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

using ReportLevel = int;

class ReportService : public sigslot::has_slots<> {
 public:
  struct ReportRetryItem {
    int retry = 0;
    bool acked = false;
    int64_t sentTs = 0;  // system ms of the first sending
    int level = 0;
    std::string payload;
    // Where the report last went: only that address may acknowledge it.
    commons::ip::sockaddr_t sentTo;
  };

  enum AddressSource : uint32_t { kSourceNone = 0, kSourceFallback = 1, kSourceDns = 2, kSourceBalancer = 3 };

  static constexpr size_t kMaxPending = 400;
  static constexpr size_t kMaxCached = 100000;
  static constexpr uint64_t kResendTimerMs = 5000;
  static constexpr uint64_t kCacheTimerMs = 10000;
  static constexpr uint64_t kDnsTimerMs = 15000;
  static constexpr int64_t kResendAgeMs = 4001;
  static constexpr int64_t kCountAgeMs = 10001;
  static constexpr int64_t kDropAgeMs = 70001;
  static constexpr int64_t kHourMs = 3600000;
  static constexpr uint64_t kCacheMaxAgeMs = 604800000;
  static constexpr int kCacheMaxLevel = 20;
  static constexpr int kCacheBatch = 10;
  static constexpr uint32_t kCacheSendingWindow = 110;
  static constexpr int64_t kFlushGapMs = 10001;
  static constexpr uint64_t kCacheSeed = 17;

  explicit ReportService(ReportContext& context, const ReportSettings& settings = ReportSettings());
  ~ReportService() override;
  ReportService(const ReportService&) = delete;
  ReportService& operator=(const ReportService&) = delete;

  int sendReport(const void* data, size_t length, ReportLevel level, int retry);
  int sendReport(uint32_t seq, const ReportRetryItem& item);
  int do_sendReport(const char* buffer, size_t length);

  void onPacket(commons::udp_server_base* socket, const commons::ip::sockaddr_t& from, commons::unpacker& up,
                uint16_t serverType, uint16_t uri);
  void onTimer();
  void resendReports();
  void sendReportCache();
  void onCacheReportTimer();
  bool shouldReport(const cache::ReportCacheItem& item) const;
  void flushCache();
  void onNetworkChanged(bool ipv6Changed, int oldType, int newType);
  void initializeLbs();
  void makeDnsParseRequest();
  void onDnsParseTimer();
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  void setPortAllocator(std::shared_ptr<commons::port_allocator> allocator);
  void setProxyServer(const commons::socks5_client* proxy);
  void printStats() const;

  // Readings.
  uint32_t sentBytes() const { return sentBytes_; }
  uint32_t receivedBytes() const { return receivedBytes_; }
  int ackedPercent() const { return ackedPercent_; }
  int maxDnsParseTime() const { return maxDnsParseTime_; }
  uint32_t sequence() const { return seq_; }
  size_t pendingCount() const { return pending_.size(); }
  const std::unordered_map<uint32_t, ReportRetryItem>& pending() const { return pending_; }
  const std::map<uint32_t, std::pair<int64_t, commons::ip::sockaddr_t>>& cacheSendings() const {
    return cacheSendings_;
  }
  const commons::ip::sockaddr_t& serverAddress() const { return server_; }
  uint32_t addressSource() const { return source_; }
  bool hasBalancerClient() const { return lbs_ != nullptr; }
  ReportLoadBalancerClient* balancerClient() { return lbs_.get(); }
  bool resolving() const { return dnsTimer_ != nullptr; }

  static int64_t cacheKey(const std::string& payload);

 private:
  void bindIfNeeded();
  // Offers an unacknowledged report to the cache; false when the cache is full.
  bool cacheReport(const ReportRetryItem& item);
  int sendResendForm(uint32_t seq, const std::string& payload, commons::ip::sockaddr_t* sentTo);
  void takeBalancerServers(const std::vector<commons::address_info_v2>& servers);

  ReportContext& context_;
  ReportSettings settings_;
  std::mt19937 random_;
  std::unique_ptr<commons::udp_server_base> socket_;
  std::unique_ptr<commons::timer_base> resendTimer_;
  std::unique_ptr<commons::timer_base> cacheTimer_;
  std::unique_ptr<commons::timer_base> dnsTimer_;
  std::unique_ptr<ReportLoadBalancerClient> lbs_;
  // A client that delivered, freed at the service's next step.
  std::unique_ptr<ReportLoadBalancerClient> retiredLbs_;
  const commons::socks5_client* proxy_ = nullptr;
  uint64_t dnsRequestTime_ = 0;
  int maxDnsParseTime_ = -1;
  std::unique_ptr<commons::dns_parser> dnsQuery_;
  std::vector<std::string> fallback_;
  commons::ip::sockaddr_t server_;
  uint32_t source_ = kSourceNone;
  uint32_t seq_ = 0;
  uint32_t cacheChanges_ = 0;
  uint64_t lastFlush_ = 0;
  std::unordered_map<uint32_t, ReportRetryItem> pending_;
  std::map<uint32_t, std::pair<int64_t, commons::ip::sockaddr_t>> cacheSendings_;
  uint32_t sentBytes_ = 0;
  uint32_t receivedBytes_ = 0;
  int dnsRetries_ = 0;
  int ackedPercent_ = 0;
};

}  // namespace rtc
}  // namespace tavix
