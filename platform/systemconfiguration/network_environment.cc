/*
 * Answers questions about the machine's network from getifaddrs(), /proc and /sys, or from a
 * description injected by a test. The public functions take their own copy of the injected
 * description through injected() and fall back to the system when there is none. Routes and
 * addresses from both sources end up in the same socket address form, so HasDefaultRoute() and
 * HasLanIpv4Address() run the same code on either. Nothing is cached: each call reads the current
 * state again, and two calls in a row may see different networks.
 */
#include "platform/systemconfiguration/network_environment.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace platform {

// Wakes the reachability notifier (reachability.cc).
void NotifyReachabilityTargets();

namespace {

std::mutex g_mutex;
std::optional<NetworkEnvironment> g_injected;

// Returns a copy, so the lock is held just for the copying. Callers can then nest, as
// HasLanIpv4Address() does with InterfaceList and IsLanInterface(), without locking the mutex
// twice.
std::optional<NetworkEnvironment> injected() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_injected;
}

// Fills |out| from an address text; family 0 for an empty or unparsable one.
void parse_address(const std::string& text, sockaddr_storage* out) {
  // Zeroing comes first because family 0 is the mark for "no address" that callers test.
  std::memset(out, 0, sizeof(*out));
  if (text.empty()) return;
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
  }
}

// One node of an injected interface list. ifa_name and ifa_addr point into the node itself, so a
// node must stay where it was allocated.
struct fake_entry {
  ifaddrs entry;
  sockaddr_storage address;
  std::string name;
};

