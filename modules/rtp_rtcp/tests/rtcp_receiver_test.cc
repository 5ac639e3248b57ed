// The RTCP receiver fed with compounds: round-trip times from report blocks,
// NACK expansion, FIR spacing, bitrate requests and their time-out, the limit
// on remote SSRCs, RPSI picture ids, and the callbacks; plus our sender's SR
// and RR through it.
#include <cstring>
#include <list>
#include <memory>
#include <set>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtcp_sender.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using Bytes = std::vector<uint8_t>;
// The receiver under test owns kMain and hears from kRemote. Report blocks and feedback count here
// when they name kMain, which is why some tests use 0x9999 or 0x4444 to show that other targets
// are passed over.
constexpr uint32_t kMain = 0x1000;
constexpr uint32_t kRemote = 0x2000;

// Stands in for the receiver's owner and records what the receiver asks of it. Tests set send_time
// to choose a round-trip time without sending a report first.
class FakeModule : public RtcpReceiverModule {
 public:
  // The requested stamp is ignored, so the fixed 0x12345678 that Rr() writes as its last-SR field
  // finds a send time.
  uint32_t SendTimeOfSendReport(uint32_t) override { return send_time; }
  void OnRequestSendReport() override { ++sr_requests; }
  // Each call replaces the list, so a test that wants to prove no call came has to clear it first.
  void OnReceivedNACK(const std::vector<uint16_t>& n) override { nacks = n; }
  int32_t SetTMMBN(const TMMBRSet* set) override {
    // A null set counts as 0 entries, which stays distinct from the initial -1 that means the call
    // never came.
    tmmbn_entries = set ? static_cast<int>(set->lengthOfSet()) : 0;
    return 0;
  }
  uint32_t send_time = 0;
  int sr_requests = 0;
  std::vector<uint16_t> nacks;
  int tmmbn_entries = -1;
};

// Collects what TriggerCallbacksFromRTCPPacket hands out. Lists and counters grow over a whole
// test, so the expectations are running totals, while last_rtt keeps the newest value alone.
class Observers : public RtcpIntraFrameObserver, public RtcpBandwidthObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t) override { ++intra; }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t id) override { rpsi.push_back(id); }
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}
  void OnReceivedEstimatedBitrate(uint32_t bitrate) override { estimates.push_back(bitrate); }
  void OnReceivedRtcpReceiverReport(const ReportBlockList& blocks, uint16_t rtt, int64_t) override {
    reports += static_cast<int>(blocks.size());
    last_rtt = rtt;
  }
  int intra = 0;
  std::vector<uint64_t> rpsi;
  std::vector<uint32_t> estimates;
  int reports = 0;
  uint16_t last_rtt = 0;
};

