// The machine's network as the system reports it: the interface address list,
// the routing table and which interfaces are wired or wireless network ports.
// Tests replace the whole description to make the machine look like another
// one (a Wi-Fi laptop, an IPv6-only network, no network at all).
#pragma once

#include <ifaddrs.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace platform {

// One entry of the interface list; an empty address is an entry without one.
struct InterfaceAddress {
  std::string interface;
  std::string address;  // dotted IPv4 or IPv6 text
};

// One route. Texts are IPv4 or IPv6 address texts.
struct RouteEntry {
  std::string interface;
  std::string destination;  // "0.0.0.0" or "::" for a default route
  std::string gateway;      // empty when the route has none
  bool gateway_flag = false;
  bool cloned = false;  // made from a cloning parent route
};

struct NetworkEnvironment {
  std::vector<InterfaceAddress> addresses;
  std::vector<RouteEntry> routes;
  // Interfaces that are wired or wireless network ports (not tunnels, not
  // loopback); the primary one is the machine's first such port.
  std::vector<std::string> lan_interfaces;
  std::string primary_interface;
};

// The interface list in the system's order; freed with the object.
class InterfaceList {
 public:
  InterfaceList();
  ~InterfaceList();
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  // Null when the list is empty or could not be read.
  const ifaddrs* head() const { return head_; }

 private:
  ifaddrs* head_ = nullptr;
  bool from_system_ = false;
};

// A route with the system's socket addresses (family 0 when absent).
struct Route {
  std::string interface;
  sockaddr_storage destination;
  sockaddr_storage gateway;
  bool gateway_flag;
  bool cloned;
};

// The routing table: every route, or only those that carry a gateway. False
// when the table cannot be read.
bool RoutingTable(bool gateway_only, std::vector<Route>* routes);

// Whether the interface is a wired or wireless network port.
bool IsLanInterface(const std::string& name);
// The machine's first network port that is up (by interface index); empty
// when none.
std::string PrimaryInterface();

// Whether a default route leaves through some interface other than loopback.
bool HasDefaultRoute();
// Whether a network port is up with an IPv4 address.
bool HasLanIpv4Address();

// Replaces the machine's network by |environment|; null restores the real one.
// Every scheduled reachability target hears the change.
void SetNetworkEnvironmentForTesting(const NetworkEnvironment* environment);

}  // namespace platform
