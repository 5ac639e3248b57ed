#include "sdk/rtc/call/vocs_client.h"

#include <gtest/gtest.h>

#include <random>

#include "sdk/commons/packer.h"
#include "sdk/commons/utils.h"
#include "sdk/rtc/call/tests/lookup_test_host.h"
#include "tests/service/lookup_role.h"
#include "tests/service/service_process.h"

namespace tavix {
namespace rtc {
namespace {

using commons::ip::sockaddr_t;
using testservice::LookupOptions;
using testservice::LookupRole;

struct Recorder : sigslot::has_slots<sigslot::thread::st> {
  struct Event {
    signal::VocsEventData data;
    std::vector<sockaddr_t> timedOut;
  };
  void on(const signal::VocsEventData& e) {
    Event copy{e, e.timedOutServers != nullptr ? *e.timedOutServers : std::vector<sockaddr_t>()};
    copy.data.server = nullptr;
    copy.data.timedOutServers = nullptr;
    events.push_back(copy);
  }
  std::vector<Event> events;
};

std::string packed(const commons::packet& message) {
  commons::packer p;
  EXPECT_TRUE(message.pack(p));
  return std::string(p.buffer(), p.length());
}

void quiet(const std::string&) {}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override { host.signalCollection.vocsEvent.connect(&recorder, &Recorder::on); }

  LookupRole& start(LookupOptions options) {
    roles.push_back(std::make_unique<LookupRole>(host.engine, std::move(options), 0, quiet));
    EXPECT_TRUE(roles.back()->ok());
    return *roles.back();
  }
  // |count| loopback addresses on the role's port.
  void serveFrom(const LookupRole& role, int count) {
    host.vocs.clear();
    for (int i = 1; i <= count; ++i) host.vocs.push_back("127.0.0." + std::to_string(i));
    host.vocsPortValue = role.port();
  }
  VocsClient& client() {
    if (!client_) client_ = std::make_unique<VocsClient>(host, VocsClient::Context::of(host.signalCollection), 99);
    return *client_;
  }
  void join(const std::string& key = "key") {
    client();
    protocol::CmdJoinChannel cmd;
    cmd.key = key;
    cmd.channel = "demo";
    host.signalCollection.joinChannel.emit(cmd);
  }
  size_t count(uint32_t code) const {
    size_t n = 0;
    for (const auto& e : recorder.events) n += e.data.code == code ? 1 : 0;
    return n;
  }

  testing::LookupTestHost host;
  Recorder recorder;
  std::vector<std::unique_ptr<LookupRole>> roles;
  std::unique_ptr<VocsClient> client_;
};

LookupOptions answering() {
  LookupOptions o;
  o.cid = 4242;
  o.uid = 1000;
  o.serverTs = 1234567;
  o.servers = {{"10.0.0.5", 4001, ""}};
  return o;
}

TEST_F(Lookup, HostNumberFromApplicationAndChannel) {
  EXPECT_EQ(4, VocsClient::lookupHostNumber("0123456789abcdef0123456789abcdef", "demo"));
  client();
  ASSERT_EQ(1u, host.queriedNames.size());
  EXPECT_EQ("lookup4.kolvane.invalid", host.queriedNames[0]);
  EXPECT_TRUE(host.queriedCached[0]);
  // A failed resolution keeps the list; an answer replaces it.
  size_t before = client().selector().servers().size();
  host.pendingDns(5, {"10.3.3.3"});
  EXPECT_EQ(before, client().selector().servers().size());
  host.pendingDns(0, {"10.3.3.1", "10.3.3.2", "10.3.3.3"});
  EXPECT_EQ("10.3.3.1", commons::ip::address_to_ip(client().selector().servers().front().address));
}

TEST_F(Lookup, ConnectedStateSendsThreeRequestsAndOneTcpConnection) {
  LookupOptions o;
  o.silent = true;
  LookupRole& role = start(o);
  serveFrom(role, 4);
  join();
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() == 3 && role.tcpRequests() == 1; }));
  host.settle(100);
  EXPECT_EQ(3u, role.udpRequests());
  EXPECT_EQ(1u, role.tcpConnections());
  EXPECT_EQ(1u, role.tcpRequests());
  EXPECT_EQ(36, role.requestUris().front());
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Lookup, ReconnectingStateSendsOneRequestWithoutTcp) {
  LookupOptions o;
  o.silent = true;
  LookupRole& role = start(o);
  serveFrom(role, 4);
  host.state = 1;
  join();
  host.pump([&] { return role.udpRequests() == 1; });
  host.settle(100);
  EXPECT_EQ(1u, role.udpRequests());
  EXPECT_EQ(0, host.tcpClientsMade);
}

