/*
 * Drives a CallReporter through the signals of a fixture call and through its direct methods, then
 * has a Python peer decode each datagram it sent. Sending only stores the bytes; decoding follows
 * in one pass, with reports matched to an expected list by position. The emits and that list must
 * therefore stay in the same order. Each report is checked for its uri, its member, the session id
 * and an identical re-encoding, and some kinds for chosen fields too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/call/tests/call_fixture.h"
#include "sdk/rtc/report/call/call_reporter.h"
#include "sdk/rtc/report/tests/python_peer.h"
#include "sdk/rtc/report/tests/test_util.h"

namespace tavix {
namespace rtc {
namespace {

// Copies each datagram into its own string, since the buffer belongs to the caller, and answers 0
// as a successful send would.
class BytesService : public IReportService {
 public:
  int sendReport(const void* data, size_t length, int, int) override {
    sent.emplace_back(static_cast<const char*>(data), length);
    return 0;
  }
  std::vector<std::string> sent;
};

// Every kind of report the reporter makes, read by the Python peer of the
// reporting tests (python3-thrift on the same message definition): it finds
// the member the uri names, the fields below, and writes the very same bytes
// again.
TEST(CallReporterPython, EveryReportKindDecodes) {
  testing::CallFixture f;
  f.make();
  // Set before the first emit, because every report's header is checked for this sid.
  f.call->setSid("sid-py");
  f.call->setUid(3);
  BytesService service;
  CallReporter::Environment env;
  env.installId = [] { return std::string(32, 'b'); };
  env.chatEngineVersion = "4.2_def";
  // The address given here is expected in both the 1001 and the 1020 report.
  env.networkInfo = [] {
    commons::network::network_info_t n;
    n.network_type = 1;
    n.local_ip4 = "10.1.2.3";
    n.subtype = 13;
    return n;
  };
  // Declared after the fixture and the service, so it is destroyed before both. |env| is moved
  // from here and must not be used again.
  CallReporter reporter(*f.call, service, std::move(env));
  auto& s = f.call->signals();
  protocol::CmdJoinChannel join;
  join.info = "i";
  s.joinChannel.emit(join);
  signal::VocsEventData vocs;
  vocs.wanIp = "fe80::1%en0";
  vocs.successCount = 1;
  s.vocsEvent.emit(vocs);
  s.vosEvent.emit(signal::VosEventData());
  s.peerJoined.emit(21, 10);
  // The first argument picks the kind: true gives the local frame report 1007, false the remote
  // one 1008.
  s.firstVideoFrame.emit(true, 0, 640, 360, 11);
  s.firstVideoFrame.emit(false, 21, 320, 180, 12);
  s.remoteFirstVideoFrameDecoded.emit(21, 320, 180, 13);
  s.openP2P.emit();
  s.startStun.emit(21, 1, 2);
  s.succStun.emit(21, 1, 2, 3, "127.0.0.1:5000");
  s.sendDataBeginning.emit(21, 1, 2, 3, 4);
  s.p2pSwitch.emit(1);
  s.p2pStunStat.emit(2, "a", "b", "c", "d", "e", "f");
  s.switchVideoStreamReport.emit(1, 21, 0, 5, 6, 7);
  // Two pairs, so that a partner filed under the wrong external address would show.
  SignalCollection::address_map external;
  external[commons::address_info_v2("203.0.113.5", {4000})] = commons::address_info_v2("10.0.0.5", {4001});
  external[commons::address_info_v2("198.51.100.7", {4002})] = commons::address_info_v2("10.0.0.6", {4003});
  s.joinIce.emit(21, 9, external, {commons::address_info_v2("10.0.0.5", {4001})});
  s.networkChanged.emit(false, 2, 1);
  reporter.sendDeviceStatChange(1, 2);
  reporter.onSwitchAudioCodec("opus", 2, 1);
  // This call and the next two each yield a report with uri 1000, so only their position tells
  // them apart.
  reporter.reportCounters();
  reporter.sendWebAgentVideoStats({21, 1, 2, 3, 4});
  reporter.sendExternalVarnelCounters({21, {{3001, 9}}});
  s.leaveChannel.emit();

  // One entry per datagram in sending order. A new emit above needs its entry at the same place
  // here, or the later ones are compared with the wrong report.
  const std::vector<std::pair<int, const char*>> want = {
      {1001, "quarmoSession"},  {1002, "quarmoVocs"},         {1003, "quarmoVos"},
      {1006, "quarmoPeer"},     {1007, "quarmoViLocalFrame"}, {1008, "quarmoViRemoteFrame"},
      {1024, "quarmoViRemoteFrameDecoded"},                   {1016, "quarmoP2POpen"},
      {1012, "quarmoStartStun"}, {1015, "quarmoSuccStun"},    {1013, "quarmoSendDataBeginning"},
      {1018, "quarmoP2PSwitch"}, {1019, "quarmoP2PStunStat"}, {1025, "quarmoSwitchVideoStream"},
      {1014, "quarmoJoinIce"},  {1020, "quarmoNetworkInformation"},
      {1026, "quarmoDeviceStatChange"},                       {1010, "quarmoACodec"},
      {1000, "quarmoCounter"},  {1000, "quarmoCounter"},      {1000, "quarmoCounter"},
      {1005, "quarmoQuit"},
  };
  // Must stop the test on a mismatch: the loop indexes both lists by |i|, and a shorter |sent|
  // would be read past its end.
  ASSERT_EQ(service.sent.size(), want.size());
  testing::PythonPeer python({"decode"});
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].second);
    const std::string hex = testing::toHex(service.sent[i]);
    python.send(hex);
    // One answer is read for each line sent, which keeps the peer in step with |i|.
    auto answer = python.readJson();
    ASSERT_TRUE(answer.isValid());
    auto item = answer.getObject("item");
    // The fallback -1 is no expected uri, so a missing field cannot pass.
    EXPECT_EQ(item.getIntValue("uri", -1), want[i].first);
    auto member = item.getObject(want[i].second);
    ASSERT_TRUE(member.isValid());
    EXPECT_STREQ(member.getObject("header").getStringValue("sid", ""), "sid-py");
    // Compared as hex text, so a field lost or changed on the way through the peer makes the two
    // differ.
    EXPECT_STREQ(answer.getStringValue("reencoded", ""), hex.c_str());
    if (want[i].first == 1001) {
      EXPECT_EQ(member.getIntValue("os1", 0), 8);
      EXPECT_STREQ(member.getStringValue("installId", ""), std::string(32, 'b').c_str());
      EXPECT_EQ(member.getObject("header").getIntValue("uid", 0), 3);
      EXPECT_STREQ(member.getStringValue("cheVer", ""), "4.2_def");
      EXPECT_STREQ(member.getStringValue("localIp", ""), "10.1.2.3");
      EXPECT_EQ(member.getIntValue("netSubType", 0), 13);
    }
    if (want[i].first == 1014) {
      // The map read as a map: each external address names its partner.
      auto map = member.getObject("externalAddresses");
      ASSERT_TRUE(map.isValid());
      EXPECT_STREQ(map.getStringValue("203.0.113.5:4000", ""), "10.0.0.5:4001");
      EXPECT_STREQ(map.getStringValue("198.51.100.7:4002", ""), "10.0.0.6:4003");
      EXPECT_EQ(member.getIntValue("peerUid", 0), 21);
    }
    if (want[i].first == 1020) {
      EXPECT_STREQ(member.getStringValue("localIp", ""), "10.1.2.3");
      EXPECT_EQ(member.getIntValue("networkType", -1), 1);
    }
    if (want[i].first == 1002) {
      // The scope suffix of the emitted fe80::1%en0 must be gone. The fallback "?" tells a missing
      // field from an empty one.
      EXPECT_STREQ(member.getStringValue("localWanIp", "?"), "fe80::1");
    }
    if (want[i].first == 1006) {
      EXPECT_EQ(member.getIntValue("peerUid", 0), 21);
    }
    if (want[i].first == 1025) {
      // This kind carries the peer in its header, where 1006 and 1014 have a peerUid of their own.
      EXPECT_EQ(member.getObject("header").getIntValue("peer", 0), 21);
    }
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
