/*
 * Checks how address text, ports and system socket structures turn into one another, and how
 * addresses are compared and printed. Tables of cases drive the wider tests, with SCOPED_TRACE
 * naming the case that fails. Ports are kept in network order inside sockaddr_t and in host order
 * in address_info_v2, so only the former is compared through htons.
 */
#include "sdk/commons/socket_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <unordered_map>

namespace tavix {
namespace commons {
namespace {

TEST(SocketAddressTest, TextRuleAndTexts) {
  struct Case {
    const char* text;
    uint16_t port;
    int family;
    // Empty for an address of all zero bytes too, although full_text still prints that address
    // with its port.
    const char* address_text;
    const char* full_text;
  };
  const Case cases[] = {
      {"10.0.0.1", 8000, AF_INET, "10.0.0.1", "10.0.0.1:8000"},
      {"192.168.1.255", 1, AF_INET, "192.168.1.255", "192.168.1.255:1"},
      {"::", 443, AF_INET6, "", ":::443"},
      {"::1", 5000, AF_INET6, "::1", "::1:5000"},
      {"2001:db8::7", 65535, AF_INET6, "2001:db8::7", "2001:db8::7:65535"},
      // A colon makes IPv6; the system conversion fails and leaves zero bytes.
      {"fe80::1%en0", 80, AF_INET6, "", ":::80"},
      {"0.0.0.0", 53, AF_UNSPEC, "", ""},
      {"", 53, AF_UNSPEC, "", ""},
      {"localhost", 53, AF_UNSPEC, "", ""},
      {"10.0.1", 53, AF_UNSPEC, "", ""},
      {"10.0.0.1.5", 53, AF_UNSPEC, "", ""},
      {"10.0.0.a", 53, AF_UNSPEC, "", ""},
      // Digits and three dots but out of range: IPv4 family, zero address.
      {"300.1.1.1", 7, AF_INET, "", "0.0.0.0:7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ip::sockaddr_t a = ip::to_address(c.text, c.port);
    EXPECT_EQ(c.family, a.family());
    EXPECT_EQ(c.family != AF_UNSPEC, ip::is_address_text(c.text));
    EXPECT_EQ(c.address_text, ip::address_to_ip(a));
    EXPECT_EQ(c.full_text, ip::to_string(a));
    // Rejected text leaves the whole result unset: the given port is dropped as well, and the
    // length is 0.
    if (c.family == AF_UNSPEC) {
      EXPECT_EQ(0, a.port());
      EXPECT_EQ(0u, a.length());
    } else {
      EXPECT_EQ(htons(c.port), a.port());
      EXPECT_EQ(c.port, a.host_port());
      // These are the sizes of sockaddr_in and sockaddr_in6.
      EXPECT_EQ(c.family == AF_INET ? 16u : 28u, a.length());
    }
  }
}

TEST(SocketAddressTest, WildcardIpv4HasEmptyAddressTextButFullText) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(53);
  ip::sockaddr_t a(sin);
  EXPECT_EQ("", ip::address_to_ip(a));
  EXPECT_EQ("0.0.0.0:53", ip::to_string(a));
}

TEST(SocketAddressTest, FromSystemStructureAndEquality) {
  ip::sockaddr_t v6 = ip::to_address("::1", 9);
  ip::sockaddr_t copy(v6.addr(), v6.length());
  EXPECT_EQ(v6, copy);
  EXPECT_NE(v6, ip::to_address("::1", 10));
  EXPECT_NE(ip::to_address("10.0.0.1", 9), ip::to_address("10.0.0.2", 9));
  // Too short a length for the family copies nothing.
  ip::sockaddr_t cut(v6.addr(), sizeof(sockaddr_in));
  // The 16 bytes of a sockaddr_in are fewer than the 28 that an IPv6 address takes, so no family
  // is set.
  EXPECT_FALSE(cut.has_family());
}

TEST(AddressInfoTest, ConstructionAndText) {
  // Only the first port is printed and an empty list prints 0; an empty ip or a host name gives
  // empty text.
  EXPECT_EQ("10.0.0.1:0", address_info_v2("10.0.0.1", {}).to_string());
  EXPECT_EQ("", address_info_v2("", {8000}).to_string());
  EXPECT_EQ("", address_info_v2("example.com", {8000}).to_string());
  EXPECT_EQ("10.0.0.1:7", address_info_v2("10.0.0.1", {7, 9}).to_string());

  address_info_v2 from(ip::to_address("192.168.1.2", 4001));
  EXPECT_EQ("192.168.1.2", from.ip);
  EXPECT_EQ(std::vector<uint16_t>{4001}, from.ports);

  sockaddr_in wildcard{};
  wildcard.sin_family = AF_INET;
  wildcard.sin_port = htons(4001);
  address_info_v2 any{ip::sockaddr_t(wildcard)};
  EXPECT_EQ("", any.ip);
  EXPECT_EQ(std::vector<uint16_t>{4001}, any.ports);

  address_info_v2 none{ip::sockaddr_t()};
  // An unset address still yields one port entry, 0, and not an empty list.
  EXPECT_EQ(std::vector<uint16_t>{0}, none.ports);
}

TEST(AddressInfoTest, Ordering) {
  struct Case {
    address_info_v2 a, b;
  };
  // The ip decides first, and the ports count only when it is equal. They compare element by
  // element: {1, 5} is below {2} because 1 is below 2, and a list that is the beginning of a
  // longer one is below it.
  const Case less[] = {
      {{"a", {2}}, {"b", {1}}},
      {{"a", {1, 5}}, {"a", {2}}},
      {{"a", {1}}, {"a", {1, 0}}},
      {{"a", {9}}, {"ab", {1}}},
      {{"", {}}, {"", {0}}},
  };
  for (const Case& c : less) {
    SCOPED_TRACE(c.a.ip + " vs " + c.b.ip);
    EXPECT_TRUE(c.a < c.b);
    EXPECT_FALSE(c.b < c.a);
    EXPECT_FALSE(c.a == c.b);
  }
  address_info_v2 x("a", {1, 2});
  address_info_v2 y = x;
  EXPECT_FALSE(x < y);
  EXPECT_FALSE(y < x);
  EXPECT_TRUE(x == y);
}

TEST(AddressInfoTest, StreamAndMakeString) {
  std::vector<address_info_v2> list = {{"10.0.0.1", {1}}, {"10.0.0.2", {2}}};
  std::ostringstream os;
  // The stream form ends each element with a comma, the last one included, while make_string puts
  // its separator only between elements.
  os << list;
  EXPECT_EQ("[10.0.0.1:1,10.0.0.2:2,]", os.str());
  std::ostringstream one;
  one << list[0];
  EXPECT_EQ("10.0.0.1:1", one.str());
  EXPECT_EQ("10.0.0.1:1;10.0.0.2:2", make_string(list, ";"));
  EXPECT_EQ("", make_string(std::vector<address_info_v2>{}, ";"));
  EXPECT_EQ("1, 22, 4294967295", make_string(std::vector<uint32_t>{1, 22, 4294967295u}, ", "));
  // A single entry, because the iteration order of an unordered_map is unspecified.
  std::unordered_map<uint32_t, std::string> one_entry = {{7, "peer"}};
  EXPECT_EQ("7:peer", make_string(one_entry, ","));
}

TEST(SocketErrorTest, ErrorNumberAndText) {
  errno = ECONNREFUSED;
  EXPECT_EQ(ECONNREFUSED, socket_error());
  EXPECT_EQ(strerror(ECONNREFUSED), socket_error_to_string(ECONNREFUSED));
  // A number the system has no message for must still give some text.
  EXPECT_FALSE(socket_error_to_string(123456).empty());
}

}  // namespace
}  // namespace commons
}  // namespace tavix
