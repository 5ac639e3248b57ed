// Addresses of the reporting servers on IPv4 and IPv6-only (NAT64) networks:
// an IPv6 address under the IPv4-mapped prefix, the well-known NAT64 prefix
// or the network's own NAT64 prefix carries an IPv4 address in its last four
// bytes; an IPv4 address has an IPv6 twin under the network's prefix (the
// well-known one when none was learnt).
#pragma once

#include <cstdint>
#include <string>

#include "sdk/commons/socket_address.h"

namespace tavix {
namespace rtc {
namespace report_address {

// A usable address text (dotted quad other than "0.0.0.0", or a text with a
// colon) with |port|; the empty address otherwise.
commons::ip::sockaddr_t parse(const std::string& text, uint16_t port);
// The IPv4 address an IPv6 address carries; false when it carries none.
bool embeddedIpv4(const commons::ip::sockaddr_t& address, commons::ip::sockaddr_t* ipv4);
// The IPv6 twin of an IPv4 address.
commons::ip::sockaddr_t ipv6Twin(const commons::ip::sockaddr_t& ipv4);
// Converts |address| to the family the network uses: 0, or -4 when it has no
// form there (an empty address, or a plain IPv6 address on an IPv4 network).
int fitToNetwork(commons::ip::sockaddr_t& address, bool ipv6Only);
// The usable address text of |address|: IPv4 dotted, an IPv6 address that
// carries IPv4 as that IPv4, other IPv6 as IPv6 text; empty for none.
std::string textOf(const commons::ip::sockaddr_t& address);

}  // namespace report_address
}  // namespace rtc
}  // namespace tavix
