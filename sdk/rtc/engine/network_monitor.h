// The engine's record of the current network and the source of two signals:
// the network changed (IPv6-only changed, previous type, new type), and a
// NAT64 prefix was learned. On an IPv6-only network it resolves the
// channel-lookup service's host name and keeps the first 96 bits of the
// synthesized address as the prefix. Engine thread only, except
// onAsyncNetworkChange (the reachability thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/reachability_monitor.h"
#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class RtcContext;

class NetworkMonitor {
 public:
  using network_info_t = commons::network::network_info_t;

  explicit NetworkMonitor(RtcContext& context);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  sigslot::signal<sigslot::thread::st, bool, int, int> networkChanged;
  sigslot::signal<sigslot::thread::st> dns64Responded;

  // Takes a reading now and applies it.
  void updateNetworkInfo();
  // On the reachability thread: hands the reading to the engine, which
  // posts it to the engine thread (dropped while the engine is not started).
  void onAsyncNetworkChange(network_info_t& info);
  void onNetworkChange(network_info_t&& info);
  // Learns the prefix from |address| unless one is stored.
  bool updateIpv6Prefix(const std::string& address);
  bool do_updateIpv6Prefix(const std::string& address);
  void requestDns64Prefix();
  void onParsedDns(int error, const std::vector<std::string>& addresses);
  void updateOnActive(bool update);

  const network_info_t& networkInfo() const { return info_; }
  // 0 or 12 raw bytes.
  const std::string& ipv6Prefix() const { return prefix_; }
  // Prefix queries started, and whether a retry waits for its back-off.
  int queriesStarted() const { return queriesStarted_; }
  bool retryPending() const { return retryTimer_ != nullptr; }
  uint64_t nextBackoffMs() const { return backoffMs_; }

 private:
  void scheduleRetry();
  void cancelRetry();

  RtcContext& context_;
  std::unique_ptr<commons::dns_parser> query_;
  void* queryOwner_ = nullptr;
  network_info_t info_;
  std::string prefix_;
  std::unique_ptr<commons::network::NetworkMonitorIos> reachability_;
  // A failed answer is retried only when this timer fires.
  std::unique_ptr<commons::timer_base> retryTimer_;
  uint64_t backoffMs_;
  int queriesStarted_ = 0;
};

}  // namespace rtc
}  // namespace tavix