TEST_F(Lookup, NoTcpWithPortRangeOrProxy) {
  for (int variant = 0; variant < 2; ++variant) {
    LookupOptions o;
    o.silent = true;
    LookupRole& role = start(o);
    serveFrom(role, 3);
    host.tcpClientsMade = 0;
    if (variant == 0) {
      unsigned short first = commons::testing::free_udp_ports(4);
      ASSERT_NE(0, first);
      host.allocator = std::make_shared<commons::port_allocator>(first, first + 3);
    } else {
      host.allocator.reset();
      host.proxyValue = std::make_unique<commons::socks5_client>();
      host.proxyValue->address = commons::ip::to_address("127.0.0.1", 9);
    }
    client_.reset();
    join();
    host.settle(100);
    EXPECT_EQ(0, host.tcpClientsMade) << variant;
    if (variant == 0) {
      EXPECT_EQ(3u, role.udpRequests());
    }
  }
}

TEST_F(Lookup, SilenceGivesOneTimeoutEventAndAsksFurtherServers) {
  LookupOptions o;
  o.silent = true;
  LookupRole& role = start(o);
  serveFrom(role, 4);
  join();
  ASSERT_TRUE(host.pump([&] { return role.udpRequests() == 3; }));
  host.advance(1000);
  EXPECT_TRUE(recorder.events.empty());
  host.advance(1000);
  ASSERT_EQ(1u, recorder.events.size());
  EXPECT_EQ(104u, recorder.events[0].data.code);
  EXPECT_EQ(3u, recorder.events[0].timedOut.size());
  EXPECT_EQ(0u, recorder.events[0].data.cid);
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() == 6; }));
  EXPECT_TRUE(client().busy());
}

TEST_F(Lookup, MediaServersPastASilentFirstServer) {
  LookupOptions silent;
  silent.silent = true;
  LookupRole& dead = start(silent);
  LookupRole& alive = start(answering());
  host.state = 1;
  client().selector().clear();
  client().selector().updateServerList2({{"127.0.0.1", dead.port()}, {"127.0.0.1", alive.port()}});
  join();
  ASSERT_TRUE(host.pump([&] { return dead.udpRequests() == 1; }));
  host.advance(2000);
  ASSERT_TRUE(host.pump([&] { return count(0) == 1; }));
  EXPECT_EQ(1u, count(104));
  const auto& success = recorder.events.back().data;
  EXPECT_EQ(4242u, success.cid);
  EXPECT_EQ(1000u, success.uid);
  ASSERT_EQ(1u, success.vosList.size());
  EXPECT_EQ("10.0.0.5", success.vosList[0].ip);
  EXPECT_EQ(4001, success.vosList[0].port);
  EXPECT_EQ(1u, success.successCount);
  EXPECT_FALSE(client().busy());
  EXPECT_EQ(1234567u, host.serverTime.first);
  EXPECT_EQ(1000u, client().uid());
  // Done: the next ticks stop the timer once nothing is in flight.
  host.advance(3000);
  EXPECT_FALSE(client().hasTimer());
}

