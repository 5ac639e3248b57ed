// Socket addresses and the address records carried inside protocol messages.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavix {
namespace commons {
namespace ip {

// One IPv4 or IPv6 socket address. The system structures are overlaid so the
// family field tells which one is in use; an all-zero value has no family.
// The port is kept in network byte order, as the system structures hold it.
struct sockaddr_t {
  union {
    sockaddr sa;
    sockaddr_in sin4;
    sockaddr_in6 sin6;
  };

  sockaddr_t() : sin6{} {}
  explicit sockaddr_t(const sockaddr_in& a) : sin6{} { sin4 = a; }
  explicit sockaddr_t(const sockaddr_in6& a) : sin6{} { sin6 = a; }
  // Copies a system address of either family; any other family gives an
  // address without family.
  sockaddr_t(const sockaddr* a, socklen_t length);

  int family() const { return sa.sa_family; }
  bool is_ipv4() const { return sa.sa_family == AF_INET; }
  bool is_ipv6() const { return sa.sa_family == AF_INET6; }
  bool has_family() const { return is_ipv4() || is_ipv6(); }
  // Port in network byte order; 0 without family.
  uint16_t port() const;
  // Port in host byte order; 0 without family.
  uint16_t host_port() const;
  // The length handed to the system: 16 for IPv4, 28 for IPv6, 0 otherwise.
  socklen_t length() const;
  const sockaddr* addr() const { return &sa; }
  sockaddr* addr() { return &sa; }
};

bool operator==(const sockaddr_t& a, const sockaddr_t& b);
inline bool operator!=(const sockaddr_t& a, const sockaddr_t& b) { return !(a == b); }

// Whether |text| is an address text: it contains a colon (IPv6), or it is a
// non-empty dotted form of digits with exactly three dots other than "0.0.0.0".
// Host names, the IPv4 wildcard and malformed dotted forms are not.
bool is_address_text(const std::string& text);

// The address text rule: an address text and a port (host byte order) give a
// socket address; any other text gives an address without family and port.
sockaddr_t to_address(const std::string& text, uint16_t port);

// The address alone: dotted IPv4 or IPv6 text, empty for the all-zero address
// of either family and for an address without family.
std::string address_to_ip(const sockaddr_t& a);

// "%s:%u" of the address (also of the all-zero address: "0.0.0.0", "::") and
// the host-order port, without brackets for IPv6; empty without family.
std::string to_string(const sockaddr_t& a);

}  // namespace ip

// Address record of the older messages: an IPv4 address exactly as it lies in
// an IPv4 socket address (network byte order in memory) and a host-order port.
struct address_info_v1 {
  uint32_t ip = 0;
  uint16_t port = 0;
};

// Address record of the newer messages: the address text and its ports (host
// byte order); the first port is the one used for a single socket address.
struct address_info_v2 {
  std::string ip;
  std::vector<uint16_t> ports;

  address_info_v2() = default;
  address_info_v2(std::string ip_text, std::vector<uint16_t> port_list)
      : ip(std::move(ip_text)), ports(std::move(port_list)) {}
  explicit address_info_v2(const ip::sockaddr_t& a);
  address_info_v2(const address_info_v2&) = default;
  address_info_v2(address_info_v2&&) = default;
  address_info_v2& operator=(const address_info_v2&) = default;
  address_info_v2& operator=(address_info_v2&&) = default;

  // Address and first port (0 when there is none) as "%s:%u"; empty when the
  // address is not an address text.
  std::string to_string() const;
};

bool operator<(const address_info_v2& a, const address_info_v2& b);
bool operator==(const address_info_v2& a, const address_info_v2& b);
inline bool operator!=(const address_info_v2& a, const address_info_v2& b) { return !(a == b); }

std::ostream& operator<<(std::ostream& os, const address_info_v2& a);
// "[" then each element's text followed by ",", then "]".
std::ostream& operator<<(std::ostream& os, const std::vector<address_info_v2>& list);

// Element texts used by make_string. Other modules add overloads for their own
// element types in their namespace; they are found by argument lookup.
inline std::string element_text(const address_info_v2& a) { return a.to_string(); }
template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
std::string element_text(T value) {
  return std::to_string(value);
}
inline std::string element_text(const std::string& s) { return s; }
template <typename K, typename V>
std::string element_text(const std::pair<K, V>& entry) {
  return element_text(entry.first) + ":" + element_text(entry.second);
}

// The elements' texts in the container's order, joined by |separator|.
template <typename Container>
std::string make_string(const Container& container, const std::string& separator) {
  std::string out;
  bool first = true;
  for (const auto& element : container) {
    if (!first) out += separator;
    first = false;
    out += element_text(element);
  }
  return out;
}

// The calling thread's last system error number and its system text.
int socket_error();
std::string socket_error_to_string(int error);

}  // namespace commons
}  // namespace tavix
