#include "sdk/rtc/engine/network_monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <utility>

#include "sdk/commons/log.h"
#include "sdk/rtc/engine/engine_settings.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {

using commons::log;
using commons::LOG_FILTER_INFO;
namespace network = commons::network;

NetworkMonitor::NetworkMonitor(RtcContext& context)
    : context_(context), backoffMs_(engineSettings().dns64BackoffBaseMs) {
  network::set_ipv6_prefix_source(&prefix_);
  reachability_.reset(new network::NetworkMonitorIos());
  reachability_->startMonitor([this](network_info_t& info) { onAsyncNetworkChange(info); });
}

NetworkMonitor::~NetworkMonitor() {
  network::set_ipv6_prefix_source(nullptr);
  if (reachability_) {
    reachability_->stopMonitor();
    reachability_.reset();
  }
  retryTimer_.reset();
  query_.reset();
  networkChanged.disconnect_all();
  dns64Responded.disconnect_all();
}

void NetworkMonitor::updateNetworkInfo() {
  network_info_t info;
  if (reachability_) reachability_->getNetworkInfo(info);
  if (info.local_ip4.empty()) {
    std::vector<std::string> addresses =
        network::local_addresses(static_cast<network::NetworkType>(info.network_type));
    if (!addresses.empty() && network::is_dotted_ipv4(addresses.front())) info.local_ip4 = addresses.front();
  }
  onNetworkChange(std::move(info));
}

void NetworkMonitor::onAsyncNetworkChange(network_info_t& info) {
  // Touches nothing of the monitor: the engine carries the reading over.
  context_.engine().notifyNetworkChange(std::move(info));
}

void NetworkMonitor::onNetworkChange(network_info_t&& info) {
  prefix_.clear();
  int previousType = info_.network_type;
  bool previousV6Only = info_.ipv6_only();
  info_ = std::move(info);
  bool v6Only = info_.ipv6_only();
  if (previousV6Only == v6Only && previousType == info_.network_type) return;

  log(LOG_FILTER_INFO,
      "network: '%s' -> '%s' ipv4/v6 '%s'/'%s' gw '%s'/'%s' subtype %d level %d ssid '%s' bssid '%s' rssi %d "
      "asu %d",
      network::network_type_name(previousType), network::network_type_name(info_.network_type),
      info_.local_ip4.c_str(), info_.local_ip6.c_str(), info_.gateway_ip4.c_str(), info_.gateway_ip6.c_str(),
      info_.subtype, info_.level, info_.ssid.c_str(), info_.bssid.c_str(), info_.rssi, info_.asu);

  // A real change starts the prefix search afresh.
  cancelRetry();
  backoffMs_ = engineSettings().dns64BackoffBaseMs;
  if (v6Only) {
    requestDns64Prefix();
  } else {
    query_.reset();
  }
  networkChanged.emit(previousV6Only != v6Only, previousType, info_.network_type);
}

bool NetworkMonitor::updateIpv6Prefix(const std::string& address) {
  if (!prefix_.empty()) return false;
  return do_updateIpv6Prefix(address);
}

bool NetworkMonitor::do_updateIpv6Prefix(const std::string& address) {
  if (address.find(':') == std::string::npos) return false;
  log(LOG_FILTER_INFO, "ipv6 from dns %s", address.c_str());
  in6_addr parsed;
  if (inet_pton(AF_INET6, address.c_str(), &parsed) != 1) return false;
  prefix_.assign(reinterpret_cast<const char*>(parsed.s6_addr), 12);
  return true;
}

void NetworkMonitor::requestDns64Prefix() {
  // Owners key the pending queries: the new query takes the tag the previous
  // one does not hold, so both may exist while the old one is dropped.
  void* tag = this;
  if (query_ && queryOwner_ == tag) tag = &info_;
  ++queriesStarted_;
  std::unique_ptr<commons::dns_parser> next = context_.queryDns(
      tag, engineSettings().lookupHost,
      [this](int error, const std::vector<std::string>& addresses) { onParsedDns(error, addresses); }, false);
  std::unique_ptr<commons::dns_parser> previous = std::move(query_);
  query_ = std::move(next);
  queryOwner_ = query_ ? tag : nullptr;
  previous.reset();
}

void NetworkMonitor::onParsedDns(int error, const std::vector<std::string>& addresses) {
  // The finished query goes; its handle may be the one being answered, which
  // the name resolution allows.
  query_.reset();
  queryOwner_ = nullptr;
  if (error == 0) {
    for (const std::string& address : addresses) {
      if (do_updateIpv6Prefix(address) && !prefix_.empty()) {
        backoffMs_ = engineSettings().dns64BackoffBaseMs;
        dns64Responded.emit();
        return;
      }
    }
  }
  // Never query again while the network is not IPv6-only; otherwise only
  // when the back-off timer fires, so a failing resolver is asked
  // logarithmically often.
  if (prefix_.empty() && info_.ipv6_only()) scheduleRetry();
}

void NetworkMonitor::scheduleRetry() {
  if (retryTimer_) return;
  uint64_t delay = backoffMs_;
  backoffMs_ = std::min(backoffMs_ * 2, engineSettings().dns64BackoffMaxMs);
  retryTimer_.reset(context_.createTimer(
      [this] {
        retryTimer_.reset();
        if (info_.ipv6_only() && prefix_.empty()) requestDns64Prefix();
      },
      delay));
}

void NetworkMonitor::cancelRetry() { retryTimer_.reset(); }

void NetworkMonitor::updateOnActive(bool update) {
  if (reachability_) reachability_->setUpdateOnAppBecomingActive(update);
}

}  // namespace rtc
}  // namespace tavix