// The same between processes: two test-service programs, the first silent.
TEST_F(Lookup, MediaServersFromTheServiceProgramPastASilentOne) {
  testservice::ServiceProcess silent({"--lookup-port", "0", "--silent"});
  testservice::ServiceProcess alive({"--lookup-port", "0", "--cid", "77", "--uid", "9", "--vos", "10.0.0.5:4001"});
  uint16_t silentPort = silent.listeningPort("lookup");
  uint16_t alivePort = alive.listeningPort("lookup");
  ASSERT_NE(0, silentPort);
  ASSERT_NE(0, alivePort);
  host.state = 1;
  client().selector().clear();
  client().selector().updateServerList2({{"127.0.0.1", silentPort}, {"127.0.0.1", alivePort}});
  join();
  // The silent one tells what reached it.
  EXPECT_NE(std::string::npos, silent.line().find("uri 36 from 127.0.0.1:"));
  host.advance(2000);
  ASSERT_TRUE(host.pump([&] { return count(0) == 1; }));
  EXPECT_EQ(1u, count(104));
  const auto& success = recorder.events.back().data;
  EXPECT_EQ(77u, success.cid);
  EXPECT_EQ(9u, success.uid);
  ASSERT_EQ(1u, success.vosList.size());
  EXPECT_EQ("10.0.0.5", success.vosList[0].ip);
  EXPECT_EQ(4001, success.vosList[0].port);
}

TEST_F(Lookup, ErrorAnswerRefusesUntilNewKey) {
  LookupOptions o = answering();
  o.code = 12;
  LookupRole& role = start(o);
  serveFrom(role, 1);
  host.state = 1;
  join();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(110u, recorder.events[0].data.code);
  EXPECT_EQ(12u, recorder.events[0].data.serverCode);
  EXPECT_EQ(3, host.state);
  EXPECT_EQ(-20, client().selectAndOpenChannels(true));
  host.advance(5000);
  EXPECT_EQ(1u, role.udpRequests());
  host.renewKey("key");  // the same key changes nothing
  EXPECT_EQ(3, host.state);
  host.renewKey("fresh");
  EXPECT_EQ(1, host.state);
  host.advance(5000);
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() >= 2; }));
}

TEST_F(Lookup, CreationAnswerCodes) {
  struct Case {
    uint32_t server;
    uint32_t result;
  };
  const Case cases[] = {{5, 101}, {11, 101}, {7, 102}, {9, 110}, {12, 110}, {10, 109}, {13, 109}, {3, 105}};
  for (const Case& c : cases) {
    recorder.events.clear();
    LookupOptions o = answering();
    o.code = c.server;
    LookupRole& role = start(o);
    serveFrom(role, 1);
    host.state = 2;
    client_.reset();
    join();
    ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); })) << c.server;
    EXPECT_EQ(c.result, recorder.events[0].data.code) << c.server;
  }
}

TEST_F(Lookup, FindAnswersUsePort5888AndTheirOwnCodes) {
  LookupOptions o;
  o.servers = {{"10.0.0.7", 9999, ""}, {"10.0.0.8", 1, ""}};
  LookupRole& role = start(o);
  serveFrom(role, 1);
  host.vos = {"10.9.9.9"};  // never replaces a find answer
  client();
  host.signalCollection.findVos.emit();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  const auto& e = recorder.events[0].data;
  EXPECT_EQ(0u, e.code);
  EXPECT_EQ(0xFFFFFFFFu, e.cid);
  ASSERT_EQ(2u, e.vosList.size());
  EXPECT_EQ("10.0.0.7", e.vosList[0].ip);
  EXPECT_EQ(5888, e.vosList[0].port);
  EXPECT_EQ(5888, e.vosList[1].port);
  EXPECT_EQ(28, role.requestUris().front());

  recorder.events.clear();
  role.options().code = 12;
  host.signalCollection.findVos.emit();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(105u, recorder.events[0].data.code);
  EXPECT_EQ(2, host.state);  // a find answer leaves the state alone
}

TEST_F(Lookup, ConfiguredMediaServerWithMadeTicket) {
  LookupRole& role = start(answering());
  serveFrom(role, 1);
  host.vos = {"not an address", "10.9.8.7"};
  join();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  const auto& e = recorder.events[0].data;
  ASSERT_EQ(1u, e.vosList.size());
  EXPECT_EQ("10.9.8.7", e.vosList[0].ip);
  EXPECT_EQ(4001, e.vosList[0].port);
  EXPECT_EQ("GgABAAcAAAAAAAAAAAAAAAAAAAAAAAQAZGVtbwAA", e.vosList[0].ticket);
}

