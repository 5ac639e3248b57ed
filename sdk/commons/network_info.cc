/*
 * Gathers the machine's network state from platform calls into one record, and sorts address texts
 * into kinds. The main reading runs in an order where each step feeds the next: reachability gives
 * the network type, the type decides whether gateways are read and which interfaces count, and the
 * addresses found decide which family of name servers is listed. Socket addresses are turned into
 * texts early, and later choices test those texts, with an empty text standing for no usable
 * address. Between calls the code keeps just a pointer to the NAT64 prefix, which its setter owns.
 */
#include "sdk/commons/network_info.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstring>

#include "platform/corewlan/wifi_client.h"
#include "platform/resolver/name_servers.h"
#include "platform/systemconfiguration/network_environment.h"
#include "sdk/commons/reachability_monitor.h"
#include "sdk/commons/socket_address.h"

namespace tavix {
namespace commons {
namespace network {
namespace {

// The atomic covers the pointer alone, not the characters of the string it points to.
std::atomic<const std::string*> g_ipv6_prefix{nullptr};

// A text shorter than the prefix compares unequal, so short and empty texts need no check first.
bool starts_with(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The text of a socket address that is not all zero; empty otherwise.
std::string address_text(const sockaddr* a) {
  if (a == nullptr) return std::string();
  if (a->sa_family == AF_INET) {
    in_addr ip = reinterpret_cast<const sockaddr_in*>(a)->sin_addr;
    if (ip.s_addr == 0) return std::string();
    // inet_ntoa answers in a buffer it reuses; the conversion to std::string copies the text
    // before another call can overwrite it.
    return inet_ntoa(ip);
  }
  if (a->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&ip)) return std::string();
    char text[INET6_ADDRSTRLEN] = {0};
    if (inet_ntop(AF_INET6, &ip, text, sizeof(text)) == nullptr) return std::string();
    return text;
  }
  return std::string();
}

std::string address_text(const sockaddr_storage& a) { return address_text(reinterpret_cast<const sockaddr*>(&a)); }

// A family other than the two IP ones counts as not zero, so such a destination could not pass for
// a default route.
bool is_zero(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == 0;
  if (a.ss_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
  return false;
}

// 2000::/3: the high four bits of the first byte are 2 or 3.
bool is_global_ipv6(const std::string& text) {
  in6_addr ip;
  if (inet_pton(AF_INET6, text.c_str(), &ip) != 1) return false;
  // 2001:db8::1 starts with byte 0x20, which gives 2 and is global; fe80::1 starts with 0xFE,
  // which gives 15 and is not.
  int high = ip.s6_addr[0] >> 4;
  return high == 2 || high == 3;
}

bool parse_ipv4(const std::string& text, uint32_t* host_order) {
  in_addr ip;
  if (inet_pton(AF_INET, text.c_str(), &ip) != 1) return false;
  *host_order = ntohl(ip.s_addr);
  return true;
}

bool in_range(uint32_t ip, uint32_t network, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (ip & mask) == (network & mask);
}

std::vector<std::string> gateways(bool gateway_only, bool require_gateway, bool skip_cloned) {
  std::vector<std::string> list;
  std::vector<platform::Route> routes;
  if (!platform::RoutingTable(gateway_only, &routes)) return list;
  const std::string primary = platform::PrimaryInterface();
  for (const platform::Route& r : routes) {
    if (r.destination.ss_family != AF_INET && r.destination.ss_family != AF_INET6) continue;
    if (require_gateway && r.gateway.ss_family != r.destination.ss_family) continue;
    if (!require_gateway && r.gateway.ss_family != 0 && r.gateway.ss_family != r.destination.ss_family) continue;
    if (skip_cloned && r.cloned) continue;
    // An all-zero destination marks a default route. With no primary interface nothing qualifies
    // and the list stays empty.
    if (!is_zero(r.destination) || primary.empty() || r.interface != primary) continue;
    std::string text = address_text(r.gateway);
    if (is_dotted_ipv4(text) || is_ipv6_text(text)) list.push_back(text);
  }
  return list;
}

}  // namespace

const char* network_type_name(int type) {
  switch (type) {
    case NETWORK_DISCONNECTED:
      return "DISCONNECTED";
    case NETWORK_LAN:
      return "LAN";
    case NETWORK_WIFI:
      return "WIFI";
    case NETWORK_2G:
      return "2G";
    case NETWORK_3G:
      return "3G";
    case NETWORK_4G:
      return "4G";
    default:
      return "NETWORK_UNKOWN";
  }
}

bool is_dotted_ipv4(const std::string& text) { return !is_ipv6_text(text) && ip::is_address_text(text); }

bool network_info_t::ipv4_supported() const {
  if (!is_dotted_ipv4(local_ip4)) return false;
  if (starts_with(local_ip4, "127.0.0.") || starts_with(local_ip4, "169.254.")) return false;
  if (!is_private_address(local_ip4)) return true;
  // A private address reaches the Internet only through a gateway.
  return is_dotted_ipv4(gateway_ip4);
}

bool network_info_t::ipv6_only() const {
  if (ipv4_supported()) return false;
  if (!is_global_ipv6(local_ip6)) return false;
  if (network_type != NETWORK_LAN && network_type != NETWORK_WIFI) return false;
  if (local_ip4.empty()) return true;
  return !gateway_ip6.empty();
}

std::vector<std::string> local_addresses(NetworkType type) {
  std::vector<std::string> list;
  platform::InterfaceList interfaces;
  for (const ifaddrs* entry = interfaces.head(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const std::string name = entry->ifa_name;
    if (starts_with(name, "lo")) continue;
    std::string text = address_text(entry->ifa_addr);
    // Entries of other families, such as link-layer ones, also come back empty and drop out here.
    if (text.empty()) continue;
    if (starts_with(text, "127.0.0.") || text == "::1" || text == "0:0:0:0:0:0:0:1") continue;
    if (!is_dotted_ipv4(text) && !is_ipv6_text(text)) continue;
    bool port = platform::IsLanInterface(name);
    // Every type but UNKNOWN and WIFI, DISCONNECTED included, keeps the interfaces that are not
    // LAN ports.
    bool keep = type == NETWORK_UNKNOWN || (type == NETWORK_WIFI && port) || (type != NETWORK_WIFI && !port);
    if (keep) list.push_back(text);
  }
  return list;
}

std::vector<std::string> get_default_gateway_list() { return gateways(true, true, false); }

std::vector<std::string> get_router_list() { return gateways(false, false, true); }

std::vector<std::string> get_dns_list(bool ipv4) {
  std::vector<std::string> list;
  std::vector<sockaddr_storage> servers;
  if (!platform::ResolverNameServers(&servers)) return list;
  for (const sockaddr_storage& server : servers) {
    std::string text = address_text(server);
    if (ipv4 ? is_dotted_ipv4(text) : is_ipv6_text(text)) list.push_back(text);
  }
  return list;
}

bool get_network_info(network_info_t& info) {
  info.local_ip4.clear();
  info.gateway_ip4.clear();
  info.local_ip6.clear();
  info.local_ip6_list.clear();
  info.dns_list.clear();
  info.gateway_ip6.clear();
  info.ssid.clear();
  info.bssid.clear();
  // Nothing further down sets subtype, level, rssi or asu, so callers get these values.
  info.subtype = 0;
  info.level = -1;
  info.rssi = 0;
  info.asu = 0;

  std::unique_ptr<TavixReachability> internet = TavixReachability::reachabilityForInternetConnection();
  int status = internet ? internet->currentReachabilityStatus() : -1;
  if (status == TavixNotReachable) {
    info.network_type = NETWORK_DISCONNECTED;
  } else if (status == TavixReachable) {
    // Reachable is reported as WIFI without asking which kind of link carries the traffic. A
    // status that is neither of the two becomes UNKNOWN, which skips the Wi-Fi and gateway step
    // and later accepts addresses from any interface.
    info.network_type = NETWORK_WIFI;
  } else {
    info.network_type = NETWORK_UNKNOWN;
  }

  if (info.network_type != NETWORK_UNKNOWN) {
    std::optional<platform::WiFiInterface> wifi = platform::SharedWiFiInterface();
    if (wifi && !wifi->ssid.empty() && !wifi->bssid.empty()) {
      info.ssid = wifi->ssid;
      info.bssid = wifi->bssid;
    }
    // A joined Wi-Fi network outweighs a negative reachability answer. The bssid was cleared
    // above, so a non-empty one comes from this reading.
    if (info.network_type == NETWORK_DISCONNECTED && !info.bssid.empty()) info.network_type = NETWORK_WIFI;
    if (info.network_type == NETWORK_WIFI) {
      for (const std::string& gateway : get_default_gateway_list()) {
        // The first gateway of each family wins; later ones are ignored.
        if (info.gateway_ip4.empty() && is_dotted_ipv4(gateway)) info.gateway_ip4 = gateway;
        if (info.gateway_ip6.empty() && is_ipv6_text(gateway)) info.gateway_ip6 = gateway;
      }
    }
  }

  for (const std::string& address : local_addresses(static_cast<NetworkType>(info.network_type))) {
    if (is_dotted_ipv4(address)) {
      if (info.local_ip4.empty()) info.local_ip4 = address;
    } else if (is_ipv6_text(address)) {
      info.local_ip6_list.push_back(address);
    }
  }
  // The first global address is preferred over list order: from fe80::1 and 2001:db8::1 the second
  // is taken. Without a global one the first entry serves.
  for (const std::string& address : info.local_ip6_list) {
    if (is_global_ipv6(address)) {
      info.local_ip6 = address;
      break;
    }
  }
  if (info.local_ip6.empty() && !info.local_ip6_list.empty()) info.local_ip6 = info.local_ip6_list.front();

  // This must stay last: ipv6_only() reads the type, addresses and gateways filled above.
  info.dns_list = get_dns_list(!info.ipv6_only());
  return true;
}

const std::string* getIpv6Prefix() {
  // Loaded once, so the pointer tested is the one returned even if the source changes meanwhile.
  const std::string* prefix = g_ipv6_prefix.load();
  return (prefix != nullptr && !prefix->empty()) ? prefix : nullptr;
}

void set_ipv6_prefix_source(const std::string* prefix) { g_ipv6_prefix.store(prefix); }

bool is_public_ipv4(const std::string& address) {
  uint32_t ip;
  if (!parse_ipv4(address, &ip)) return false;
  static const struct {
    uint32_t network;
    int bits;
  } kRanges[] = {
      {0x0A000000, 8}, {0x7F000000, 8}, {0xAC100000, 12}, {0xA9FE0000, 16}, {0xC0A80000, 16}, {0x64400000, 10},
  };
  for (const auto& range : kRanges) {
    if (in_range(ip, range.network, range.bits)) return false;
  }
  return true;
}

bool is_private_address(const std::string& address) {
  uint32_t ip;
  if (parse_ipv4(address, &ip)) {
    return in_range(ip, 0x0A000000, 8) || in_range(ip, 0xAC100000, 12) || in_range(ip, 0xC0A80000, 16);
  }
  in6_addr ip6;
  // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
  if (inet_pton(AF_INET6, address.c_str(), &ip6) == 1) return (ip6.s6_addr[0] & 0xFE) == 0xFC;
  return false;
}

}  // namespace network
}  // namespace commons
}  // namespace tavix