// Gives an empty string when the file cannot be opened; callers rely on that to treat a missing
// interface as not matching.
std::string read_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// 32 hexadecimal digits of /proc/net/ipv6_route into an IPv6 address.
bool parse_ipv6_hex(const std::string& hex, in6_addr* out) {
  // Two digits make one byte in network order: "fe80..." gives s6_addr[0] = 0xfe and s6_addr[1] =
  // 0x80. The length check keeps the offset 2 * i inside the text.
  if (hex.size() != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + 2 * i, "%2x", &value) != 1) return false;
    out->s6_addr[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// Appends the IPv4 and then the IPv6 table. One readable table is enough for true, so a machine
// without IPv6 still has routes; false leaves the list as it was.
bool system_routes(std::vector<Route>* routes) {
  bool any = false;
  std::ifstream v4("/proc/net/route");
  if (v4) {
    any = true;
    std::string line;
    std::getline(v4, line);  // column names
    while (std::getline(v4, line)) {
      std::istringstream fields(line);
      std::string name, destination, gateway, flags;
      if (!(fields >> name >> destination >> gateway >> flags)) continue;
      Route route{};
      route.interface = name;
      auto* d = reinterpret_cast<sockaddr_in*>(&route.destination);
      d->sin_family = AF_INET;
      d->sin_addr.s_addr = static_cast<in_addr_t>(std::strtoul(destination.c_str(), nullptr, 16));
      unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
      // Bit 0x2 is RTF_GATEWAY; the IPv6 table uses the same bit.
      route.gateway_flag = (flag_bits & 0x2) != 0;
      in_addr_t via = static_cast<in_addr_t>(std::strtoul(gateway.c_str(), nullptr, 16));
      // A zero gateway means the route is directly connected; the family then stays 0, which reads
      // as no gateway.
      if (via != 0) {
        auto* g = reinterpret_cast<sockaddr_in*>(&route.gateway);
        g->sin_family = AF_INET;
        g->sin_addr.s_addr = via;
      }
      route.cloned = false;
      routes->push_back(route);
    }
  }
  std::ifstream v6("/proc/net/ipv6_route");
  if (v6) {
    any = true;
    std::string destination, dest_length, source, source_length, gateway, metric, refs, use, flags, name;
    // The ten columns are read by whitespace, since this table has no heading line. The prefix
    // length is not kept in Route, which is why it has to be judged here.
    while (v6 >> destination >> dest_length >> source >> source_length >> gateway >> metric >> refs >> use >>
           flags >> name) {
      Route route{};
      route.interface = name;
      auto* d = reinterpret_cast<sockaddr_in6*>(&route.destination);
      if (!parse_ipv6_hex(destination, &d->sin6_addr)) continue;
      // "::" with a prefix length is a network of its own, not a default route.
      if (dest_length != "00" && IN6_IS_ADDR_UNSPECIFIED(&d->sin6_addr)) continue;
      d->sin6_family = AF_INET6;
      unsigned long flag_bits = std::strtoul(flags.c_str(), nullptr, 16);
      route.gateway_flag = (flag_bits & 0x2) != 0;
      route.cloned = (flag_bits & 0x01000000) != 0;  // a cache entry
      in6_addr via{};
      if (parse_ipv6_hex(gateway, &via) && !IN6_IS_ADDR_UNSPECIFIED(&via)) {
        auto* g = reinterpret_cast<sockaddr_in6*>(&route.gateway);
        g->sin6_family = AF_INET6;
        g->sin6_addr = via;
      }
      routes->push_back(route);
    }
  }
  return any;
}

bool is_zero_address(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == 0;
  if (a.ss_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
  return false;
}

}  // namespace

InterfaceList::InterfaceList() {
  std::optional<NetworkEnvironment> fake = injected();
  if (!fake) {
    if (getifaddrs(&head_) != 0) head_ = nullptr;
    // Set even when getifaddrs() failed, so that the destructor picks the right way to free; head_
    // is then null and there is nothing to free.
    from_system_ = true;
    return;
  }
  ifaddrs** tail = &head_;
  for (const InterfaceAddress& a : fake->addresses) {
    // The parentheses zero the ifaddrs part, which leaves ifa_next of the last node null and so
    // ends the list.
    auto* node = new fake_entry();
    node->name = a.interface;
    // The name must be in place before its address is taken, because assigning a string may move
    // its characters.
    node->entry.ifa_name = &node->name[0];
    parse_address(a.address, &node->address);
    node->entry.ifa_addr = node->address.ss_family != 0 ? reinterpret_cast<sockaddr*>(&node->address) : nullptr;
    node->entry.ifa_flags = IFF_UP | IFF_RUNNING;
    *tail = &node->entry;
    // tail points at the link to fill next, first head_ and then the ifa_next of the newest node,
    // so the list keeps the order of the description.
    tail = &node->entry.ifa_next;
  }
}

InterfaceList::~InterfaceList() {
  if (from_system_) {
    if (head_ != nullptr) freeifaddrs(head_);
    return;
  }
  while (head_ != nullptr) {
    // The link is read before the node that holds it is deleted.
    ifaddrs* next = head_->ifa_next;
    // The entry is the first member, so its address is the node's.
    delete reinterpret_cast<fake_entry*>(head_);
    head_ = next;
  }
}

bool RoutingTable(bool gateway_only, std::vector<Route>* routes) {
  routes->clear();
  std::optional<NetworkEnvironment> fake = injected();
  bool ok = true;
  if (fake) {
    for (const RouteEntry& e : fake->routes) {
      Route route{};
      route.interface = e.interface;
      parse_address(e.destination, &route.destination);
      parse_address(e.gateway, &route.gateway);
      route.gateway_flag = e.gateway_flag;
      route.cloned = e.cloned;
      routes->push_back(route);
    }
  } else {
    ok = system_routes(routes);
  }
  // The filter goes by the flag, not by whether a gateway address is present, and treats injected
  // and system routes alike.
  if (gateway_only) {
    std::vector<Route> kept;
    for (const Route& r : *routes) {
      if (r.gateway_flag) kept.push_back(r);
    }
    routes->swap(kept);
  }
  return ok;
}

bool IsLanInterface(const std::string& name) {
  std::optional<NetworkEnvironment> fake = injected();
  if (fake) {
    for (const std::string& n : fake->lan_interfaces) {
      if (n == name) return true;
    }
    return false;
  }
  // The name becomes part of a path, so one that would lead out of its own directory under
  // /sys/class/net is refused before the path is built.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  // Link type 1 is Ethernet, which wireless ports report too; tunnels and
  // loopback have types of their own.
  return read_line("/sys/class/net/" + name + "/type") == "1";
}

std::string PrimaryInterface() {
  std::optional<NetworkEnvironment> fake = injected();
  if (fake) return fake->primary_interface;
  std::string best;
  // Starts above every possible index, so the first port that qualifies wins and later ones must
  // have a lower index.
  long best_index = LONG_MAX;
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return best;
  for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
    // Ports that are down (spare or helper devices) are no one's network.
    unsigned long flags = std::strtoul(read_line(std::string("/sys/class/net/") + n->if_name + "/flags").c_str(), nullptr, 16);
    // The flags file holds text such as 0x1003, and strtoul() with base 16 accepts the prefix.
    // Here 0x1003 & IFF_UP is 1, so the port is up; an unreadable file gives 0 and counts as down.
    if ((flags & IFF_UP) == 0) continue;
    if (IsLanInterface(n->if_name) && static_cast<long>(n->if_index) < best_index) {
      best_index = n->if_index;
      best = n->if_name;
    }
  }
  if_freenameindex(names);
  return best;
}

bool HasDefaultRoute() {
  std::vector<Route> routes;
  // The result can be ignored: an unreadable table leaves the list empty, which answers false
  // below.
  RoutingTable(false, &routes);
  for (const Route& r : routes) {
    // Linux may list an unreachable IPv6 default route on lo, which leads nowhere.
    if (r.interface == "lo" || r.destination.ss_family == 0) continue;
    if (is_zero_address(r.destination)) return true;
  }
  return false;
}

bool HasLanIpv4Address() {
  InterfaceList list;
  for (const ifaddrs* a = list.head(); a != nullptr; a = a->ifa_next) {
    // Entries without an address carry a null pointer, so that test has to come before the family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if ((a->ifa_flags & IFF_UP) == 0) continue;
    if (IsLanInterface(a->ifa_name)) return true;
  }
  return false;
}

void SetNetworkEnvironmentForTesting(const NetworkEnvironment* environment) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (environment != nullptr) {
      g_injected = *environment;
    } else {
      g_injected.reset();
    }
  }
  // The new description is stored and the lock released before the wake, so the notifier thread
  // computes its flags from the new state.
  NotifyReachabilityTargets();
}

}  // namespace platform