TEST_F(Lookup, RawAddressAnswerKeepsFourAndSixteenByteAddresses) {
  LookupOptions o;
  o.craft = [](uint16_t uri, const std::string&) {
    if (uri != 36) return std::string();
    protocol::PCreateChannelAndGetAddrs_Res_v4 answer;
    answer.uid = 5;
    protocol::vos_address_info_v2 a, b, c;
    a.ip = {10, 0, 0, 5};
    a.port = 1;
    b.ip.assign(16, 0);
    b.ip[0] = 0x20;
    b.ip[1] = 0x01;
    b.ip[15] = 1;
    b.port = 2;
    c.ip.assign(6, 1);
    answer.servers = {a, b, c};
    answer.detail["country"] = "CN";
    answer.detail["app"] = "tag";
    return packed(answer);
  };
  LookupRole& role = start(o);
  serveFrom(role, 1);
  join();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  const auto& e = recorder.events[0].data;
  ASSERT_EQ(2u, e.vosList.size());
  EXPECT_EQ("10.0.0.5", e.vosList[0].ip);
  EXPECT_EQ("2001::1", e.vosList[1].ip);
  EXPECT_EQ(1, host.region);
  EXPECT_EQ("tag", host.appTag);
}

TEST_F(Lookup, ChangedPublicAddressIsFlaggedAndLooksUpAgain) {
  int answered = 0;
  LookupOptions o;
  o.craft = [&answered](uint16_t uri, const std::string&) {
    if (uri != 36 || answered >= 2) return std::string();
    ++answered;
    protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
    answer.uid = 1000;
    protocol::vos_address_info_v1 s;
    s.ip = htonl(0x0A000005);
    s.port = 4001;
    answer.servers = {s};
    answer.detail["uip"] = answered == 1 ? "203.0.113.1" : "203.0.113.2%x";
    answer.detail["isp"] = "net";
    return packed(answer);
  };
  LookupRole& role = start(o);
  serveFrom(role, 3);
  host.state = 1;
  join();
  ASSERT_TRUE(host.pump([&] { return recorder.events.size() == 1; }));
  EXPECT_FALSE(recorder.events[0].data.wanIpChanged);
  EXPECT_EQ("203.0.113.1", recorder.events[0].data.wanIp);
  EXPECT_FALSE(client().busy());
  // A later lookup sees another address while the call has its own user id.
  host.uidValue = 77;
  host.signalCollection.refreshVosList.emit();
  ASSERT_TRUE(host.pump([&] { return recorder.events.size() == 2; }));
  EXPECT_TRUE(recorder.events[1].data.wanIpChanged);
  EXPECT_EQ("net", recorder.events[1].data.isp);
  EXPECT_EQ(2u, recorder.events[1].data.successCount);
  // The new lookup runs on after the answer that started it.
  EXPECT_TRUE(client().busy());
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() == 3; }));
}

TEST_F(Lookup, NoServerStillTicksAndAsksServersThatArriveLater) {
  LookupOptions o = answering();
  LookupRole& role = start(o);
  host.vocs = {"not-an-address"};
  host.vocsPortValue = role.port();
  join();
  EXPECT_TRUE(client().busy());
  EXPECT_TRUE(client().hasTimer());
  client().selector().updateServerList2({{"127.0.0.1", role.port()}});
  host.advance(1000);
  EXPECT_TRUE(host.pump([&] { return count(0) == 1; }));
}

TEST_F(Lookup, WithoutUdpSocketRequestsFail) {
  host.hasEventLoop = false;
  host.vocs = {"127.0.0.1"};
  host.vocsPortValue = 9;
  client();
  protocol::CmdJoinChannel cmd;
  cmd.key = "k";
  cmd.channel = "demo";
  host.signalCollection.joinChannel.emit(cmd);
  EXPECT_EQ(-13, client().selectAndOpenChannels(true));
  host.advance(3000);
}

