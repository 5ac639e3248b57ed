/*
 * Checks how a network reading is put together from interface addresses, routes, name servers,
 * reachability and Wi-Fi data. The FakeNetwork tests replace those sources through platform hooks:
 * a test calls use() first, then changes single hooks, then reads. The hooks are process-wide, so
 * TearDown() resets them before the next test. The plain NetworkInfo tests use no hooks; one reads
 * the real machine and checks only the form of what it finds, while the others fill a
 * network_info_t by hand or call the address helpers directly.
 */
#include "sdk/commons/network_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/corewlan/wifi_client.h"
#include "platform/resolver/name_servers.h"
#include "platform/systemconfiguration/network_environment.h"
#include "platform/systemconfiguration/reachability.h"
#include "sdk/commons/reachability_monitor.h"
#include "tests/support/temp_dir.h"

namespace tavix {
namespace commons {
namespace network {
namespace {

// Makes the machine look like |environment| with the given name servers
// while a test runs.
class FakeNetwork : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetNetworkEnvironmentForTesting(nullptr);
    platform::SetResolverConfigurationForTesting("");
    platform::ResetWiFiInterfaceForTesting();
    platform::SetReachabilityFlagsForTesting(std::nullopt);
    platform::SetReachabilityReadFailsForTesting(false);
    platform::SetReachabilityCreationFailsForTesting(false);
    platform::SetReachabilitySchedulingFailsForTesting(false);
    // Empty when a test never got as far as making the file.
    if (!resolv_.empty()) unlink(resolv_.c_str());
  }

  void use(const platform::NetworkEnvironment& environment, const std::vector<std::string>& servers) {
    platform::SetNetworkEnvironmentForTesting(&environment);
    resolv_ = kolvane::test::MakeTempFile("kolvane-resolv-");
    ASSERT_FALSE(resolv_.empty());
    std::ofstream out(resolv_);
    out << "# test\nsearch example\n";
    for (const auto& s : servers) out << "nameserver " << s << "\n";
    // Closing writes the buffered text out, so the file is complete before the resolver is pointed
    // at it.
    out.close();
    platform::SetResolverConfigurationForTesting(resolv_);
    // Hides any Wi-Fi of the machine running the test; a test that wants an access point sets one
    // after use().
    platform::SetWiFiInterfaceForTesting(std::nullopt);
  }

  static platform::NetworkEnvironment wifi_laptop(const std::string& ip4, const std::string& gateway4) {
    platform::NetworkEnvironment e;
    // Besides the real address the list holds entries that a reading must sort out: loopback, a
    // port entry without an address, and a tunnel.
    e.addresses = {{"lo", "127.0.0.1"}, {"lo", "::1"}, {"en0", ""}, {"en0", ip4}, {"utun0", "10.8.0.2"}};
    e.lan_interfaces = {"en0"};
    e.primary_interface = "en0";
    // The two flags mark a gateway route and a cloned one. Without a gateway there is no default
    // route at all, only the subnet route below, which must never yield a gateway.
    if (!gateway4.empty()) e.routes.push_back({"en0", "0.0.0.0", gateway4, true, false});
    e.routes.push_back({"en0", "192.168.1.0", "", false, false});
    return e;
  }

