// The network the machine is on as the engine reads it, and as an
// application hands it to notifyNetworkChange: its kind, local addresses,
// gateways and name servers. The two readings of a record are the module's
// own (libKolvane.so exports them).
#pragma once

#include <string>
#include <vector>

namespace tavix {
namespace commons {
namespace network {

enum NetworkType : int {
  NETWORK_UNKNOWN = -1,
  NETWORK_DISCONNECTED = 0,
  NETWORK_LAN = 1,
  NETWORK_WIFI = 2,
  NETWORK_2G = 3,
  NETWORK_3G = 4,
  NETWORK_4G = 5,
};
// Mobile subtype; never filled on this platform.
using NetworkSubType = int;

struct network_info_t {
  std::string local_ip4;
  std::string gateway_ip4;  // default gateway on the primary network port
  std::string local_ip6;    // the chosen IPv6 address
  std::vector<std::string> local_ip6_list;
  std::vector<std::string> dns_list;
  std::string gateway_ip6;
  int network_type = NETWORK_UNKNOWN;
  int subtype = 0;
  int level = -1;
  int rssi = 0;
  int asu = 0;
  std::string ssid;
  std::string bssid;

  network_info_t() = default;
  network_info_t(const network_info_t&) = default;
  network_info_t(network_info_t&&) = default;
  network_info_t& operator=(const network_info_t&) = default;
  network_info_t& operator=(network_info_t&&) = default;

  // Whether IPv4 can be used: a usable local IPv4 address that is public, or
  // private with a default gateway.
  bool ipv4_supported() const;
  // Whether only IPv6 works: no IPv4, a global IPv6 address, a wired or
  // Wi-Fi network and, when an IPv4 address exists, an IPv6 gateway.
  bool ipv6_only() const;
};

}  // namespace network
}  // namespace commons
}  // namespace tavix
