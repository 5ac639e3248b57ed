#include "sdk/rtc/report/call/call_reporter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/report/report_codec.h"

namespace tavix {
namespace rtc {
namespace {

using io::tavix::varnel::ReportItem;

// Keeps what the reporter hands over, read back from its bytes.
class RecordingService : public IReportService {
 public:
  struct Sent {
    ReportItem item;
    int level;
    int retries;
  };
  int sendReport(const void* data, size_t length, int level, int retries) override {
    ReportItem item;
    EXPECT_TRUE(parseReportItem(std::string(static_cast<const char*>(data), length), &item));
    EXPECT_LE(length, kMaxReportDatagram);
    sent.push_back({item, level, retries});
    return answer;
  }
  std::vector<Sent> of(int uri) const {
    std::vector<Sent> out;
    for (const auto& s : sent) {
      if (s.item.uri == uri) out.push_back(s);
    }
    return out;
  }
  std::vector<Sent> sent;
  int answer = 0;
};

struct ReporterFixture : sigslot::has_slots<> {
  ReporterFixture() {
    f.make();
    f.call->setSid("sid-9");
    f.call->setCid(55);
    f.call->setUid(7);
    CallReporter::Environment env;
    env.maxDnsParseTime = [] { return 42; };
    env.printStats = [this] { ++printed; };
    env.installId = [] { return std::string(32, 'a'); };
    env.chatEngineVersion = "3.1_abc";
    env.chatEngineBuildNumber = 7;
    env.networkInfo = [this] { return network; };
    reporter = std::make_unique<CallReporter>(*f.call, service, std::move(env));
    f.call->signals().doneReportCounters.connect(this, &ReporterFixture::onDone);
  }
  void onDone() { ++done; }
  void join() {
    protocol::CmdJoinChannel cmd;
    cmd.info = "info";
    f.call->signals().joinChannel.emit(cmd);
  }

  testing::CallFixture f;
  RecordingService service;
  commons::network::network_info_t network;
  std::unique_ptr<CallReporter> reporter;
  int printed = 0;
  int done = 0;
};

TEST(CallReporter, FirstPeerOncePerJoin) {
  ReporterFixture r;
  r.join();
  r.f.call->signals().peerJoined.emit(11, 300);
  r.f.call->signals().peerJoined.emit(12, 400);
  auto peers = r.service.of(1006);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].item.quarmoPeer.peerUid, 11);
  EXPECT_EQ(peers[0].item.quarmoPeer.header.elapse, 300);
  EXPECT_EQ(peers[0].level, 10);
  EXPECT_EQ(peers[0].retries, 5);
  r.join();
  r.f.call->signals().peerJoined.emit(13, 500);
  peers = r.service.of(1006);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[1].item.quarmoPeer.peerUid, 13);

  auto joins = r.service.of(1001);
  ASSERT_EQ(joins.size(), 2u);
  const auto& s = joins[0].item.quarmoSession;
  EXPECT_EQ(joins[0].level, 0);
  EXPECT_EQ(s.header.sid, "sid-9");
  EXPECT_EQ(s.header.cid, 55);
  EXPECT_EQ(s.header.uid, 7);
  EXPECT_EQ(s.os1, 8);
  EXPECT_EQ(s.info, "info");
  EXPECT_EQ(s.installId.size(), 32u);
  EXPECT_FALSE(s.__isset.ssid);
}

// The audio statistics signal names the remote user in its report and
// carries the two jitter values in its second record.
TEST(CallReporter, AudioStatSendsTheBridgeValuesForTheNamedPeer) {
  ReporterFixture r;
  r.join();
  protocol::PAudioReport_v4 report;
  report.cid = 55;
  report.uid = 7;
  report.peerUid = 31;
  signal::AudioReportData2 data;
  data.j13 = 65535;
  data.j14 = 12;
  r.f.call->signals().audioStat.emit(report, data);
  auto counters = r.service.of(1000);
  ASSERT_EQ(counters.size(), 1u);
  const auto& c = counters[0].item.quarmoCounter;
  EXPECT_EQ(c.header.peer, 31);
  ASSERT_EQ(c.items.size(), 2u);
  EXPECT_EQ(c.items[0].value, 65535);
  EXPECT_EQ(c.items[1].value, 12);
  EXPECT_EQ(counters[0].level, 20);
  EXPECT_EQ(counters[0].retries, 2);
}

