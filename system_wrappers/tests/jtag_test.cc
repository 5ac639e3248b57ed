// The performance counters and their text report. The table is process-wide,
// so the cases run in one test, in order.
#include "system_wrappers/interface/jtag.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/tick_time.h"

namespace TavixRTC {
namespace {

std::string Line(const std::string& report, const std::string& start) {
  const size_t p = report.find(start);
  if (p == std::string::npos) return "";
  return report.substr(p, report.find('\n', p) - p);
}

// The counters line that follows a "++++++++Remote" heading.
std::string CountersAfter(const std::string& report, const std::string& heading) {
  const size_t p = report.find(heading + "\n");
  if (p == std::string::npos) return "";
  const size_t start = p + heading.size() + 1;
  return report.substr(start, report.find('\n', start) - start);
}

std::vector<unsigned char> Packet(unsigned sequence) {
  std::vector<unsigned char> p(16, 0);
  p[2] = static_cast<unsigned char>(sequence >> 8);
  p[3] = static_cast<unsigned char>(sequence & 0xFF);
  return p;
}

TEST(JtagTest, CountsPerUserAndLocallyAndResetsCounters) {
  static bool first_run = true;  // the table lives as long as the process
  TickTime::UseFakeClock(100000);
  // Off until the first report (or while disabled): nothing counts.
  jtagDisable();
  jtagLockedIncreaseCounter(kJtagCamOutFrames);
  jtagDecoderInputOneFrame(7);
  std::string report = jtagScan();
  if (first_run) {
    EXPECT_EQ("Period: 100000 ms (0 - 100000)", Line(report, "Period:"));
  }
  first_run = false;
  EXPECT_EQ(std::string::npos, report.find("uid=7"));
  EXPECT_NE(std::string::npos, report.find("camOutFrms=0"));
  EXPECT_EQ(
      "  sdkRxBig=0 sdkRxSmall=0 Rx=0 lost=0 decInFrms=0 decOutFrms=0 renderInFrms=0 "
      "renderOutSize=0x0",
      CountersAfter(report, "++++++++Remote: merge all unknown users"));

  // Sequence numbers 10, 11, 14 count three packets and two lost; a wrap counts none.
  for (unsigned seq : {10u, 11u, 14u}) {
    const auto p = Packet(seq);
    jtagRecvVideoPacket(7, p.data(), static_cast<unsigned>(p.size()), 0, 0);
  }
  const auto runt = Packet(15);
  jtagRecvVideoPacket(7, runt.data(), 15, 0, 0);  // shorter than 16 bytes: ignored
  for (unsigned seq : {65535u, 0u}) {
    const auto p = Packet(seq);
    jtagRecvVideoPacket(8, p.data(), 16, 0, 0);
  }
  jtagSdkRxVideoPacket(7, 0);
  jtagSdkRxVideoPacket(7, 1);
  jtagSdkRxVideoPacket(7, 1);
  jtagDecoderInputOneFrame(7);
  jtagDecoderOutputOneFrame(7);
  jtagRenderInputOneFrame(7, 320, 180);
  jtagRenderInputOneFrame(4097, 640, 360);
  jtagLockedWriteRegister(kJtagReqCameraSize, (1280u << 16) | 720u);
  jtagLockedWriteRegister(kJtagReqCameraFps, 15);
  jtagLockedWriteRegister(kJtagNoListener, 1);
  jtagLockedIncreaseCounter(kJtagCamOutFrames);
  jtagSdkTxVideoPacket(4097, 0);
  jtagPrPProcessedOneFrame(10);
  jtagPrPProcessedOneFrame(30);
  jtagSdkVosTimeout();
  TickTime::AdvanceFakeClock(5000);
  report = jtagScan();
  EXPECT_EQ("Period: 5000 ms (100000 - 105000)", Line(report, "Period:"));
  EXPECT_EQ("uid: 4097 vosTimeout: 1", Line(report, "uid:"));
  EXPECT_EQ(
      "  sdkRxBig=1 sdkRxSmall=2 Rx=3 lost=2 decInFrms=1 decOutFrms=1 renderInFrms=1 "
      "renderOutSize=320x180",
      CountersAfter(report, "++++++++Remote: uid=7"));
  EXPECT_NE(std::string::npos, CountersAfter(report, "++++++++Remote: uid=8").find("Rx=2 lost=0"));
  EXPECT_NE(std::string::npos, report.find("setCam=1280x720@15fps"));
  EXPECT_NE(std::string::npos, report.find("camOutFrms=1\n"));
  EXPECT_NE(std::string::npos, report.find("sdkTxMaster=1 sdkTxSmall=0\n"));
  EXPECT_NE(std::string::npos, report.find("renderInFrms=1 renderOutSize=640x360 prp=50.0fps"));
  EXPECT_EQ("nolistener=1", Line(report, "nolistener="));

  // Counters cover one period; sizes, settings and slots stay.
  report = jtagScan();
  EXPECT_EQ(
      "  sdkRxBig=0 sdkRxSmall=0 Rx=0 lost=0 decInFrms=0 decOutFrms=0 renderInFrms=0 "
      "renderOutSize=320x180",
      CountersAfter(report, "++++++++Remote: uid=7"));
  EXPECT_NE(std::string::npos, report.find("setCam=1280x720@15fps"));
  EXPECT_NE(std::string::npos, report.find("renderOutSize=640x360 prp=0.0fps"));

  // 39 remote users take the slots; the 40th is merged.
  jtagReleaseUserCounters(7);
  jtagReleaseUserCounters(8);
  for (unsigned uid = 1000; uid < 1040; ++uid) jtagDecoderInputOneFrame(uid);
  report = jtagScan();
  EXPECT_NE(std::string::npos, report.find("uid=1038\n"));
  EXPECT_EQ(std::string::npos, report.find("uid=1039\n"));
  EXPECT_NE(std::string::npos,
            CountersAfter(report, "++++++++Remote: merge all unknown users").find("decInFrms=1 "));
  // A freed slot goes to the next new user, at the lowest free place.
  jtagReleaseUserCounters(1005);
  jtagDecoderInputOneFrame(2000);
  report = jtagScan();
  EXPECT_LT(report.find("uid=1004\n"), report.find("uid=2000\n"));
  EXPECT_LT(report.find("uid=2000\n"), report.find("uid=1006\n"));

  // Disabled again: nothing counts, the report still works.
  jtagDisable();
  jtagDecoderInputOneFrame(2000);
  jtagEnable();
  EXPECT_NE(std::string::npos, CountersAfter(jtagScan(), "++++++++Remote: uid=2000").find("decInFrms=0"));
  for (unsigned uid = 1000; uid < 1040; ++uid) jtagReleaseUserCounters(uid);
  jtagReleaseUserCounters(2000);

  // Uid 0 has no slot: its packets are merged, not left in a free slot for
  // the next new user to inherit.
  jtagSdkRxVideoPacket(0, 0);
  jtagDecoderInputOneFrame(0);
  jtagDecoderInputOneFrame(3000);
  report = jtagScan();
  EXPECT_EQ(0u, CountersAfter(report, "++++++++Remote: uid=3000")
                    .find("  sdkRxBig=0 sdkRxSmall=0 Rx=0 lost=0 decInFrms=1 "));
  EXPECT_EQ(0u, CountersAfter(report, "++++++++Remote: merge all unknown users")
                    .find("  sdkRxBig=1 sdkRxSmall=0 Rx=0 lost=0 decInFrms=1 "));
  jtagReleaseUserCounters(3000);
  TickTime::UseRealClock();
}

}  // namespace
}  // namespace TavixRTC
