#include "sdk/commons/reachability_monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tavix {
namespace commons {
namespace network {

using platform::SCNetworkReachabilityFlags;

const char* const kTavixReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

std::unique_ptr<TavixReachability> TavixReachability::reachabilityWithHostName(const std::string& host) {
  platform::SCNetworkReachabilityRef target = platform::SCNetworkReachabilityCreateWithName(host.c_str());
  if (target == nullptr) return nullptr;
  return std::unique_ptr<TavixReachability>(new TavixReachability(target));
}

std::unique_ptr<TavixReachability> TavixReachability::reachabilityWithAddress(const sockaddr* address) {
  platform::SCNetworkReachabilityRef target = platform::SCNetworkReachabilityCreateWithAddress(address);
  if (target == nullptr) return nullptr;
  return std::unique_ptr<TavixReachability>(new TavixReachability(target));
}

std::unique_ptr<TavixReachability> TavixReachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::unique_ptr<TavixReachability> TavixReachability::reachabilityForLocalWiFi() {
  sockaddr_in link_local{};
  link_local.sin_family = AF_INET;
  link_local.sin_addr.s_addr = htonl(0xA9FE0000);  // 169.254.0.0
  std::unique_ptr<TavixReachability> r = reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&link_local));
  if (r) r->alwaysReturnLocalWiFiStatus_ = true;
  return r;
}

TavixReachability::~TavixReachability() {
  stopNotifier();
  platform::SCNetworkReachabilityRelease(reachabilityRef_);
}

void TavixReachability::ReachabilityCallback(platform::SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags,
                                             void* info) {
  auto* self = static_cast<TavixReachability*>(info);
  if (self == nullptr || self->networkChangeNotification_ == nullptr) return;
  self->networkChangeNotification_(networkStatusForFlags(flags), self->userContext_);
}

bool TavixReachability::startNotifier(TavixNetworkChangeCallback callback, void* context) {
  networkChangeNotification_ = callback;
  userContext_ = context;
  platform::SCNetworkReachabilityContext record = {0, this, nullptr, nullptr, nullptr};
  if (!platform::SCNetworkReachabilitySetCallback(reachabilityRef_, &ReachabilityCallback, &record)) return false;
  if (!platform::SCNetworkReachabilityScheduleWithRunLoop(reachabilityRef_)) {
    platform::SCNetworkReachabilitySetCallback(reachabilityRef_, nullptr, nullptr);
    return false;
  }
  return true;
}

void TavixReachability::stopNotifier() {
  if (reachabilityRef_ != nullptr) {
    platform::SCNetworkReachabilityUnscheduleFromRunLoop(reachabilityRef_);
    platform::SCNetworkReachabilitySetCallback(reachabilityRef_, nullptr, nullptr);
  }
  networkChangeNotification_ = nullptr;
}

TavixNetworkStatus TavixReachability::localWiFiStatusForFlags(SCNetworkReachabilityFlags flags) {
  const SCNetworkReachabilityFlags both =
      platform::kSCNetworkReachabilityFlagsReachable | platform::kSCNetworkReachabilityFlagsIsDirect;
  return (flags & both) == both ? TavixReachable : TavixNotReachable;
}

TavixNetworkStatus TavixReachability::networkStatusForFlags(SCNetworkReachabilityFlags flags) {
  if ((flags & platform::kSCNetworkReachabilityFlagsReachable) == 0) return TavixNotReachable;
  // A connection made on demand or on traffic needs no user action unless
  // intervention is asked for.
  const SCNetworkReachabilityFlags automatic =
      platform::kSCNetworkReachabilityFlagsConnectionOnTraffic | platform::kSCNetworkReachabilityFlagsConnectionOnDemand;
  if ((flags & automatic) != 0 && (flags & platform::kSCNetworkReachabilityFlagsInterventionRequired) == 0) {
    return TavixReachable;
  }
  return (flags & platform::kSCNetworkReachabilityFlagsConnectionRequired) == 0 ? TavixReachable : TavixNotReachable;
}

bool TavixReachability::connectionRequired() const {
  SCNetworkReachabilityFlags flags = 0;
  if (!platform::SCNetworkReachabilityGetFlags(reachabilityRef_, &flags)) return false;
  return (flags & platform::kSCNetworkReachabilityFlagsConnectionRequired) != 0;
}

TavixNetworkStatus TavixReachability::currentReachabilityStatus() const {
  SCNetworkReachabilityFlags flags = 0;
  if (!platform::SCNetworkReachabilityGetFlags(reachabilityRef_, &flags)) return TavixNotReachable;
  return alwaysReturnLocalWiFiStatus_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

NetworkMonitorIosImpl::NetworkMonitorIosImpl() : reachability(TavixReachability::reachabilityForInternetConnection()) {}

NetworkMonitorIosImpl::~NetworkMonitorIosImpl() {
  // The pointer itself stays valid until no callback can read it.
  if (reachability) reachability->stopNotifier();
  reachability.reset();
}

void NetworkMonitorIosImpl::networkChangeNotificationCB(TavixNetworkStatus status, void* context) {
  if (context != nullptr) static_cast<NetworkMonitorIosImpl*>(context)->onNetworkChangeNotification(status);
}

void NetworkMonitorIosImpl::onNetworkChangeNotification(TavixNetworkStatus) {
  if (!callback) return;
  network_info_t info;
  get_network_info(info);
  callback(info);
}

NetworkMonitorIos::NetworkMonitorIos() : impl_(new NetworkMonitorIosImpl()) {}

NetworkMonitorIos::~NetworkMonitorIos() { delete impl_; }

bool NetworkMonitorIos::startMonitor(std::function<void(network_info_t&)>&& callback) {
  impl_->callback = std::move(callback);
  if (!impl_->reachability) return false;
  return impl_->reachability->startNotifier(&NetworkMonitorIosImpl::networkChangeNotificationCB, impl_);
}

void NetworkMonitorIos::stopMonitor() {
  if (impl_->reachability) impl_->reachability->stopNotifier();
}

void NetworkMonitorIos::setUpdateOnAppBecomingActive(bool update) { impl_->updateOnAppBecomingActive = update; }

NetworkType NetworkMonitorIos::getNetworkType(NetworkSubType&) {
  if (!impl_->reachability) return NETWORK_UNKNOWN;
  switch (impl_->reachability->currentReachabilityStatus()) {
    case TavixNotReachable:
      return NETWORK_DISCONNECTED;
    case TavixReachable:
      return NETWORK_WIFI;
  }
  return NETWORK_UNKNOWN;
}

bool NetworkMonitorIos::getNetworkInfo(network_info_t& info) { return get_network_info(info); }

}  // namespace network
}  // namespace commons
}  // namespace tavix