void Put32(Bytes* b, uint32_t v) {
  uint8_t x[4];
  PutBe32(x, v);
  b->insert(b->end(), x, x + 4);
}
// Builds one RTCP packet. The length field counts 32-bit words less one, and as the header is
// itself one word, that is the body size over 4: a 28-byte body gives 7. The body must be a
// multiple of 4 bytes, or the division drops the rest. `ic` fills the low five bits, so it must
// stay under 32; 32 would set the padding bit.
Bytes Pkt(uint8_t pt, uint8_t ic, const Bytes& body) {
  Bytes p(4 + body.size());
  p[0] = static_cast<uint8_t>(0x80 | ic);
  p[1] = pt;
  PutBe16(&p[2], static_cast<uint32_t>(body.size() / 4));
  // With an empty body the vector holds just the four header bytes, and &p[4] would index past its
  // end.
  if (!body.empty()) std::memcpy(&p[4], body.data(), body.size());
  return p;
}
// |loss|: the fraction lost (8 bits) and the cumulative loss (24 bits).
Bytes Rr(uint32_t from, uint32_t about, uint32_t ext_seq, uint32_t dlsr,
         uint32_t loss = 0x01000002) {
  // The sender's SSRC, then one report block: source, loss word, highest sequence number, jitter
  // 30, last-SR stamp and DLSR. That is seven words, 28 bytes. The stamp is not 0, since RFC 3550
  // reserves 0 for "no SR received yet".
  Bytes b;
  Put32(&b, from);
  Put32(&b, about);
  Put32(&b, loss);
  Put32(&b, ext_seq);
  Put32(&b, 30);
  Put32(&b, 0x12345678);
  Put32(&b, dlsr);
  return Pkt(201, 1, b);
}
// A feedback packet from kRemote. FIR and TMMBR name their target inside `fci`, so the tests pass
// 0 as `media` for them. `fci` must keep to whole 32-bit words, as Pkt() requires.
Bytes Fb(uint8_t pt, uint8_t fmt, uint32_t media, const Bytes& fci) {
  Bytes b;
  Put32(&b, kRemote);
  Put32(&b, media);
  b.insert(b.end(), fci.begin(), fci.end());
  return Pkt(pt, fmt, b);
}
// The receiver holds pointers to the clock, the module and the observers, so these are declared
// before it and outlive it on destruction.
class RtcpReceiverTest : public ::testing::Test {
 protected:
  // The clock takes microseconds: 1000000 * 1000 starts it at 1000 s, which leaves room to place a
  // send time some seconds in the past.
  RtcpReceiverTest() : clock_(int64_t{1000000} * 1000), receiver_(1, &clock_, &module_) {
    receiver_.SetSsrcs(kMain, {kMain});
    receiver_.SetRemoteSSRC(kRemote);
    receiver_.RegisterRtcpObservers(&observers_, &observers_, nullptr);
  }
  // Parses a packet, lets the receiver fill `info`, then lets it call back from the same `info`;
  // the two receiver calls belong together in this order. The parser gets true because many tests
  // feed a lone feedback packet with no SR or RR in front. The returned flags tell which packet
  // types were seen.
  uint32_t Feed(const Bytes& d) {
    RTCPUtility::RTCPParserV2 parser(d.data(), d.size(), true);
    RTCPHelp::RTCPPacketInformation info;
    receiver_.IncomingRTCPPacket(info, &parser);
    receiver_.TriggerCallbacksFromRTCPPacket(info);
    return info.rtcpPacketTypeFlags;
  }
  // Cut to 32 bits, the width of the module's answer. Unsigned subtraction wraps, so "now minus
  // 1600" holds even when the cut value is small.
  uint32_t NowNtpMs32() { return static_cast<uint32_t>(clock_.CurrentNtpInMilliseconds()); }
  SimulatedClock clock_;
  FakeModule module_;
  Observers observers_;
  RTCPReceiver receiver_;
};

TEST_F(RtcpReceiverTest, RoundTripTimes) {
  // DLSR 1.5 s, the SR sent 1600 ms ago: 100 ms.
  module_.send_time = NowNtpMs32() - 1600;
  // DLSR counts 1/65536 s: 0x00018000 is 98304, and 98304 / 65536 = 1.5 s. The clock stands still
  // in this test, so each round trip is the chosen age of the SR less 1500 ms.
  Feed(Rr(kRemote, kMain, 100, 0x00018000));
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(0, receiver_.RTT(kRemote, &rtt, &avg, &min, &max));
  EXPECT_EQ(100, rtt);
  EXPECT_EQ(100, observers_.last_rtt);
  module_.send_time = NowNtpMs32() - 1700;
  Feed(Rr(kRemote, kMain, 101, 0x00018000));
  ASSERT_EQ(0, receiver_.RTT(kRemote, &rtt, &avg, &min, &max));
  // The second sample is 1700 - 1500 = 200 ms, and (100 + 200) / 2 = 150.
  EXPECT_EQ(150, avg);
  module_.send_time = NowNtpMs32() - 1560;
  Feed(Rr(kRemote, kMain, 102, 0x00018000));
  ASSERT_EQ(0, receiver_.RTT(kRemote, &rtt, &avg, &min, &max));
  EXPECT_EQ(60, rtt);
  // The third sample is 1560 - 1500 = 60 ms, so the average is (100 + 200 + 60) / 3 = 120, with 60
  // and 200 as the extremes.
  EXPECT_EQ(120, avg);
  EXPECT_EQ(60, min);
  EXPECT_EQ(200, max);
  // Arriving before send time plus delay: the floor of 1, not a wrapped value.
  module_.send_time = NowNtpMs32() - 1000;
  Feed(Rr(kRemote, kMain, 103, 0x00018000));
  // The outputs a caller does not need may be null.
  ASSERT_EQ(0, receiver_.RTT(kRemote, &rtt, nullptr, nullptr, nullptr));
  EXPECT_EQ(1, rtt);
  // Blocks about sources that are not ours are ignored.
  Feed(Rr(kRemote, 0x9999, 5, 0));
  std::vector<RTCPReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  // One block with number 103: the report about 0x9999 neither added an entry nor overwrote the
  // existing one with its 5.
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ(103u, blocks[0].extendedHighSeqNum);
  // A round-trip time set from outside is refused once report blocks can supply a measured one.
  EXPECT_EQ(-1, receiver_.SetRTT(5)) << "report blocks exist";
}

