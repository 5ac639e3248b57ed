/*
 * Builds, compares and prints IPv4 and IPv6 socket addresses held in one overlaid structure, with
 * the family field deciding which member each function reads. Text enters through to_address,
 * which classifies it by its characters before the system parses it, and leaves through
 * system_text, shared by both printing functions. address_info_v2 keeps text and host-order ports
 * instead, and goes back through to_address to print itself. Ports are swapped only where they
 * cross between the two forms.
 */
#include "sdk/commons/socket_address.h"

#include <arpa/inet.h>
#include <string.h>

#include <cerrno>
#include <cstdio>
#include <tuple>

namespace tavix {
namespace commons {
namespace ip {

// Clearing sin6, the largest member, zeroes the whole union, so a null pointer or a length too
// short for its family leaves an address without family.
sockaddr_t::sockaddr_t(const sockaddr* a, socklen_t length) : sin6{} {
  if (!a) return;
  if (a->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    memcpy(&sin4, a, sizeof(sockaddr_in));
  } else if (a->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    memcpy(&sin6, a, sizeof(sockaddr_in6));
  }
}

uint16_t sockaddr_t::port() const {
  if (is_ipv4()) return sin4.sin_port;
  if (is_ipv6()) return sin6.sin6_port;
  return 0;
}

uint16_t sockaddr_t::host_port() const { return ntohs(port()); }

socklen_t sockaddr_t::length() const {
  if (is_ipv4()) return sizeof(sockaddr_in);
  if (is_ipv6()) return sizeof(sockaddr_in6);
  return 0;
}

bool operator==(const sockaddr_t& a, const sockaddr_t& b) {
  if (a.family() != b.family()) return false;
  if (a.is_ipv4()) {
    return a.sin4.sin_port == b.sin4.sin_port &&
           a.sin4.sin_addr.s_addr == b.sin4.sin_addr.s_addr;
  }
  if (a.is_ipv6()) {
    // The scope id counts because the same link-local address on two interfaces names different
    // peers; the flow label is not compared.
    return a.sin6.sin6_port == b.sin6.sin6_port &&
           memcmp(&a.sin6.sin6_addr, &b.sin6.sin6_addr, sizeof(in6_addr)) == 0 &&
           a.sin6.sin6_scope_id == b.sin6.sin6_scope_id;
  }
  return true;
}

namespace {

bool is_dotted_ipv4_text(const std::string& text) {
  if (text.empty() || text == "0.0.0.0") return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

bool is_ipv6_text(const std::string& text) { return text.find(':') != std::string::npos; }

template <size_t N>
bool all_zero(const void* bytes) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < N; ++i) {
    if (p[i]) return false;
  }
  return true;
}

std::string system_text(const sockaddr_t& a) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (a.is_ipv4()) {
    inet_ntop(AF_INET, &a.sin4.sin_addr, buf, sizeof(buf));
  } else if (a.is_ipv6()) {
    inet_ntop(AF_INET6, &a.sin6.sin6_addr, buf, sizeof(buf));
  }
  return buf;
}

}  // namespace

bool is_address_text(const std::string& text) {
  return is_ipv6_text(text) || is_dotted_ipv4_text(text);
}

sockaddr_t to_address(const std::string& text, uint16_t port) {
  sockaddr_t a;
  if (is_ipv6_text(text)) {
    a.sin6.sin6_family = AF_INET6;
    a.sin6.sin6_port = htons(port);
    // A text the system cannot read leaves the address bytes zero.
    if (inet_pton(AF_INET6, text.c_str(), &a.sin6.sin6_addr) != 1) {
      memset(&a.sin6.sin6_addr, 0, sizeof(a.sin6.sin6_addr));
    }
  } else if (is_dotted_ipv4_text(text)) {
    a.sin4.sin_family = AF_INET;
    a.sin4.sin_port = htons(port);
    if (inet_pton(AF_INET, text.c_str(), &a.sin4.sin_addr) != 1) {
      a.sin4.sin_addr.s_addr = 0;
    }
  }
  return a;
}

// The wildcard does not survive a round trip: it becomes empty text, which to_address turns into
// an address without family.
std::string address_to_ip(const sockaddr_t& a) {
  if (a.is_ipv4() && all_zero<4>(&a.sin4.sin_addr)) return std::string();
  if (a.is_ipv6() && all_zero<16>(&a.sin6.sin6_addr)) return std::string();
  return system_text(a);
}

std::string to_string(const sockaddr_t& a) {
  if (!a.has_family()) return std::string();
  // The longest IPv6 text has 45 characters; a colon, five port digits and the terminator bring it
  // to 52 of the 54 bytes.
  char buf[INET6_ADDRSTRLEN + 8];
  snprintf(buf, sizeof(buf), "%s:%u", system_text(a).c_str(), static_cast<unsigned>(a.host_port()));
  return buf;
}

}  // namespace ip

address_info_v2::address_info_v2(const ip::sockaddr_t& a)
    : ip(ip::address_to_ip(a)), ports{a.host_port()} {}

std::string address_info_v2::to_string() const {
  return ip::to_string(ip::to_address(ip, ports.empty() ? 0 : ports.front()));
}

bool operator<(const address_info_v2& a, const address_info_v2& b) {
  return std::tie(a.ip, a.ports) < std::tie(b.ip, b.ports);
}

bool operator==(const address_info_v2& a, const address_info_v2& b) {
  return a.ip == b.ip && a.ports == b.ports;
}

std::ostream& operator<<(std::ostream& os, const address_info_v2& a) { return os << a.to_string(); }

std::ostream& operator<<(std::ostream& os, const std::vector<address_info_v2>& list) {
  os << "[";
  for (const auto& a : list) os << a.to_string() << ",";
  return os << "]";
}

// Read this right after the failing call, since later calls may overwrite errno.
int socket_error() { return errno; }

std::string socket_error_to_string(int error) {
  char buf[256];
  // The GNU form may return a static text instead of filling the buffer.
  return strerror_r(error, buf, sizeof(buf));
}

}  // namespace commons
}  // namespace tavix