// What the join report tells of the device and its network, on each kind
// of network. The lookup has not answered yet (country flag -1): no Wi-Fi
// names even on Wi-Fi.
TEST(CallReporter, JoinReportCarriesEngineAndNetwork) {
  struct Case {
    int netType;
    std::string ip4, ip6;
    bool rssi;
    std::string localIp;
  };
  const Case cases[] = {
      {1, "10.1.2.3", "", false, "10.1.2.3"},
      {2, "192.168.1.9", "", false, "192.168.1.9"},
      {4, "10.9.9.9", "", true, "10.9.9.9"},
      {1, "", "2001:db8::5", false, "2001:db8::5"},  // IPv6 only
      {0, "", "", false, ""},
  };
  for (const Case& c : cases) {
    ReporterFixture r;
    r.f.host.netType = c.netType;
    r.network.network_type = c.netType;
    r.network.local_ip4 = c.ip4;
    r.network.local_ip6 = c.ip6;
    r.network.ssid = "home";
    r.network.bssid = "aa:bb:cc:dd:ee:ff";
    r.network.subtype = 13;
    r.network.level = 3;
    r.network.rssi = -71;
    r.f.call->reportCache().notTerminatedSid = "old-session";
    r.join();
    auto joins = r.service.of(1001);
    ASSERT_EQ(joins.size(), 1u);
    const auto& s = joins[0].item.quarmoSession;
    SCOPED_TRACE(c.netType);
    EXPECT_EQ(s.cheVer, "3.1_abc");
    EXPECT_EQ(s.cheBuildNumber, 7);
    EXPECT_EQ(s.__isset.localIp, !c.localIp.empty());
    EXPECT_EQ(s.localIp, c.localIp);
    EXPECT_EQ(s.net1, c.netType);
    EXPECT_EQ(s.netSubType, 13);
    EXPECT_EQ(s.siglevel, 3);
    EXPECT_EQ(s.__isset.rssi, c.rssi);
    if (c.rssi) {
      EXPECT_EQ(s.rssi, -71);
    }
    EXPECT_FALSE(s.__isset.ssid);
    EXPECT_FALSE(s.__isset.bssid);
    EXPECT_EQ(s.lsid, "old-session");
    EXPECT_FALSE(s.__isset.fsid);
  }
}

// Wi-Fi names go with the lookup and network-change reports once the lookup
// placed the client in "CN", and only on Wi-Fi.
TEST(CallReporter, WifiNamesAfterTheCountryIsKnown) {
  struct Case {
    int netType;
    int region;
    bool names;
  };
  for (const Case& c : {Case{2, 1, true}, Case{2, -1, false}, Case{1, 1, false}, Case{4, 1, false}}) {
    ReporterFixture r;
    r.f.host.netType = c.netType;
    r.network.network_type = c.netType;
    r.network.ssid = "home";
    r.network.bssid = "aa:bb:cc:dd:ee:ff";
    r.f.call->setRegionFlag(c.region);
    signal::VocsEventData e;
    e.isp = "op";
    e.minorIsp = true;
    r.f.call->signals().vocsEvent.emit(e);
    r.f.call->signals().networkChanged.emit(false, 1, c.netType);
    auto vocs = r.service.of(1002);
    auto changes = r.service.of(1020);
    ASSERT_EQ(vocs.size(), 1u);
    ASSERT_EQ(changes.size(), 1u);
    SCOPED_TRACE(c.netType * 10 + c.region);
    EXPECT_EQ(vocs[0].item.quarmoVocs.__isset.ssid, c.names);
    EXPECT_EQ(changes[0].item.quarmoNetworkInformation.__isset.bssid, c.names);
    if (c.names) {
      EXPECT_EQ(vocs[0].item.quarmoVocs.ssid, "home");
      EXPECT_EQ(changes[0].item.quarmoNetworkInformation.bssid, "aa:bb:cc:dd:ee:ff");
    }
    EXPECT_TRUE(vocs[0].item.quarmoVocs.minorIsp);
  }
}

TEST(CallReporter, NetworkChangeReportsTheCurrentReading) {
  ReporterFixture r;
  r.network.network_type = 5;
  r.network.subtype = 13;
  r.network.level = 2;
  r.network.rssi = -90;
  r.f.call->signals().networkChanged.emit(true, 1, 5);
  auto changes = r.service.of(1020);
  ASSERT_EQ(changes.size(), 1u);
  const auto& n = changes[0].item.quarmoNetworkInformation;
  EXPECT_EQ(changes[0].level, 10);
  EXPECT_EQ(changes[0].retries, 5);
  EXPECT_EQ(n.header.sid, "sid-9");
  EXPECT_TRUE(n.__isset.localIp);  // set even when empty
  EXPECT_EQ(n.localIp, "");
  EXPECT_EQ(n.networkType, 5);
  EXPECT_EQ(n.networkSubType, 13);
  EXPECT_EQ(n.siglevel, 2);
  EXPECT_EQ(n.rssi, -90);
  // Without a minor operator the lookup report leaves the flag out.
  r.f.call->signals().vocsEvent.emit(signal::VocsEventData());
  EXPECT_FALSE(r.service.of(1002)[0].item.quarmoVocs.__isset.minorIsp);
}