// The cumulative loss is a signed 24-bit count: a peer that received
// duplicates reports less than nothing, which is no loss, not 16 million.
TEST_F(RtcpReceiverTest, NegativeCumulativeLossReadsAsNone) {
  // The low 24 bits are read as two's complement: 0xFFFFFF is -1 and 0x800000 is -8388608, and
  // both must read as 0. 0x7FFFFF is the largest positive count and passes unchanged.
  struct {
    uint32_t loss_word;
    uint32_t cumulative;
  } cases[] = {{0x01FFFFFF, 0}, {0x01800000, 0}, {0x017FFFFF, 0x7FFFFF}, {0x00000005, 5}};
  uint32_t seq = 10;
  for (const auto& c : cases) {
    // The same source reports about the same stream each time, so a new block replaces the one
    // before and the list stays at one entry.
    Feed(Rr(kRemote, kMain, ++seq, 0, c.loss_word));
    std::vector<RTCPReportBlock> blocks;
    receiver_.StatisticsReceived(&blocks);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(c.cumulative, blocks[0].cumulativeLost) << std::hex << c.loss_word;
    // The top byte is a separate field and must survive even where the count beside it is raised
    // to 0.
    EXPECT_EQ(c.loss_word >> 24, blocks[0].fractionLost);
  }
}

TEST_F(RtcpReceiverTest, NackFirAndIntraRequests) {
  // Packet id 0xFFFF with mask 0x0001: bit 0 stands for the id plus one, which wraps to 0.
  Feed(Fb(205, 1, kMain, {0xff, 0xff, 0x00, 0x01}));
  EXPECT_EQ((std::vector<uint16_t>{65535, 0}), module_.nacks);
  module_.nacks.clear();
  Feed(Fb(205, 1, 0x4444, {0x00, 0x10, 0x00, 0x00}));
  EXPECT_TRUE(module_.nacks.empty()) << "not about our stream";

  Feed(Rr(kRemote, kMain, 1, 0));  // the sender is known from now on
  // The FIR item holds the target SSRC, a command number and three reserved bytes. The number
  // tells a new request from a repeat.
  auto fir = [&](uint8_t seq) {
    Bytes fci;
    Put32(&fci, kMain);
    fci.insert(fci.end(), {seq, 0, 0, 0});
    return Fb(206, 4, 0, fci);
  };
  Feed(fir(1));
  // A repeat of number 1 at the same instant must not ask for a second key frame.
  Feed(fir(1));
  EXPECT_EQ(1, observers_.intra);
  clock_.AdvanceTimeMilliseconds(10);
  Feed(fir(2));
  EXPECT_EQ(1, observers_.intra) << "10 ms after the last";
  clock_.AdvanceTimeMilliseconds(8);
  // FIR 3 comes 8 ms after the refused FIR 2 but 18 ms after the accepted FIR 1. It gets through,
  // so the spacing is measured from the last accepted request and a refused one does not restart
  // it.
  Feed(fir(3));
  EXPECT_EQ(2, observers_.intra) << "18 ms after the last";
  // No time has passed since FIR 3, so the FIR spacing does not hold back a PLI.
  Feed(Fb(206, 1, kMain, {}));
  EXPECT_EQ(3, observers_.intra) << "PLI";
  // Transport feedback format 5 asks for a sender report. It carries no items and goes to the
  // module, not to the observers.
  Feed(Fb(205, 5, 0, {}));
  EXPECT_EQ(1, module_.sr_requests);
}