  std::string resolv_;
};

TEST_F(FakeNetwork, WifiLaptopWithPrivateAddressAndGateway) {
  use(wifi_laptop("192.168.1.5", "192.168.1.1"), {"192.168.1.1", "2001:db8::53"});
  network_info_t info;
  EXPECT_TRUE(get_network_info(info));
  EXPECT_EQ(info.network_type, NETWORK_WIFI);
  EXPECT_EQ(info.local_ip4, "192.168.1.5");
  EXPECT_EQ(info.gateway_ip4, "192.168.1.1");
  EXPECT_TRUE(info.ipv4_supported());
  EXPECT_FALSE(info.ipv6_only());
  // The list follows the address family in use: IPv4 works here, so the IPv6 server is left out.
  EXPECT_EQ(info.dns_list, std::vector<std::string>({"192.168.1.1"}));
  EXPECT_EQ(info.subtype, 0);
  EXPECT_EQ(info.level, -1);
  // The tunnel is not a network port: only the other kinds see it.
  EXPECT_EQ(local_addresses(NETWORK_WIFI), std::vector<std::string>({"192.168.1.5"}));
  EXPECT_EQ(local_addresses(NETWORK_LAN), std::vector<std::string>({"10.8.0.2"}));
  EXPECT_EQ(local_addresses(NETWORK_UNKNOWN), std::vector<std::string>({"192.168.1.5", "10.8.0.2"}));
}

TEST_F(FakeNetwork, PrivateAddressWithoutGatewayCannotUseIpv4) {
  use(wifi_laptop("192.168.1.5", ""), {"192.168.1.1"});
  // Without a default route the network would otherwise count as disconnected, and gateways are
  // not read then. Forcing the flag makes the missing route the reason for the empty gateway.
  platform::SetReachabilityFlagsForTesting(platform::kSCNetworkReachabilityFlagsReachable);
  network_info_t info;
  get_network_info(info);
  EXPECT_EQ(info.gateway_ip4, "");
  EXPECT_FALSE(info.ipv4_supported());
}

TEST_F(FakeNetwork, OnlyLoopbackGivesNoAddressAndNoNetwork) {
  platform::NetworkEnvironment e;
  e.addresses = {{"lo", "127.0.0.1"}, {"lo", "::1"}};
  use(e, {});
  for (NetworkType t : {NETWORK_UNKNOWN, NETWORK_DISCONNECTED, NETWORK_LAN, NETWORK_WIFI}) {
    EXPECT_TRUE(local_addresses(t).empty()) << t;
  }
  network_info_t info;
  get_network_info(info);
  EXPECT_EQ(info.network_type, NETWORK_DISCONNECTED);  // no default route
  EXPECT_EQ(info.local_ip4, "");
  EXPECT_EQ(info.local_ip6, "");
  EXPECT_TRUE(info.dns_list.empty());
  EXPECT_FALSE(info.ipv6_only());
}

TEST_F(FakeNetwork, Ipv6OnlyNetworkPrefersGlobalAddressAndIpv6NameServers) {
  platform::NetworkEnvironment e;
  e.addresses = {{"en0", "fe80::1"}, {"en0", "fd00::5"}, {"en0", "2001:db8:1::5"}};
  e.lan_interfaces = {"en0"};
  e.primary_interface = "en0";
  e.routes = {{"en0", "::", "fe80::1", true, false}};
  use(e, {"10.0.0.53", "2001:db8::53", "fe80::53%en0"});
  network_info_t info;
  get_network_info(info);
  EXPECT_EQ(info.network_type, NETWORK_WIFI);
  EXPECT_EQ(info.local_ip6_list, std::vector<std::string>({"fe80::1", "fd00::5", "2001:db8:1::5"}));
  // The global address wins although it comes last, after the link-local fe80::1 and the unique
  // local fd00::5.
  EXPECT_EQ(info.local_ip6, "2001:db8:1::5");
  EXPECT_EQ(info.gateway_ip6, "fe80::1");
  EXPECT_TRUE(info.ipv6_only());
  // The IPv4 server is dropped on an IPv6-only network and the zone "%en0" is cut off. Asked for
  // directly, the IPv4 list still has its server.
  EXPECT_EQ(info.dns_list, std::vector<std::string>({"2001:db8::53", "fe80::53"}));
  EXPECT_EQ(get_dns_list(true), std::vector<std::string>({"10.0.0.53"}));
}

TEST_F(FakeNetwork, MissingNameServersGiveEmptyLists) {
  use(wifi_laptop("192.168.1.5", "192.168.1.1"), {});
  EXPECT_TRUE(get_dns_list(true).empty());
  EXPECT_TRUE(get_dns_list(false).empty());
  platform::SetResolverConfigurationForTesting("/nonexistent/resolv.conf");
  EXPECT_TRUE(get_dns_list(true).empty());
}

TEST_F(FakeNetwork, GatewaysOnlyFromDefaultRoutesOfThePrimaryPort) {
  platform::NetworkEnvironment e = wifi_laptop("192.168.1.5", "192.168.1.1");
  // A complete default route, but on a port that is not the primary one, so its gateway must not
  // appear.
  e.routes.push_back({"en1", "0.0.0.0", "10.1.1.1", true, false});
  e.routes.push_back({"en0", "::", "fe80::1", true, false});
  e.routes.push_back({"en0", "0.0.0.0", "192.168.1.254", false, true});  // cloned, no gateway flag
  use(e, {});
  EXPECT_EQ(get_default_gateway_list(), std::vector<std::string>({"192.168.1.1", "fe80::1"}));
  EXPECT_EQ(get_router_list(), std::vector<std::string>({"192.168.1.1", "fe80::1"}));
}

TEST_F(FakeNetwork, WifiNameIsKeptOnlyWithAccessPoint) {
  use(wifi_laptop("192.168.1.5", "192.168.1.1"), {});
  // With no flag set the network is unreachable, so the Wi-Fi type further down can come only from
  // the access point.
  platform::SetReachabilityFlagsForTesting(0);
  platform::SetWiFiInterfaceForTesting(platform::WiFiInterface{"en0", "home", ""});
  network_info_t info;
  get_network_info(info);
  EXPECT_EQ(info.ssid, "");
  EXPECT_EQ(info.network_type, NETWORK_DISCONNECTED);
  platform::SetWiFiInterfaceForTesting(platform::WiFiInterface{"en0", "home", "aa:bb:cc:dd:ee:ff"});
  // The same object is filled again, so the reading has to replace the earlier type and names.
  get_network_info(info);
  EXPECT_EQ(info.ssid, "home");
  EXPECT_EQ(info.bssid, "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(info.network_type, NETWORK_WIFI);  // an access point means Wi-Fi
}

TEST_F(FakeNetwork, UnreadableReachabilityCountsAsDisconnected) {
  use(wifi_laptop("192.168.1.5", "192.168.1.1"), {});
  platform::SetReachabilityReadFailsForTesting(true);
  network_info_t info;
  get_network_info(info);
  EXPECT_EQ(info.network_type, NETWORK_DISCONNECTED);
  EXPECT_EQ(info.gateway_ip4, "");  // gateways are read on Wi-Fi only
  platform::SetReachabilityReadFailsForTesting(false);
  // The two failures differ: flags that cannot be read count as disconnected, while a reachability
  // object that cannot be created leaves the type unknown. The local address is found all the
  // same.
  platform::SetReachabilityCreationFailsForTesting(true);
  get_network_info(info);
  EXPECT_EQ(info.network_type, NETWORK_UNKNOWN);
  EXPECT_EQ(info.local_ip4, "192.168.1.5");
}

TEST(NetworkInfo, RealMachineGivesConsistentReading) {
  network_info_t info;
  EXPECT_TRUE(get_network_info(info));
  // Loopback alone is a valid answer; whatever is found must be well formed.
  EXPECT_TRUE(info.local_ip4.empty() || is_dotted_ipv4(info.local_ip4)) << info.local_ip4;
  for (const auto& a : info.local_ip6_list) EXPECT_TRUE(is_ipv6_text(a)) << a;
  EXPECT_TRUE(info.local_ip6.empty() || is_ipv6_text(info.local_ip6));
  for (const auto& a : local_addresses(NETWORK_UNKNOWN)) {
    // rfind() with position 0 tests for a prefix: it returns 0 only when the address starts with
    // the loopback text.
    EXPECT_NE(a.rfind("127.0.0.", 0), 0u) << a;
    EXPECT_NE(a, "::1");
  }
  for (const auto& d : info.dns_list) EXPECT_TRUE(is_dotted_ipv4(d) || is_ipv6_text(d)) << d;

  // The system resolver reads /etc/resolv.conf: its IPv4 servers, at most three.
  std::ifstream conf("/etc/resolv.conf");
  std::vector<std::string> expected;
  std::string line;
  int servers = 0;
  while (std::getline(conf, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    // The limit of three counts servers of both families, before the IPv4 check. With servers v4,
    // v6, v4, v4 in the file, the first and third are expected and the fourth is past the limit.
    if (++servers <= 3 && is_dotted_ipv4(value)) expected.push_back(value);
  }
  EXPECT_EQ(get_dns_list(true), expected);
}

struct Ipv4Case {
  const char* local;
  const char* gateway;
  bool supported;
};

TEST(NetworkInfo, Ipv4SupportFollowsPrivateRanges) {
  // Three groups: empty, zero, loopback and link-local addresses never count, even with a gateway;
  // private ones need a gateway; the rest are enough alone. 172.16/12 covers second numbers 16 to
  // 31, so 15 and 32 lie just outside.
  const Ipv4Case cases[] = {
      {"", "", false},
      {"0.0.0.0", "", false},
      {"127.0.0.1", "1.1.1.1", false},
      {"169.254.3.4", "169.254.0.1", false},
      {"8.8.4.4", "", true},          // public needs no gateway
      {"192.168.1.5", "", false},
      {"192.168.1.5", "192.168.1.1", true},
      {"10.0.0.7", "", false},
      {"10.20.30.40", "", false},     // all of 10/8 is private
      {"172.16.0.9", "", false},
      {"172.31.255.1", "", false},    // the end of 172.16/12
      {"172.32.0.1", "", true},       // just outside it
      {"172.15.0.1", "", true},
      {"192.169.0.1", "", true},
      {"100.64.0.1", "", true},       // shared space is not a private network
  };
  for (const auto& c : cases) {
    network_info_t info;
    info.local_ip4 = c.local;
    info.gateway_ip4 = c.gateway;
    EXPECT_EQ(info.ipv4_supported(), c.supported) << c.local << " via '" << c.gateway << "'";
  }
}

TEST(NetworkInfo, Ipv6OnlyNeedsGlobalAddressAndNetworkKind) {
  network_info_t info;
  info.local_ip6 = "2001:db8::5";
  info.network_type = NETWORK_WIFI;
  EXPECT_TRUE(info.ipv6_only());
  info.network_type = NETWORK_DISCONNECTED;
  EXPECT_FALSE(info.ipv6_only());
  info.network_type = NETWORK_LAN;
  // A unique local address does not reach beyond the site, so it does not make the network
  // IPv6-only.
  info.local_ip6 = "fd00::5";
  EXPECT_FALSE(info.ipv6_only());
  // Global again, since 3fff::5 falls in 2000::/3, whose first three bits are 001.
  info.local_ip6 = "3fff::5";
  info.local_ip4 = "192.168.1.5";  // private, no IPv4 gateway
  EXPECT_FALSE(info.ipv6_only());
  // The private IPv4 address is unusable without its own gateway, but the network counts as
  // IPv6-only only once an IPv6 gateway is known too.
  info.gateway_ip6 = "fe80::1";
  EXPECT_TRUE(info.ipv6_only());
  // A public IPv4 address needs no gateway, so IPv4 works and the answer turns back to false.
  info.local_ip4 = "8.8.8.8";
  EXPECT_FALSE(info.ipv6_only());
}

TEST(NetworkInfo, PublicAndPrivateRanges) {
  const struct {
    const char* address;
    bool is_public;
    bool is_private;
  } cases[] = {
      {"100.100.1.1", false, false}, {"100.128.0.1", true, false}, {"10.255.255.255", false, true},
      {"127.0.0.1", false, false},   {"172.16.0.1", false, true},  {"172.31.0.1", false, true},
      {"172.32.0.1", true, false},   {"169.254.1.1", false, false}, {"192.168.0.1", false, true},
      {"8.8.8.8", true, false},      {"fc00::1", false, true},     {"fdff::1", false, true},
      {"fe80::1", false, false},     {"2001:db8::1", false, false}, {"host.example", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_public_ipv4(c.address), c.is_public) << c.address;
    EXPECT_EQ(is_private_address(c.address), c.is_private) << c.address;
  }
}

TEST(NetworkInfo, TypeNamesAndPrefixSource) {
  EXPECT_STREQ(network_type_name(2), "WIFI");
  EXPECT_STREQ(network_type_name(0), "DISCONNECTED");
  EXPECT_STREQ(network_type_name(6), "NETWORK_UNKOWN");
  EXPECT_STREQ(network_type_name(-1), "NETWORK_UNKOWN");
  EXPECT_EQ(getIpv6Prefix(), nullptr);
  std::string prefix;
  set_ipv6_prefix_source(&prefix);
  EXPECT_EQ(getIpv6Prefix(), nullptr);  // nothing learned yet
  // The length must be given because the first byte is zero: without it the text would end at
  // once, the string would stay empty and the source would still count as having nothing.
  prefix.assign("\x00\x64\xff\x9b\0\0\0\0\0\0\0\0", 12);
  EXPECT_EQ(getIpv6Prefix(), &prefix);
  // The source is held by pointer, as the check above shows, so it must be cleared before the
  // local string goes away.
  set_ipv6_prefix_source(nullptr);
  EXPECT_EQ(getIpv6Prefix(), nullptr);
}

}  // namespace
}  // namespace network
}  // namespace commons
}  // namespace tavix
