#include "sdk/rtc/report/report_address.h"

#include <arpa/inet.h>

#include <cstring>

#include "sdk/commons/network_info.h"

namespace tavix {
namespace rtc {
namespace report_address {

namespace {

const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
const unsigned char kWellKnown[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

commons::ip::sockaddr_t parse(const std::string& text, uint16_t port) {
  std::string t = text;
  if (commons::network::is_ipv6_text(t)) {
    size_t zone = t.find('%');
    if (zone != std::string::npos) t.resize(zone);
  }
  return commons::ip::to_address(t, port);
}

bool embeddedIpv4(const commons::ip::sockaddr_t& address, commons::ip::sockaddr_t* ipv4) {
  if (!address.is_ipv6()) return false;
  const unsigned char* b = address.sin6.sin6_addr.s6_addr;
  const std::string* prefix = commons::network::getIpv6Prefix();
  bool carries = std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kWellKnown, 12) == 0 ||
                 (prefix != nullptr && prefix->size() >= 12 && std::memcmp(b, prefix->data(), 12) == 0);
  if (!carries) return false;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = address.sin6.sin6_port;
  std::memcpy(&v4.sin_addr, b + 12, 4);
  *ipv4 = commons::ip::sockaddr_t(v4);
  return true;
}

commons::ip::sockaddr_t ipv6Twin(const commons::ip::sockaddr_t& ipv4) {
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = ipv4.sin4.sin_port;
  const std::string* prefix = commons::network::getIpv6Prefix();
  if (prefix != nullptr && prefix->size() >= 12) {
    std::memcpy(v6.sin6_addr.s6_addr, prefix->data(), 12);
  } else {
    std::memcpy(v6.sin6_addr.s6_addr, kWellKnown, 12);
  }
  std::memcpy(v6.sin6_addr.s6_addr + 12, &ipv4.sin4.sin_addr, 4);
  return commons::ip::sockaddr_t(v6);
}

int fitToNetwork(commons::ip::sockaddr_t& address, bool ipv6Only) {
  if (ipv6Only) {
    if (address.is_ipv4()) {
      address = ipv6Twin(address);
      return 0;
    }
    return address.is_ipv6() ? 0 : -4;
  }
  if (address.is_ipv4()) return 0;
  commons::ip::sockaddr_t v4;
  if (embeddedIpv4(address, &v4)) {
    address = v4;
    return 0;
  }
  return -4;
}

std::string textOf(const commons::ip::sockaddr_t& address) {
  commons::ip::sockaddr_t v4;
  if (embeddedIpv4(address, &v4)) return commons::ip::address_to_ip(v4);
  return commons::ip::address_to_ip(address);
}

}  // namespace report_address
}  // namespace rtc
}  // namespace tavix