TEST(CallReporter, JoinIceNamesAddressesAndStaysInOneDatagram) {
  ReporterFixture r;
  SignalCollection::address_map external;
  external[commons::address_info_v2("203.0.113.5", {4000})] = commons::address_info_v2("10.0.0.5", {4001});
  external[commons::address_info_v2("2001:db8::1", {5000, 5001})] = commons::address_info_v2("fe80::1", {});
  SignalCollection::address_list local = {commons::address_info_v2("10.0.0.5", {4001}),
                                          commons::address_info_v2("192.168.0.2", {4002})};
  r.f.call->signals().joinIce.emit(12, 123456789012ULL, external, local);
  auto ice = r.service.of(1014);
  ASSERT_EQ(ice.size(), 1u);
  const auto& j = ice[0].item.quarmoJoinIce;
  EXPECT_EQ(ice[0].level, 10);
  EXPECT_EQ(ice[0].retries, 5);
  EXPECT_EQ(j.peerUid, 12);
  EXPECT_EQ(j.openTs, 123456789012LL);
  EXPECT_TRUE(j.header.__isset.elapse);
  std::map<std::string, std::string> expected;
  for (const auto& pair : external) expected[pair.first.to_string()] = pair.second.to_string();
  EXPECT_EQ(j.externalAddresses, expected);
  EXPECT_EQ(j.localAddress, (std::vector<std::string>{local[0].to_string(), local[1].to_string()}));

  // A peer naming thousands of long candidates still gives one envelope.
  external.clear();
  local.clear();
  for (uint16_t i = 0; i < 3000; ++i) {
    std::string ip = "2001:db8:ffff:ffff:ffff:ffff:" + std::to_string(i / 256) + ":" + std::to_string(i % 256);
    external[commons::address_info_v2(ip, {65535})] = commons::address_info_v2(ip, {65534});
    local.push_back(commons::address_info_v2(ip, {65533}));
  }
  r.f.call->signals().joinIce.emit(13, 1, external, local);
  ice = r.service.of(1014);
  ASSERT_EQ(ice.size(), 2u);  // RecordingService checks the datagram limit
  EXPECT_EQ(ice[1].item.quarmoJoinIce.externalAddresses.size(), 256u);
  EXPECT_EQ(ice[1].item.quarmoJoinIce.localAddress.size(), 256u);
}

TEST(CallReporter, LookupRefusalAndSwitchReport) {
  ReporterFixture r;
  signal::VocsEventData e;
  e.code = 109;
  e.successCount = 1;
  r.f.call->signals().vocsEvent.emit(e);
  auto vocs = r.service.of(1002);
  ASSERT_EQ(vocs.size(), 1u);
  EXPECT_FALSE(vocs[0].item.quarmoVocs.header.success);
  EXPECT_EQ(vocs[0].item.quarmoVocs.ec, 109);
  EXPECT_FALSE(vocs[0].item.quarmoVocs.__isset.firstSuccess);

  r.f.call->signals().switchVideoStreamReport.emit(3, 77, 1, 9, 100, 200);
  auto sw = r.service.of(1025);
  ASSERT_EQ(sw.size(), 1u);
  EXPECT_EQ(sw[0].item.quarmoSwitchVideoStream.header.peer, 77);
  EXPECT_EQ(sw[0].item.quarmoSwitchVideoStream.eventType, 3);
  EXPECT_EQ(sw[0].item.quarmoSwitchVideoStream.requestId, 9);
  EXPECT_EQ(sw[0].item.quarmoSwitchVideoStream.endTs, 200);
}

TEST(CallReporter, LeaveAndSenders) {
  ReporterFixture r;
  r.f.call->signals().leaveChannel.emit();
  auto quit = r.service.of(1005);
  ASSERT_EQ(quit.size(), 1u);
  EXPECT_EQ(quit[0].item.quarmoQuit.dnsParsedTime, 42);
  EXPECT_EQ(r.printed, 1);

  r.service.answer = -3;
  EXPECT_EQ(r.reporter->sendDeviceStatChange(2, 5), -3);
  auto dev = r.service.of(1026);
  ASSERT_EQ(dev.size(), 1u);
  EXPECT_EQ(dev[0].level, 10);
  EXPECT_EQ(dev[0].item.quarmoDeviceStatChange.StateType, 5);

  std::string text = "netob";
  EXPECT_EQ(r.reporter->reportNetObEvent2(std::move(text)), 0);
  EXPECT_EQ(r.reporter->reportNetObEvent4(""), -2);
}

TEST(CallReporter, CounterCycleFromTheCallsWords) {
  ReporterFixture r;
  auto& words = r.reporter->counters();
  ASSERT_EQ(words.size(), 115u);
  words[37] = static_cast<uint32_t>(-1);  // no error code cached: id 18
  words[59] = 640;                         // id 36
  r.reporter->reportCounters();
  auto c = r.service.of(1000);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(r.done, 1);
  bool saw36 = false;
  for (const auto& i : c[0].item.quarmoCounter.items) {
    if (i.id == 36) {
      saw36 = true;
      EXPECT_EQ(i.value, 640);
    }
    EXPECT_NE(i.id, 18);  // -1 is no change from the last reported -1
  }
  EXPECT_TRUE(saw36);
  EXPECT_EQ(r.reporter->callCounters().lastReported()[59], 640);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
