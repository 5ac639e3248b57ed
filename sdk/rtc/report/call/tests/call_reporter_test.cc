#include "sdk/rtc/report/call/call_reporter.h"

#include <gtest/gtest.h>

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
