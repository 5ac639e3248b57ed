// The RTCP sender on a simulated clock: the report schedule and intervals,
// the sent-report history, configuration limits, NACK folding, compounds read
// back by our parser and by tshark, and SendRTCP switched on through a real
// transport.
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using namespace RTCPUtility;
using rtp_test::Bytes;

constexpr uint32_t kSsrc = 0x11111111;
constexpr uint32_t kRemote = 0x22222222;

// The sender works on raw pointers to the clock and the statistics, so it is declared last and
// destroyed first. The clock starts at 10000 us, that is 10 ms.
class RtcpSenderTest : public ::testing::Test {
 protected:
  RtcpSenderTest()
      : clock_(10000), stats_(ReceiveStatistics::Create(&clock_)),
        sender_(new RTCPSender(1, false, &clock_, stats_.get())) {
    sender_->SetSSRC(kSsrc);
    sender_->SetRemoteSSRC(kRemote);
  }
  // Builds a compound from the current feedback_, which tests change between calls. A negative
  // result fails the test and yields an empty packet, so a caller that indexes the bytes should
  // check the size first.
  Bytes Prepare(uint32_t flags, const std::vector<uint16_t>& nacks = {}, uint64_t picture = 0) {
    uint8_t buffer[1500];
    const int n = sender_->PrepareRTCP(feedback_, flags, static_cast<int32_t>(nacks.size()),
                                       nacks.empty() ? nullptr : nacks.data(), false, picture,
                                       buffer, sizeof(buffer));
    EXPECT_GE(n, 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
  }
  void ReceiveRtp(uint32_t ssrc, uint16_t seq) {
    RTPHeader h;
    h.ssrc = ssrc;
    h.sequenceNumber = seq;
    // 3000 ticks per number are 33 ms of a 90 kHz clock, so timestamps and sequence numbers
    // advance together.
    h.timestamp = seq * 3000u;
    h.headerLength = 12;
    h.payload_type_frequency = 90000;
    stats_->IncomingPacket(h, 200, false);
  }
  SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> stats_;
  std::unique_ptr<RTCPSender> sender_;
  RTCPSender::FeedbackState feedback_;
};

TEST_F(RtcpSenderTest, ReportSchedule) {
  EXPECT_FALSE(sender_->TimeToSendRTCPReport(false)) << "off";
  // Switching RTCP on sets the first report 500 ms ahead, which the steps of 400, 99 and 1 ms
  // below approach from under.
  ASSERT_EQ(0, sender_->SetRTCPStatus(kRtcpCompound));
  clock_.AdvanceTimeMilliseconds(400);
  EXPECT_FALSE(sender_->TimeToSendRTCPReport(false));
  // At 400 ms the extra 100 ms for a coming key frame just reaches the due time, while the same
  // instant without it is still too early.
  EXPECT_TRUE(sender_->TimeToSendRTCPReport(true)) << "a key frame next: 100 ms early";
  clock_.AdvanceTimeMilliseconds(99);
  // 499 ms in: one short of the due time.
  EXPECT_FALSE(sender_->TimeToSendRTCPReport(false));
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_TRUE(sender_->TimeToSendRTCPReport(false));

  // The counter wrapped: next time just above 0xFFFF0000, the clock at 12 ms.
  SimulatedClock wrap((0xFFFF0001LL - 500) * 1000);  // microseconds
  RTCPSender late(3, false, &wrap, nullptr);
  late.SetRTCPStatus(kRtcpCompound);
  // The start value is chosen so that adding the 500 ms lands just above 0xFFFF0000.
  EXPECT_EQ(0xFFFF0001LL, late.NextTimeToSendRTCP());
  EXPECT_FALSE(late.TimeToSendRTCPReport(false));
  // Going back by the whole start time and forward by 12 leaves the clock at 12 ms, as a 32-bit
  // millisecond counter would read after wrapping. A plain comparison would then hold the report
  // back for about 49 days.
  wrap.AdvanceTimeMilliseconds(-(0xFFFF0001LL - 500) + 12);
  ASSERT_EQ(12, wrap.TimeInMilliseconds());
  EXPECT_TRUE(late.TimeToSendRTCPReport(false));
}

TEST_F(RtcpSenderTest, IntervalsByKindAndRate) {
  // Each range lies around a middle value: 250 to 749 around 500 ms for fast video, 500 to 1499
  // around 1000 ms for slow video, and 2500 to 7495 around 5000 ms for audio, whose case has a
  // bitrate of 0.
  struct Case {
    bool audio;
    uint32_t bitrate;
    int64_t low, high;
  } cases[] = {{false, 720000, 250, 749}, {false, 100000, 500, 1499}, {true, 0, 2500, 7495}};
  for (const auto& c : cases) {
    RTCPSender s(4, c.audio, &clock_, nullptr);
    s.SetRTCPStatus(kRtcpCompound);
    s.SetSendingStatus(feedback_, true);
    RTCPSender::FeedbackState f;
    f.send_bitrate = c.bitrate;
    f.frequency_hz = 90000;
    // Starts above any expected interval, so the first draw replaces it.
    int64_t lo = 1 << 30, hi = 0;
    for (int i = 0; i < 3000; ++i) {
      uint8_t buffer[1500];
      // Each compound built draws a new time for the next report. The clock does not move, so the
      // distance from now is the drawn interval itself.
      ASSERT_GT(s.PrepareRTCP(f, 0, 0, nullptr, false, 0, buffer, sizeof(buffer)), 0);
      const int64_t interval = s.NextTimeToSendRTCP() - clock_.TimeInMilliseconds();
      lo = std::min(lo, interval);
      hi = std::max(hi, interval);
    }
    EXPECT_GE(lo, c.low) << c.bitrate;
    EXPECT_LE(hi, c.high) << c.bitrate;
    // The draws must also fill the range and not just stay inside it: within a twentieth of each
    // end. For 250 to 749 that means a smallest value under 274 and a largest above 725, which
    // 3000 even draws practically cannot miss.
    EXPECT_LT(lo, c.low + (c.high - c.low) / 20);
    EXPECT_GT(hi, c.high - (c.high - c.low) / 20);
  }
}

TEST_F(RtcpSenderTest, SentReportHistory) {
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetSendingStatus(feedback_, true);
  std::vector<uint32_t> compact;
  // One report more than the history holds, sent a second apart so that each has its own stamp.
  for (int i = 0; i < 61; ++i) {
    const Bytes sr = Prepare(0);
    // An SR without blocks is 28 bytes: header 4, SSRC 4, sender info 20. Shorter data would make
    // the reads below run past the end.
    ASSERT_GE(sr.size(), 28u);
    ASSERT_EQ(200, sr[1]);
    // NTP seconds are at byte 8 and the fraction at byte 12. The middle 32 bits of the two are
    // what a peer echoes as its last-SR field and what the history is searched by.
    compact.push_back((GetBe32(&sr[8]) << 16) | (GetBe32(&sr[12]) >> 16));
    clock_.AdvanceTimeMilliseconds(1000);
  }
  uint32_t last_time = 0;
  EXPECT_EQ(compact.back(), sender_->LastSendReport(last_time));
  // With compact[60] the newest, compact[1] is the oldest of the 60 kept and compact[0] has just
  // been pushed out. An unknown stamp answers 0, so a caller has to read 0 as "not found".
  EXPECT_NE(0u, sender_->SendTimeOfSendReport(compact[1])) << "59 reports old";
  EXPECT_EQ(0u, sender_->SendTimeOfSendReport(compact[0])) << "60 reports old";
  // A peer that has received no SR reports a stamp of 0, and this must not match anything.
  EXPECT_EQ(0u, sender_->SendTimeOfSendReport(0));
}

TEST_F(RtcpSenderTest, ConfigurationLimits) {
  // 15 is also the most contributing sources an RTP header can list in its 4-bit count, the limit
  // SetCSRCs keeps below.
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(0, sender_->AddMixedCNAME(i, "mixed"));
  EXPECT_EQ(-1, sender_->AddMixedCNAME(15, "one too many"));
  EXPECT_EQ(0, sender_->RemoveMixedCNAME(3));
  // Removing a name that is no longer there is an error, not a silent success.
  EXPECT_EQ(-1, sender_->RemoveMixedCNAME(3));
  uint32_t csrcs[16] = {};
  EXPECT_EQ(-1, sender_->SetCSRCs(csrcs, 16));
  EXPECT_EQ(0, sender_->SetCSRCs(csrcs, 15));
  const uint8_t data[8] = {};
  // APP data must fill whole 32-bit words, so 6 bytes are refused and 8 are taken.
  EXPECT_EQ(-1, sender_->SetApplicationSpecificData(1, 2, data, 6));
  EXPECT_EQ(0, sender_->SetApplicationSpecificData(1, 2, data, 8));
  // The accepted delay runs from -1000 to 1000: one step above is refused and the lower end itself
  // is allowed.
  EXPECT_EQ(-1, sender_->SetCameraDelay(1001));
  EXPECT_EQ(0, sender_->SetCameraDelay(-1000));
  EXPECT_EQ(-1, sender_->SetCNAME(nullptr));
  RTCPReportBlock block;
  // The report count in the RTCP header has 5 bits, so 31 blocks are the most one report can hold.
  for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(0, sender_->AddExternalReportBlock(i, &block));
  EXPECT_EQ(-1, sender_->AddExternalReportBlock(99, &block));
  // The table is full here, but source 7 is already in it, so its block is overwritten and needs
  // no new place.
  EXPECT_EQ(0, sender_->AddExternalReportBlock(7, &block)) << "replacing is fine";
  EXPECT_EQ(-1, sender_->AddExternalReportBlock(7, nullptr));
}

TEST_F(RtcpSenderTest, NackFoldingAndText) {
  NACKStringBuilder text;
  // Numbers in a row fold into a range and a single one stands alone: 1, 2, 3 become 1-3, and 5
  // stays 5.
  for (uint16_t n : {1, 2, 3, 5, 7, 8}) text.PushNACK(n);
  EXPECT_EQ("1-3,5,7-8", text.GetResult());
  // A NACK item names one lost number and, in a 16-bit mask, the 16 after it; bit i stands for the
  // number plus i + 1. 116 is 100 + 16 and takes the top bit, 0x8000, while 117 is out of reach
  // and needs its own item. After 65535 the count wraps: 0 is bit 0 and 2 is bit 2, together
  // 0x0005.
  struct Case {
    std::vector<uint16_t> list;
    std::vector<std::pair<uint16_t, uint16_t>> items;
  } cases[] = {
      {{100, 117}, {{100, 0}, {117, 0}}},
      {{100, 116}, {{100, 0x8000}}},
      {{65535, 0, 2}, {{65535, 0x0005}}},
  };
  for (const auto& c : cases) {
    const Bytes d = Prepare(kRtcpNack, c.list);
    RTCPParserV2 parser(d.data(), d.size(), true);
    std::vector<std::pair<uint16_t, uint16_t>> items;
    // The parser stops once at each packet and once at each item inside it, so a NACK packet with
    // two items gives two item stops.
    for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
      if (t == kRtcpRtpfbNackItemCode) {
        items.push_back({parser.Packet().NACKItem.PacketID, parser.Packet().NACKItem.BitMask});
      }
    }
    EXPECT_EQ(c.items, items);
  }
  // Counts packets, not items: three were built, although the first held two items.
  EXPECT_EQ(3u, sender_->PacketCount(kRtcpNack));
}