TEST_F(RtcpReceiverTest, RpsiPictureIds) {
  // Base 128: 0x81 0x00 = 128; ten groups do not fit 64 bits and give 0.
  Feed(Fb(206, 3, kMain, {0, 100, 0x81, 0x00}));
  Bytes ten = {0, 100};
  for (int i = 0; i < 9; ++i) ten.push_back(0xff);
  ten.push_back(0x7f);
  Feed(Fb(206, 3, kMain, ten));
  // The oversized id, 70 bits of ones, is still delivered, but as 0 and not as a truncated number.
  EXPECT_EQ((std::vector<uint64_t>{128, 0}), observers_.rpsi);
}

TEST_F(RtcpReceiverTest, BitrateRequestsTimeOut) {
  // Makes the peer known before its bitrate request arrives.
  Feed(Rr(kRemote, kMain, 1, 0));
  Bytes fci;
  Put32(&fci, kMain);
  // Exponent 3 in the top 6 bits, mantissa 62500 in the next 17, overhead 40 in the low 9: 62500
  // << 3 = 500000 bps.
  Put32(&fci, (3u << 26) | (62500u << 9) | 40);  // 500 kbps
  EXPECT_TRUE(Feed(Fb(205, 3, 0, fci)) & kRtcpTmmbr);
  // With size 0 and no set the call just counts the requests held.
  EXPECT_EQ(1, receiver_.TMMBRReceived(0, 0, nullptr));
  ASSERT_FALSE(observers_.estimates.empty());
  EXPECT_EQ(500000u, observers_.estimates.back());
  // The request also reaches the module as a bounding set of one entry.
  EXPECT_EQ(1, module_.tmmbn_entries);
  clock_.AdvanceTimeMilliseconds(25000);
  TMMBRSet set;
  set.VerifyAndAllocateSet(4);
  // The limit is inclusive: an age of exactly 25000 ms still counts, and one more millisecond
  // removes the entry.
  EXPECT_EQ(1, receiver_.TMMBRReceived(4, 0, &set)) << "25000 ms: still fresh";
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(0, receiver_.TMMBRReceived(4, 0, &set)) << "25001 ms: stale";
}

TEST_F(RtcpReceiverTest, RemoteSsrcsAreLimited) {
  // 70 different senders report about kMain; 64 find room and the other 6 are counted as dropped.
  for (uint32_t i = 0; i < 70; ++i) Feed(Rr(0x70000 + i, kMain, 1, 0));
  EXPECT_EQ(6u, receiver_.DroppedRemoteSsrcs());
  std::vector<RTCPReportBlock> blocks;
  receiver_.StatisticsReceived(&blocks);
  EXPECT_EQ(64u, blocks.size());
  // A BYE frees the room again after the timers pass.
  Bytes bye;
  Put32(&bye, 0x70000);
  // The BYE names 0x70000, the first sender, which is among the 64 that were kept.
  Feed(Pkt(203, 1, bye));
  clock_.AdvanceTimeMilliseconds(25001);
  EXPECT_TRUE(receiver_.UpdateRTCPReceiveInformationTimers());
  receiver_.UpdateRTCPReceiveInformationTimers();
  Feed(Rr(0x80000, kMain, 1, 0));
  // The count stays at 6, so the newcomer 0x80000 found a place; without a freed one it would be
  // 7.
  EXPECT_EQ(6u, receiver_.DroppedRemoteSsrcs());
}

