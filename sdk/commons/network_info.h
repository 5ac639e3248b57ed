// What the engine knows of the network the machine is on: its kind, local
// addresses, gateways and name servers, gathered afresh on each reading.
#pragma once

#include <string>
#include <vector>

#include "sdk/rtc/engine/api/network_info.h"

namespace tavix {
namespace commons {
namespace network {

// The log name of a network type; "NETWORK_UNKOWN" for any value outside 0 to 5.
const char* network_type_name(int type);

// Fills every field of |info| anew; always true.
bool get_network_info(network_info_t& info);
// This machine's addresses (dotted IPv4 and IPv6 texts, no loopback) of the
// interfaces that fit |type|: any interface for -1, the network ports for
// WIFI, the other interfaces for any other type.
std::vector<std::string> local_addresses(NetworkType type);
// Gateways of the default routes on the primary network port.
std::vector<std::string> get_default_gateway_list();
// The same from the whole routing table, without cloned routes.
std::vector<std::string> get_router_list();
// The system's name servers: the IPv4 ones when |ipv4| is true, else the IPv6 ones.
std::vector<std::string> get_dns_list(bool ipv4);

// The learned NAT64 prefix (12 raw bytes), or null when none is known; users
// then take the well-known prefix 64:ff9b::/96.
const std::string* getIpv6Prefix();
// The network monitor points the process at its prefix field while it lives
// (null clears it); only the loop's thread changes the prefix.
void set_ipv6_prefix_source(const std::string* prefix);

// False inside 10/8, 127/8, 172.16/12, 169.254/16, 192.168/16 and 100.64/10,
// and for a text that is not an IPv4 address.
bool is_public_ipv4(const std::string& address);
// Private networks: 10/8, 172.16/12 and 192.168/16 for IPv4, fc00::/7 (unique
// local addresses) for IPv6.
bool is_private_address(const std::string& address);

// A non-empty text of digits and exactly three dots other than "0.0.0.0".
bool is_dotted_ipv4(const std::string& text);
// A text that contains ':'.
inline bool is_ipv6_text(const std::string& text) { return text.find(':') != std::string::npos; }

}  // namespace network
}  // namespace commons
}  // namespace tavix
