// REMB reporting over real RTP/RTCP modules: what VieRemb hands a module comes
// out of its RTCP sender, read back with the RTCP parser.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_lines.h"
#include "video_engine/vie_channel_group.h"
#include "video_engine/vie_remb.h"

namespace TavixRTC {
namespace {

// Feeds receive bitrates to VieRemb and checks when a report goes out, through which module and
// with what rate and ssrcs. A module keeps the REMB it was handed and this transport catches the
// compounds it sends, so a test reads the result by forcing a compound and parsing it. Most timing
// runs on a simulated clock; the removal test uses a real clock and a second thread, which the
// transport's mutex allows for. Later tests cover the estimator wrapper's choice between two
// estimators and the parts a channel group owns.
class RecordingTransport : public Transport {
 public:
  int SendPacket(int, const void*, int length, int, uint32_t, int32_t, int32_t, int32_t) override {
    return length;
  }
  int SendRTCPPacket(int, const void* data, int length) override {
    std::lock_guard<std::mutex> l(mutex);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    packets.emplace_back(p, p + length);
    return length;
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> packets;
};

struct Remb {
  uint64_t bitrate = 0;
  std::vector<uint32_t> ssrcs;
};

// One real module with RTCP sending on and REMB enabled.
class Module {
 public:
  Module(Clock* clock, uint32_t ssrc) {
    // The ssrc doubles as the module id, which keeps the two modules of a test apart.
    RtpRtcp::Configuration c;
    c.id = static_cast<int32_t>(ssrc);
    c.clock = clock;
    c.outgoing_transport = &transport;
    c.rtcp_send_enabled = true;
    rtp.reset(RtpRtcp::CreateRtpRtcp(c));
    rtp->SetSSRC(ssrc);
    rtp->SetRTCPStatus(kRtcpCompound);
    rtp->SetREMBStatus(true);
  }
  // The REMBs that leave with one compound now.
  std::vector<Remb> Sent() {
    // Forces a compound at once, so a test need not wait for the module's own RTCP timing. An
    // empty result then means that the module holds no REMB, not that none was due.
    rtp->SendRTCP(kRtcpReport);
    std::vector<Remb> out;
    // Taken only after SendRTCP, because the transport locks the same non-recursive mutex while
    // the compound is being sent.
    std::lock_guard<std::mutex> l(transport.mutex);
    for (const auto& d : transport.packets) {
      RTCPUtility::RTCPParserV2 parser(d.data(), d.size(), false);
      for (auto t = parser.Begin(); t != RTCPUtility::kRtcpNotValidCode; t = parser.Iterate()) {
        if (t == RTCPUtility::kRtcpPsfbRembItemCode) {
          const auto& item = parser.Packet().REMBItem;
          out.push_back({item.BitRate, std::vector<uint32_t>(item.SSRCs,
                                                             item.SSRCs + item.NumberOfSSRCs)});
        }
      }
    }
    // Emptied so that the next call sees only what was sent after this one.
    transport.packets.clear();
    return out;
  }
  // Declared before rtp, so it is still there while the module that points to it is destroyed.
  RecordingTransport transport;
  std::unique_ptr<RtpRtcp> rtp;
};

class RembTest : public ::testing::Test {
 protected:
  // remb_ starts its interval at construction, so a test has to advance the clock by 200 ms before
  // even a first report may leave.
  RembTest() : clock_(10000000), remb_(&clock_), a_(&clock_, 0xA), b_(&clock_, 0xB) {}
  // Mantissa and exponent keep 18 bits: a few bits per second may be lost.
  static void ExpectRate(uint64_t expected, const Remb& r) {
    // The encoding rounds down, never up. 90000000 needs an exponent of 9: 175781 << 9 is
    // 89999872, 128 too low, within the 687 allowed here.
    EXPECT_LE(r.bitrate, expected);
    EXPECT_GE(r.bitrate + (expected >> 17) + 1, expected);
  }
  SimulatedClock clock_;
  VieRemb remb_;
  Module a_, b_;
  const std::vector<unsigned int> ssrcs_{0x1111, 0x2222};
};

TEST_F(RembTest, ReportedEvery200msAtMost) {
  remb_.AddReceiveChannel(a_.rtp.get());
  EXPECT_TRUE(remb_.InUse());
  remb_.OnReceiveBitrateChanged(ssrcs_, 500000);  // 0 ms since construction
  EXPECT_TRUE(a_.Sent().empty());
  // Exactly 200 ms is enough for a report.
  clock_.AdvanceTimeMilliseconds(200);
  remb_.OnReceiveBitrateChanged(ssrcs_, 500000);
  std::vector<Remb> sent = a_.Sent();
  ASSERT_EQ(1u, sent.size());
  ExpectRate(500000, sent[0]);
  EXPECT_EQ((std::vector<uint32_t>{0x1111, 0x2222}), sent[0].ssrcs);
}

// Each case from a fresh report of 1 Mbit/s, 150 ms later.
TEST(RembDropTest, SmallDropWaitsLargeDropGoesAtOnce) {
  // At 150 ms the regular report is not yet due, so only the size of the drop can release one. The
  // limit is 97 % of the last reported rate: 970000 is exactly that and waits, 969999 lies below
  // it and goes.
  struct Case {
    unsigned int rate;
    uint64_t reported;  // what the module holds afterwards
  } cases[] = {{980000, 1000000}, {970000, 1000000}, {969999, 969999}, {960000, 960000}};
  for (const auto& c : cases) {
    // A new clock, VieRemb and module for each case, so that every drop is measured against
    // 1000000 and not against the case before.
    SimulatedClock clock(10000000);
    VieRemb remb(&clock);
    Module a(&clock, 0xA);
    remb.AddReceiveChannel(a.rtp.get());
    clock.AdvanceTimeMilliseconds(200);
    remb.OnReceiveBitrateChanged({1, 2}, 1000000);
    // Also drains the first report, leaving one compound for the check below.
    ASSERT_EQ(1u, a.Sent().size());
    clock.AdvanceTimeMilliseconds(150);
    remb.OnReceiveBitrateChanged({1, 2}, c.rate);
    // The RTCP sender repeats the REMB it holds in every compound.
    std::vector<Remb> sent = a.Sent();
    ASSERT_EQ(1u, sent.size()) << c.rate;
    EXPECT_LE(sent[0].bitrate, c.reported) << c.rate;
    // Rates of this size are sent in steps of 4, so 969999 arrives as 969996; 8 covers the loss
    // and still tells the two outcomes apart.
    EXPECT_GE(sent[0].bitrate + 8, c.reported) << c.rate;
  }
}

// 97 x the last rate no longer fits 32 bits above 44 Mbit/s.
TEST_F(RembTest, DropTestHoldsAtHighRates) {
  remb_.AddReceiveChannel(a_.rtp.get());
  clock_.AdvanceTimeMilliseconds(200);
  // 97 x 100000000 is 9.7 billion, more than twice what 32 bits hold.
  remb_.OnReceiveBitrateChanged(ssrcs_, 100000000);
  ASSERT_EQ(1u, a_.Sent().size());
  clock_.AdvanceTimeMilliseconds(50);
  remb_.OnReceiveBitrateChanged(ssrcs_, 99000000);  // 99 %: silent
  std::vector<Remb> sent = a_.Sent();
  ASSERT_EQ(1u, sent.size());
  ExpectRate(100000000, sent[0]);
  // Still 50 ms after the last report and compared with 100000000, since the silent 99 % was never
  // reported.
  remb_.OnReceiveBitrateChanged(ssrcs_, 90000000);  // 90 %: at once
  sent = a_.Sent();
  ASSERT_EQ(1u, sent.size());
  ExpectRate(90000000, sent[0]);
}

TEST_F(RembTest, NothingWithoutAReceiveModule) {
  // A REMB sender alone is not enough. The full second that follows rules out the interval as the
  // reason for the silence.
  remb_.AddRembSender(a_.rtp.get());
  clock_.AdvanceTimeMilliseconds(1000);
  remb_.OnReceiveBitrateChanged(ssrcs_, 500000);
  EXPECT_TRUE(a_.Sent().empty());
}

TEST_F(RembTest, NothingWithoutSsrcs) {
  remb_.AddReceiveChannel(a_.rtp.get());
  clock_.AdvanceTimeMilliseconds(1000);
  remb_.OnReceiveBitrateChanged({}, 500000);
  EXPECT_TRUE(a_.Sent().empty());
}

TEST_F(RembTest, SenderListTakesPrecedence) {
  remb_.AddReceiveChannel(a_.rtp.get());
  remb_.AddRembSender(b_.rtp.get());
  clock_.AdvanceTimeMilliseconds(200);
  remb_.OnReceiveBitrateChanged(ssrcs_, 700000);
  EXPECT_TRUE(a_.Sent().empty());
  EXPECT_EQ(1u, b_.Sent().size());
  // Without a sender in the list the reports fall back to the receive module.
  remb_.RemoveRembSender(b_.rtp.get());
  // The interval runs on across the change of module, so another 200 ms must pass.
  clock_.AdvanceTimeMilliseconds(200);
  remb_.OnReceiveBitrateChanged(ssrcs_, 700000);
  EXPECT_EQ(1u, a_.Sent().size());
  remb_.RemoveReceiveChannel(a_.rtp.get());
  EXPECT_FALSE(remb_.InUse());
}

TEST_F(RembTest, ModulesListedOnce) {
  remb_.AddReceiveChannel(a_.rtp.get());
  remb_.AddReceiveChannel(a_.rtp.get());
  // One removal undoes both additions: the list does not count how often a module was added.
  remb_.RemoveReceiveChannel(a_.rtp.get());
  EXPECT_FALSE(remb_.InUse());
}

// Removal on one thread while the estimator's thread reports: once Remove
// returns the module may go.
TEST(RembThreadTest, RemoveWhileReportingThenDeleteTheModule) {
  Clock* clock = Clock::GetRealTimeClock();
  VieRemb remb(clock);
  for (int round = 0; round < 20; ++round) {
    // Each round gets its own module, so each one also ends with a deletion under a running
    // reporter.
    auto m = std::make_unique<Module>(clock, 0x10 + round);
    remb.AddReceiveChannel(m->rtp.get());
    std::atomic<bool> go{true};
    std::thread estimator([&] {
      unsigned int rate = 1000000;
      while (go) remb.OnReceiveBitrateChanged({1}, rate -= 50000);  // falls: sent at once
    });
    // May fall before, between or during reports. It must not return while a report is still using
    // the module.
    remb.RemoveReceiveChannel(m->rtp.get());
    // Deleted while the estimator still runs: a report that reached the module after its removal
    // would touch freed memory. Clearing go first would hide that.
    m.reset();
    go = false;
    // Joined inside the round, because the thread uses go by reference and destroying a joinable
    // std::thread ends the program.
    estimator.join();
  }
}

// The REMB our RTCP sender puts on the wire, read by tshark from a pcap.
bool RunCommand(const std::string& command, std::string* output) {
  // popen captures standard output only; a caller that wants the error text has to redirect it in
  // the command.
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[512];
  // Cleared so that a string used for two commands holds only the second one's output.
  output->clear();
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) *output += buffer;
  // Zero means that the command ended normally with exit code 0, so a missing tool fails here too.
  return pclose(pipe) == 0;
}

TEST_F(RembTest, TsharkReadsOurRembBitrateAndSsrcs) {
  remb_.AddReceiveChannel(a_.rtp.get());
  clock_.AdvanceTimeMilliseconds(200);
  remb_.OnReceiveBitrateChanged({0x1111, 0x2222}, 640000);
  a_.rtp->SendRTCP(kRtcpReport);
  std::vector<uint8_t> compound;
  {
    // The lock covers only the copy; the tools below work on compound.
    std::lock_guard<std::mutex> l(a_.transport.mutex);
    ASSERT_EQ(1u, a_.transport.packets.size());
    compound = a_.transport.packets[0];
  }
  kolvane::test::TempDir dir("remb_tshark");
  std::ostringstream hex;
  for (size_t i = 0; i < compound.size(); ++i) {
    char cell[32];
    // text2pcap reads a hex dump: an offset in hex at the start of each line, then the bytes. With
    // 16 bytes to a line the second offset is 000010, and only later lines need a newline in
    // front.
    if (i % 16 == 0) {
      std::snprintf(cell, sizeof(cell), "%s%06zx", i ? "\n" : "", i);
      hex << cell;
    }
    std::snprintf(cell, sizeof(cell), " %02x", compound[i]);
    hex << cell;
  }
  hex << "\n";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // text2pcap opens it.
  std::ofstream(dir.path() + "/remb.txt") << hex.str();
  std::string output;
  ASSERT_TRUE(RunCommand("text2pcap -q -u 40001,5007 '" + dir.path() + "/remb.txt' '" + dir.path() +
                      "/remb.pcap' 2>&1",
                  &output))
      << output;
  // The capture holds made-up UDP headers with port 5007, which tshark is told to decode as RTCP.
  // All ssrcs come back in one field, joined by commas.
  ASSERT_TRUE(RunCommand("tshark -r '" + dir.path() + "/remb.pcap' -d udp.port==5007,rtcp -T fields "
                  "-e rtcp.psfb.remb.fci.br_mantissa -e rtcp.psfb.remb.fci.br_exp -e rtcp.psfb.remb.fci.ssrc "
                  "-E separator='|' -E occurrence=a -E aggregator=, 2>/dev/null",
                  &output));
  // 640000 bps is 160000 << 2: exact in the mantissa.
  EXPECT_NE(std::string::npos, output.find("160000|2|0x00001111,0x00002222")) << output;
}

class WrappingEstimatorTest : public ::testing::Test {
 protected:
  void Packet(bool with_abs_send_time, uint32_t abs_send_time = 0x1234) {
    RTPHeader h;
    h.ssrc = 0x55;
    h.sequenceNumber = seq_++;
    // seq_ has already moved on: the first packet has sequence number 1 and timestamp 2 x 3000.
    // The send time below uses the advanced value too.
    h.timestamp = seq_ * 3000;
    h.extension.hasAbsoluteSendTime = with_abs_send_time;
    if (with_abs_send_time) h.extension.absoluteSendTime = abs_send_time + seq_;
    estimator_.IncomingPacket(Clock::GetRealTimeClock()->TimeInMilliseconds(), 1000, h);
  }
  test::TraceLines traces_;
  VieRemb remb_;
  // Declared after remb_, which it reports to, so it is destroyed first.
  WrappingBitrateEstimator estimator_{1, &remb_, Clock::GetRealTimeClock()};
  uint16_t seq_ = 1;
};

TEST_F(WrappingEstimatorTest, ThirtyPacketsWithoutAbsoluteSendTimeSwitchBack) {
  EXPECT_FALSE(estimator_.using_absolute_send_time());
  Packet(true);
  EXPECT_TRUE(estimator_.using_absolute_send_time());
  EXPECT_TRUE(traces_.Saw("WrappingBitrateEstimator: Switching to absolute send time RBE."));
  // One packet with the extension switches at once, but going back takes 30 without it; 29 are one
  // short.
  for (int i = 0; i < 29; ++i) Packet(false);
  EXPECT_TRUE(estimator_.using_absolute_send_time());
  Packet(false);
  EXPECT_FALSE(estimator_.using_absolute_send_time());
  EXPECT_TRUE(
      traces_.Saw("WrappingBitrateEstimator: Switching to transmission time offset RBE."));
}

// The extension's presence decides, not its value: a send time of 0 (once
// every 64 s) is a packet with the extension, and a packet without it whose
// value field was left at a stale non-zero number is one without.
TEST_F(WrappingEstimatorTest, PresenceOfTheExtensionDecidesNotItsValue) {
  Packet(true, 0u - 2u);  // the send time is 0 with this packet's sequence number
  EXPECT_TRUE(estimator_.using_absolute_send_time());
  RTPHeader stale;
  stale.ssrc = 0x55;
  // hasAbsoluteSendTime is left as the header's constructor sets it, and only the value is filled
  // in.
  stale.extension.absoluteSendTime = 0x777;
  for (int i = 0; i < 30; ++i) {
    stale.sequenceNumber = seq_++;
    estimator_.IncomingPacket(Clock::GetRealTimeClock()->TimeInMilliseconds(), 1000, stale);
  }
  EXPECT_FALSE(estimator_.using_absolute_send_time());
}

TEST_F(WrappingEstimatorTest, APacketWithTheExtensionRestartsTheCount) {
  Packet(true);
  for (int i = 0; i < 29; ++i) Packet(false);
  Packet(true);
  // 58 packets without the extension in all, but never 30 in a row.
  for (int i = 0; i < 29; ++i) Packet(false);
  EXPECT_TRUE(estimator_.using_absolute_send_time());
}

TEST_F(WrappingEstimatorTest, RateControlBackToAimd) {
  estimator_.SetRateControlType(kMimdControl);
  EXPECT_EQ(kMimdControl, estimator_.rate_control_type());
  ChannelGroup group(1, nullptr, nullptr);
  static_cast<WrappingBitrateEstimator*>(group.GetRemoteBitrateEstimator())
      ->SetRateControlType(kMimdControl);
  Config config;
  // A default Config is enough to replace the type set just before.
  group.SetBandwidthEstimationConfig(config);
  EXPECT_EQ(kAimdControl, static_cast<WrappingBitrateEstimator*>(
                              group.GetRemoteBitrateEstimator())->rate_control_type());
}

TEST(ChannelGroupTest, ChannelsAndOwnedParts) {
  ProcessThread* thread = ProcessThread::CreateProcessThread("ProcessThread");
  ASSERT_EQ(0, thread->Start());
  {
    // The inner block destroys the group, whose modules are registered with the thread, before the
    // thread is stopped and destroyed.
    ChannelGroup group(1, thread, nullptr);
    EXPECT_TRUE(group.Empty());
    group.AddChannel(3);
    group.AddChannel(4);
    EXPECT_TRUE(group.HasChannel(3));
    group.RemoveChannel(3, 0x77);
    EXPECT_FALSE(group.HasChannel(3));
    // Channel 4 is still in the group.
    EXPECT_FALSE(group.Empty());
    EXPECT_NE(nullptr, group.GetBitrateController());
    EXPECT_NE(nullptr, group.GetRemoteBitrateEstimator());
    EXPECT_EQ(nullptr, group.GetCallStats());
    EXPECT_EQ(nullptr, group.GetEncoderStateFeedback());
    EXPECT_FALSE(group.SetChannelRembStatus(4, true, true, nullptr));
    // Registered once each: a second registration is refused.
    EXPECT_EQ(-1, thread->RegisterModule(group.GetBitrateController()));
  }
  thread->Stop();
  ProcessThread::DestroyProcessThread(thread);
}

}  // namespace
}  // namespace TavixRTC