// Our sender's SR and RR through the receiver: sender info, CNAME and the RTT
// measured through the sender's own history.
TEST_F(RtcpReceiverTest, OurSenderToOurReceiver) {
  // Replaces the fixed send time with a lookup in the real sender's history, so the round trip
  // depends on the stamp that B echoes. The pointer is not owned, so the sender must outlive this
  // module.
  class SenderModule : public FakeModule {
   public:
    explicit SenderModule(RTCPSender* s) : sender(s) {}
    uint32_t SendTimeOfSendReport(uint32_t r) override { return sender->SendTimeOfSendReport(r); }
    RTCPSender* sender;
  };
  // A sends an SR that B receives at once; B reports 40 ms later (a DLSR of
  // 40 ms) and the RR takes 15 ms back: A measures 15 ms.
  std::unique_ptr<ReceiveStatistics> stats_b(ReceiveStatistics::Create(&clock_));
  RTCPSender a(1, false, &clock_, nullptr);
  a.SetSSRC(kMain);
  a.SetRTCPStatus(kRtcpCompound);
  // Sending status makes A's report an SR; B never sets it and so reports with an RR.
  a.SetSendingStatus(RTCPSender::FeedbackState(), true);
  a.SetCNAME("a@kolvane");
  RTCPSender b(2, false, &clock_, stats_b.get());
  b.SetSSRC(kRemote);
  b.SetRTCPStatus(kRtcpCompound);
  b.SetCNAME("b@kolvane");
  SenderModule module_a(&a);
  RTCPReceiver at_a(3, &clock_, &module_a);
  at_a.SetSsrcs(kMain, {kMain});
  at_a.SetRemoteSSRC(kRemote);
  RTCPReceiver at_b(4, &clock_, nullptr);
  at_b.SetSsrcs(kRemote, {kRemote});
  at_b.SetRemoteSSRC(kMain);

  RTPHeader h;
  h.ssrc = kMain;
  h.headerLength = 12;
  h.payload_type_frequency = 90000;
  // B must have received something from kMain, or its RR would hold no block about A and there
  // would be nothing to measure.
  for (uint16_t s = 0; s < 5; ++s) {
    h.sequenceNumber = s;
    stats_b->IncomingPacket(h, 100, false);
  }
  uint8_t buffer[1500];
  RTCPSender::FeedbackState fa;
  fa.packets_sent = 5;
  fa.media_bytes_sent = 500;
  // Flags of 0 still produce the report. The result is the number of bytes written, and a negative
  // one means failure.
  int n = a.PrepareRTCP(fa, 0, 0, nullptr, false, 0, buffer, sizeof(buffer));
  ASSERT_GT(n, 0);
  {
    // False here, unlike in Feed(): a full compound has to begin with its SR or RR.
    RTCPUtility::RTCPParserV2 parser(buffer, static_cast<size_t>(n), false);
    RTCPHelp::RTCPPacketInformation info;
    at_b.IncomingRTCPPacket(info, &parser);
    EXPECT_TRUE(info.rtcpPacketTypeFlags & kRtcpSr);
  }
  RTCPSenderInfo sender_info;
  ASSERT_EQ(0, at_b.SenderInfoReceived(&sender_info));
  EXPECT_EQ(5u, sender_info.sendPacketCount);
  EXPECT_EQ(500u, sender_info.sendOctetCount);
  char cname[256];
  ASSERT_EQ(0, at_b.CNAME(kMain, cname));
  EXPECT_STREQ("a@kolvane", cname);

  uint32_t arrival_secs = 0, arrival_frac = 0, sr_secs = 0, sr_frac = 0;
  at_b.NTP(&sr_secs, &sr_frac, &arrival_secs, &arrival_frac, nullptr);
  // These 40 ms pass between the SR's arrival at B and B's report, so they go into the DLSR and
  // must not count as travel time.
  clock_.AdvanceTimeMilliseconds(40);
  RTCPSender::FeedbackState fb;
  fb.last_rr_ntp_secs = arrival_secs;
  fb.last_rr_ntp_frac = arrival_frac;
  // The middle 32 bits of the 64-bit NTP time: the low half of the seconds and the high half of
  // the fraction. A's history is searched by this stamp, so any other cut would find no send time.
  fb.remote_sr = (sr_secs << 16) | (sr_frac >> 16);
  n = b.PrepareRTCP(fb, 0, 0, nullptr, false, 0, buffer, sizeof(buffer));
  ASSERT_GT(n, 0);
  clock_.AdvanceTimeMilliseconds(15);
  RTCPUtility::RTCPParserV2 parser(buffer, static_cast<size_t>(n), false);
  RTCPHelp::RTCPPacketInformation info;
  at_a.IncomingRTCPPacket(info, &parser);
  uint16_t rtt = 0;
  // A takes 55 ms since its SR less the 40 ms B reports. The DLSR is in steps of 1/65536 s, so 40
  // ms becomes about 2621 units, hence the tolerance of 1 ms.
  ASSERT_EQ(0, at_a.RTT(kRemote, &rtt, nullptr, nullptr, nullptr));
  EXPECT_NEAR(15, rtt, 1) << "55 ms from the SR to the RR's arrival, 40 of them at B";
}

}  // namespace
}  // namespace TavixRTC