// Every packet kind in one compound, read back by our parser.
TEST_F(RtcpSenderTest, CompoundReadBack) {
  for (uint16_t s = 0; s < 20; ++s) {
    // Number 7 never arrives: 20 expected, 19 received, highest 19. That gives the loss of 1
    // checked below.
    if (s != 7) ReceiveRtp(0xABC, s);
  }
  // A second source, so that the report has two blocks. The sender has no sending status here, so
  // the report is an RR.
  ReceiveRtp(0xDEF, 1);
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetCNAME("kolvane@test");
  const uint32_t remb_ssrcs[2] = {kRemote, 0x33};
  sender_->SetREMBStatus(true);
  // From here on REMB, APP, the VoIP metrics and TMMBN are only set up. None of them is among the
  // flags given to Prepare(), yet they must all appear in the compound.
  sender_->SetREMBData(1500000, 2, remb_ssrcs);
  const uint8_t app[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  sender_->SetApplicationSpecificData(5, 0x6b6f6c76, app, 8);
  RTCPVoIPMetric metric;
  metric.lossRate = 9;
  metric.JBabsMax = 0x1234;
  sender_->SetRTCPVoIPMetrics(&metric);
  TMMBRSet tmmbn;
  // Room for the entries has to be allocated before AddEntry.
  tmmbn.VerifyAndAllocateSet(1);
  tmmbn.AddEntry(700, 40, kSsrc);
  ASSERT_EQ(0, sender_->SetTMMBN(&tmmbn, 0));
  // RPSI carries the payload type, so one must be known; the end of this test shows what happens
  // otherwise.
  feedback_.send_payload_type = 100;
  const Bytes d = Prepare(kRtcpPli | kRtcpFir | kRtcpSli | kRtcpRpsi | kRtcpBye, {}, 300);
  RTCPParserV2 parser(d.data(), d.size(), false);
  std::vector<RTCPPacketTypes> kinds;
  for (RTCPPacketTypes t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) {
    kinds.push_back(t);
    const RTCPPacket& p = parser.Packet();
    switch (t) {
      case kRtcpRrCode:
        EXPECT_EQ(kSsrc, p.RR.SenderSSRC);
        EXPECT_EQ(2, p.RR.NumberOfReportBlocks);
        break;
      case kRtcpReportBlockItemCode:
        // Two blocks pass through here; the loss figures are checked for the source that has a
        // gap.
        if (p.ReportBlockItem.SSRC == 0xABC) {
          EXPECT_EQ(19u, p.ReportBlockItem.ExtendedHighestSequenceNumber);
          EXPECT_EQ(1u, p.ReportBlockItem.CumulativeNumOfPacketsLost);
          // The fraction is in 1/256 steps: one of 20 lost gives 12.
          EXPECT_EQ(255 / 20, p.ReportBlockItem.FractionLost);
        }
        break;
      case kRtcpSdesChunkCode:
        EXPECT_STREQ("kolvane@test", p.CName.CName);
        break;
      case kRtcpPsfbRembItemCode:
        // The bitrate travels as an 18-bit mantissa and an exponent. 1500000 needs a shift of 3 to
        // fit, so rounding down may cost less than 8 bps, and the value must never come out higher
        // than it was set.
        EXPECT_LE(p.REMBItem.BitRate, 1500000u);
        EXPECT_GT(p.REMBItem.BitRate, 1500000u - 8);
        EXPECT_EQ(2, p.REMBItem.NumberOfSSRCs);
        break;
      case kRtcpPsfbFirItemCode:
        EXPECT_EQ(kRemote, p.FIRItem.SSRC);
        EXPECT_EQ(1, p.FIRItem.CommandSequenceNumber);
        break;
      case kRtcpPsfbSliItemCode:
        // All 13 bits set. The picture id has 6 bits, so of 300 the low part, 44, remains.
        EXPECT_EQ(0x1fff, p.SLIItem.NumberOfMB);
        EXPECT_EQ(300 & 0x3f, p.SLIItem.PictureId);
        break;
      case kRtcpPsfbRpsiCode:
        // The parser stops twice with this code, as the expected list shows; the bit string is
        // checked at the stop where it has been filled in. 300 is 2 * 128 + 44, so the groups are
        // 0x82, with the continuation bit, and 0x2c.
        if (p.RPSI.NumberOfValidBits) {
          EXPECT_EQ(100, p.RPSI.PayloadType);
          EXPECT_EQ(16, p.RPSI.NumberOfValidBits);  // 300 = 0x82 0x2c
          EXPECT_EQ(0x82, p.RPSI.NativeBitString[0]);
          EXPECT_EQ(0x2c, p.RPSI.NativeBitString[1]);
        }
        break;
      case kRtcpRtpfbTmmbnItemCode:
        // TMMBN limits are in kbps here, while the REMB bitrate above is in bps.
        EXPECT_EQ(700u, p.TMMBNItem.MaxTotalMediaBitRate);
        EXPECT_EQ(40u, p.TMMBNItem.MeasuredOverhead);
        break;
      case kRtcpAppItemCode:
        EXPECT_EQ(8, p.APP.Size);
        break;
      case kRtcpXrVoipMetricCode:
        EXPECT_EQ(9, p.XRVOIPMetricItem.lossRate);
        EXPECT_EQ(0x1234, p.XRVOIPMetricItem.JBabsMax);
        break;
      default:
        break;
    }
  }
  // Fixes the order as well as the content: the report and SDES lead, as a compound requires, and
  // feedback follows. A packet kind added to the sender's default output will change this list.
  const std::vector<RTCPPacketTypes> expected = {
      kRtcpRrCode, kRtcpReportBlockItemCode, kRtcpReportBlockItemCode, kRtcpSdesCode,
      kRtcpSdesChunkCode, kRtcpPsfbPliCode, kRtcpPsfbFirCode, kRtcpPsfbFirItemCode,
      kRtcpPsfbSliCode, kRtcpPsfbSliItemCode, kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode,
      kRtcpPsfbAppCode, kRtcpPsfbRembCode, kRtcpPsfbRembItemCode, kRtcpByeCode, kRtcpAppCode,
      kRtcpAppItemCode, kRtcpRtpfbTmmbnCode, kRtcpRtpfbTmmbnItemCode, kRtcpXrVoipMetricCode};
  EXPECT_EQ(expected, kinds);
  // RPSI with an unknown payload type fails the compound.
  feedback_.send_payload_type = 0xFF;
  uint8_t buffer[1500];
  // The whole call returns -1; the other packets are not sent without the RPSI.
  EXPECT_EQ(-1, sender_->PrepareRTCP(feedback_, kRtcpRpsi, 0, nullptr, false, 1, buffer,
                                     sizeof(buffer)));
}

// An SR with one block, SDES, REMB and a NACK through tshark's RTCP dissector.
TEST_F(RtcpSenderTest, TsharkReadsOurCompound) {
  for (uint16_t s = 0; s < 10; ++s) ReceiveRtp(0xABC, s);
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetSendingStatus(feedback_, true);
  sender_->SetCNAME("tshark@kolvane");
  sender_->SetStartTimestamp(1000);
  // The last frame's RTP time is tied to the present moment. The clock does not move before the SR
  // is built, so its timestamp is 1000 + 90000 = 91000.
  sender_->SetLastRtpTime(90000, clock_.TimeInMilliseconds());
  const uint32_t remb_ssrcs[1] = {kRemote};
  sender_->SetREMBStatus(true);
  sender_->SetREMBData(640000, 1, remb_ssrcs);
  feedback_.packets_sent = 77;
  feedback_.media_bytes_sent = 7700;
  feedback_.frequency_hz = 90000;
  const Bytes d = Prepare(kRtcpNack, {500, 501, 503});
  const std::string dir = rtp_test::MakeTempDir("rtcp_tshark");
  std::ostringstream hex;
  for (size_t i = 0; i < d.size(); ++i) {
    // text2pcap reads a hex dump: an offset at the start of each line of 16 bytes, then the bytes.
    // The first line gets no newline in front.
    if (i % 16 == 0) {
      char offset[32];
      snprintf(offset, sizeof(offset), "%s%06zx", i ? "\n" : "", i);
      hex << offset;
    }
    char byte[4];
    snprintf(byte, sizeof(byte), " %02x", d[i]);
    hex << byte;
  }
  hex << "\n";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before text2pcap opens it.
  std::ofstream(dir + "/rtcp.txt") << hex.str();
  std::string output;
  // The dump holds bare RTCP, so text2pcap adds UDP headers with these ports. Port 5007 must match
  // the one that both tshark calls decode as RTCP.
  ASSERT_TRUE(rtp_test::RunCommand("text2pcap -q -u 40001,5007 '" + dir + "/rtcp.txt' '" + dir +
                                       "/rtcp.pcap' 2>&1",
                                   &output))
      << output;
  ASSERT_TRUE(rtp_test::RunCommand(
      "tshark -r '" + dir + "/rtcp.pcap' -d udp.port==5007,rtcp -T fields -e rtcp.senderssrc "
      "-e rtcp.timestamp.rtp -e rtcp.sender.packetcount -e rtcp.sender.octetcount "
      "-e rtcp.ssrc.identifier -e rtcp.ssrc.high_seq -e rtcp.sdes.text "
      "-e rtcp.psfb.remb.fci.br_mantissa -e rtcp.psfb.remb.fci.br_exp -e rtcp.rtpfb.nack_pid -e rtcp.rtpfb.nack_blp "
      "-E separator='|' -E occurrence=a -E aggregator=, 2>/dev/null",
      &output));
  std::string expert;
  ASSERT_TRUE(rtp_test::RunCommand("tshark -r '" + dir +
                                       "/rtcp.pcap' -d udp.port==5007,rtcp -q -z expert 2>&1",
                                   &expert));
  rtp_test::RemoveDir(dir);
  // Each search must find nothing: tshark's expert summary names a severity only when it has a
  // remark of that kind.
  EXPECT_EQ(std::string::npos, expert.find("Malformed")) << expert;
  EXPECT_EQ(std::string::npos, expert.find("Error")) << expert;
  EXPECT_EQ(std::string::npos, expert.find("Warn")) << expert;
  // The SSRC columns aggregate over packets; the rest as sent.
  EXPECT_NE(std::string::npos, output.find("|91000|77|7700|")) << output;
  EXPECT_NE(std::string::npos, output.find("tshark@kolvane")) << output;
  // 640000 bps = 160000 << 2; tshark lists the NACK's lost numbers (pid and mask).
  EXPECT_NE(std::string::npos,
            output.find("|0x00000abc,0x11111111|9|tshark@kolvane|160000|2|500,501,503|0x0005"))
      << output;
}

TEST_F(RtcpSenderTest, SendRtcpIsOffUntilEnabled) {
  rtp_test::CapturingTransport transport;
  sender_->RegisterSendTransport(&transport);
  sender_->SetRTCPStatus(kRtcpCompound);
  // A send while switched off reports success, so a caller cannot tell from the 0 that nothing
  // left.
  EXPECT_EQ(0, sender_->SendRTCP(feedback_, kRtcpPli));
  EXPECT_TRUE(transport.messages.empty()) << "off: nothing leaves";
  sender_->SetRtcpSendEnabled(true);
  EXPECT_EQ(0, sender_->SendRTCP(feedback_, kRtcpPli));
  // One message, not two: the compound asked for while off was not kept for later.
  ASSERT_EQ(1u, transport.messages.size());
  EXPECT_EQ(201, transport.messages[0][1]) << "RR first";
  transport.rtcp_result = 0;
  // The transport now answers 0, as if no byte had gone out, and SendRTCP turns that into -1.
  EXPECT_EQ(-1, sender_->SendRTCP(feedback_, kRtcpPli)) << "a refused send is a failure";
}

}  // namespace
}  // namespace TavixRTC