TEST_F(Lookup, EmptyChannelOrKeySendsNothing) {
  LookupRole& role = start(answering());
  serveFrom(role, 1);
  client();
  protocol::CmdJoinChannel cmd;
  cmd.channel = "demo";
  host.signalCollection.joinChannel.emit(cmd);
  EXPECT_EQ(-101, client().selectAndOpenChannels(true));
  cmd.key = "k";
  cmd.channel = "";
  host.signalCollection.joinChannel.emit(cmd);
  EXPECT_EQ(-102, client().selectAndOpenChannels(true));
  host.settle(100);
  EXPECT_EQ(0u, role.udpRequests());
  EXPECT_TRUE(recorder.events.empty());
}

TEST_F(Lookup, AnswerWhoseFieldsRunPastItsLengthIsDropped) {
  bool cut = true;
  LookupOptions o;
  o.craft = [&cut](uint16_t uri, const std::string&) {
    if (uri != 36) return std::string();
    protocol::PCreateChannelAndGetAddrs_Res_v3 answer;
    protocol::vos_address_info_v1 s;
    s.ip = htonl(0x0A000005);
    answer.servers = {s};
    std::string bytes = packed(answer);
    // The length field leaves out the detail map's count: the bytes follow
    // in the datagram, but are not the message's.
    if (cut) bytes[0] = static_cast<char>(bytes.size() - 2);
    return bytes;
  };
  LookupRole& role = start(o);
  serveFrom(role, 1);
  host.state = 1;
  join();
  ASSERT_TRUE(host.pump([&] { return role.answers() == 1; }));
  host.settle(100);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(client().busy());
  cut = false;
  host.advance(3000);
  EXPECT_TRUE(host.pump([&] { return count(0) == 1; }));
}

TEST_F(Lookup, Ipv6OnlyNetworkAsksNativeIpv6ServersWithTheIpv6Forms) {
  LookupOptions o = answering();
  o.family = AF_INET6;
  o.servers = {{"2001:db8::5", 4001, ""}};
  LookupRole& role = start(o);
  host.ipv6OnlyValue = true;
  host.vocs = {"::1"};
  host.vocsPortValue = role.port();
  join();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(40, role.requestUris().front());
  ASSERT_EQ(1u, recorder.events[0].data.vosList.size());
  EXPECT_EQ("2001:db8::5", recorder.events[0].data.vosList[0].ip);
  // The IPv6 sender is offered as the network's prefix source; a native
  // IPv6 server gets no TCP companion.
  EXPECT_EQ(std::vector<std::string>{"::1"}, host.prefixOffers);
  EXPECT_EQ(0, host.tcpClientsMade);

  recorder.events.clear();
  host.signalCollection.findVos.emit();
  ASSERT_TRUE(host.pump([&] { return !recorder.events.empty(); }));
  EXPECT_EQ(38, role.requestUris().back());
  EXPECT_EQ(5888, recorder.events[0].data.vosList[0].port);
}

TEST_F(Lookup, NetworkChangeRebuildsTheListAndLooksUpAgainOnceDone) {
  LookupOptions o = answering();
  o.silent = true;
  LookupRole& role = start(o);
  serveFrom(role, 2);
  host.state = 1;
  join();
  ASSERT_TRUE(host.pump([&] { return role.udpRequests() == 1; }));
  // During the lookup: the list is rebuilt, the lookup goes on.
  host.signalCollection.networkChanged.emit(false, 1, 2);
  EXPECT_TRUE(client().busy());
  EXPECT_EQ(0u, client().selector().pendingCount());
  host.advance(1000);
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() == 2; }));
  // Once it has ended, a change starts a new one in the same mode.
  role.options().silent = false;
  host.advance(2000);
  ASSERT_TRUE(host.pump([&] { return count(0) == 1; }));
  uint32_t before = role.udpRequests();
  host.signalCollection.networkChanged.emit(true, 1, 2);
  EXPECT_TRUE(client().busy());
  EXPECT_TRUE(host.pump([&] { return role.udpRequests() == before + 1; }));
  EXPECT_EQ(36, role.requestUris().back());
}

