// Network change notifications: one reachability target that turns the
// system's flags into a status, and the monitor that, on each change, gathers
// a complete network reading and hands it to one callback.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/systemconfiguration/reachability.h"
#include "sdk/commons/network_info.h"

namespace tavix {
namespace commons {
namespace network {

enum TavixNetworkStatus : int {
  TavixNotReachable = 0,
  TavixReachable = 1,  // every reachable connection on this platform
};

extern const char* const kTavixReachabilityChangedNotification;

using TavixNetworkChangeCallback = void (*)(TavixNetworkStatus status, void* context);

class TavixReachability {
 public:
  // Null when the target cannot be made.
  static std::unique_ptr<TavixReachability> reachabilityWithHostName(const std::string& host);
  static std::unique_ptr<TavixReachability> reachabilityWithAddress(const sockaddr* address);
  // The IPv4 zero address: reachability of the Internet as a whole.
  static std::unique_ptr<TavixReachability> reachabilityForInternetConnection();
  // 169.254.0.0, answering with the local Wi-Fi test.
  static std::unique_ptr<TavixReachability> reachabilityForLocalWiFi();

  ~TavixReachability();
  TavixReachability(const TavixReachability&) = delete;
  TavixReachability& operator=(const TavixReachability&) = delete;

  // Calls |callback| with |context| on every change, on the notifier thread;
  // false when the notification cannot be set up.
  bool startNotifier(TavixNetworkChangeCallback callback, void* context);
  // Harmless when not notifying; once it returns no callback runs.
  void stopNotifier();

  static TavixNetworkStatus localWiFiStatusForFlags(platform::SCNetworkReachabilityFlags flags);
  static TavixNetworkStatus networkStatusForFlags(platform::SCNetworkReachabilityFlags flags);
  bool connectionRequired() const;
  // Not reachable when the flags cannot be read.
  TavixNetworkStatus currentReachabilityStatus() const;

 private:
  explicit TavixReachability(platform::SCNetworkReachabilityRef target) : reachabilityRef_(target) {}
  static void ReachabilityCallback(platform::SCNetworkReachabilityRef target, platform::SCNetworkReachabilityFlags flags,
                                   void* info);

  platform::SCNetworkReachabilityRef reachabilityRef_;
  bool alwaysReturnLocalWiFiStatus_ = false;
  TavixNetworkChangeCallback networkChangeNotification_ = nullptr;
  void* userContext_ = nullptr;
};

class NetworkMonitorIosImpl {
 public:
  NetworkMonitorIosImpl();
  // Stops notifications, waiting for a callback under way on the notifier
  // thread (one that may itself have stopped them), before the target and
  // the callback go.
  ~NetworkMonitorIosImpl();

  static void networkChangeNotificationCB(TavixNetworkStatus status, void* context);
  // Gathers a reading and hands it to the callback; nothing without one.
  void onNetworkChangeNotification(TavixNetworkStatus status);

  std::unique_ptr<TavixReachability> reachability;
  bool updateOnAppBecomingActive = true;
  std::function<void(network_info_t&)> callback;
};

// Watches the Internet connection. The callback runs on the reachability
// notifier thread; the owner hands what it gets to its own thread.
class NetworkMonitorIos {
 public:
  NetworkMonitorIos();
  ~NetworkMonitorIos();
  NetworkMonitorIos(const NetworkMonitorIos&) = delete;
  NetworkMonitorIos& operator=(const NetworkMonitorIos&) = delete;

  // False when notifications cannot be set up; the owner then works from its
  // own readings.
  bool startMonitor(std::function<void(network_info_t&)>&& callback);
  void stopMonitor();
  void setUpdateOnAppBecomingActive(bool update);
  // From the current reachability status; the subtype is not written.
  NetworkType getNetworkType(NetworkSubType& subtype);
  bool getNetworkInfo(network_info_t& info);

 private:
  NetworkMonitorIosImpl* impl_;
};

}  // namespace network
}  // namespace commons
}  // namespace tavix