TEST(Ticket, ReadsTheJoinRecordWithinItsBytes) {
  // A record of uri 5 whose first value is 0x01020304.
  protocol::vocs_join_info5 info;
  info.joinId = 0x01020304;
  std::string bytes = protocol::make_ticket_bytes(info);
  std::string ticket =
      commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  EXPECT_EQ(0x01020304u, VocsClient::readTicket(ticket));
  EXPECT_EQ(0u, VocsClient::readTicket(VocsClient::makeTicket(9, "demo")));  // uri 7
  EXPECT_EQ(0u, VocsClient::readTicket(""));
  EXPECT_EQ(0u, VocsClient::readTicket("GgAB"));          // cut short
  EXPECT_EQ(0u, VocsClient::readTicket("!!!!" + ticket));  // not Base64
  // Eight bytes of record are enough for the value.
  std::string shortRecord = std::string("\x08\x00\x01\x00\x05\x00\x07\x00\x00\x00", 10) + std::string("\x00\x00", 2);
  std::string t = commons::ZBase64::Encode(reinterpret_cast<const unsigned char*>(shortRecord.data()),
                                           static_cast<int>(shortRecord.size()));
  EXPECT_EQ(7u, VocsClient::readTicket(t));
}

TEST(Ticket, FuzzedTickets) {
  std::mt19937 rng(1226);
  std::string seed = VocsClient::makeTicket(0x55, "channel");
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\r\n";
  for (int i = 0; i < 5000; ++i) {
    std::string t = seed;
    if (i % 2 == 0) {
      t.resize(rng() % 80);
      for (char& c : t) c = alphabet[rng() % (sizeof(alphabet) - 1)];
    } else {
      for (int e = 0; e < 3 && !t.empty(); ++e) t[rng() % t.size()] = alphabet[rng() % (sizeof(alphabet) - 1)];
      t = t.substr(0, rng() % (t.size() + 1));
    }
    VocsClient::readTicket(t);
  }
}

// Random and damaged answers over UDP and over the TCP companion never crash
// the client; a lookup whose answer was unreadable goes on.
TEST_F(Lookup, FuzzedAnswers) {
  std::mt19937 rng(4711);
  LookupOptions good = answering();
  good.detail["uip"] = "198.51.100.1";
  protocol::PCreateChannelAndGetAddrs_Res_v3 v3;
  v3.servers.resize(2);
  v3.servers[0].ticket = VocsClient::makeTicket(3, "demo");
  v3.detail = good.detail;
  protocol::PGetVos_Res_v2 v2;
  v2.servers.emplace_back("10.0.0.1", std::vector<uint16_t>{1, 2});
  const std::string seeds[] = {packed(v3), packed(v2)};
  LookupOptions o;
  o.craft = [&](uint16_t, const std::string&) {
    std::string s = seeds[rng() % 2];
    switch (rng() % 3) {
      case 0:
        s.resize(6 + rng() % 40);
        for (size_t i = 6; i < s.size(); ++i) s[i] = static_cast<char>(rng());
        break;
      case 1:
        for (int e = 0; e < 3; ++e) s[6 + rng() % (s.size() - 6)] = static_cast<char>(rng());
        break;
      default:
        s.resize(6 + rng() % (s.size() - 5));
        break;
    }
    // A sound header most of the time, so the answer reaches its reader.
    if (rng() % 8 != 0) {
      s[0] = static_cast<char>(s.size() & 0xFF);
      s[1] = static_cast<char>(s.size() >> 8);
    }
    return s;
  };
  LookupRole& role = start(o);
  serveFrom(role, 3);
  join();
  for (int round = 0; round < 60; ++round) {
    host.state = 2;
    if (!client().busy()) {
      if (round % 2 == 0) {
        host.signalCollection.refreshVosList.emit();
      } else {
        host.signalCollection.findVos.emit();
      }
    }
    host.advance(1000, 500);
  }
  EXPECT_GT(role.udpRequests(), 60u);
  EXPECT_GT(role.tcpRequests(), 0u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
