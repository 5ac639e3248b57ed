// The RTP/RTCP module on a simulated clock: creation, the process schedule,
// transfer unit and transport overhead, NACK spacing and cutting, SSRC
// collisions, key-frame requests, refused RTCP datagrams, the switch that
// lets RTCP out, round-trip times between two modules exchanging real RTCP
// bytes, and real libvpx frames leaving through the module and rebuilt by the
// RTP receiver.
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/interface/rtp_header_parser.h"
#include "modules/rtp_rtcp/interface/rtp_payload_registry.h"
#include "modules/rtp_rtcp/interface/rtp_receiver.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/source/rtcp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "modules/rtp_rtcp/tests/vp8_stream.h"
#include "modules/video_coding/video_codec_interface.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::CapturingTransport;

// What one RTCP datagram carried: the item codes in order and the sequence
// numbers its NACKs name.
struct RtcpSummary {
  std::vector<RTCPUtility::RTCPPacketTypes> items;
  std::vector<uint16_t> nacked;
  // Answers for the presence of an item anywhere in the compound, since a request such as a PLI
  // may stand behind a report in the same datagram.
  bool Has(RTCPUtility::RTCPPacketTypes type) const {
    for (auto t : items) {
      if (t == type) return true;
    }
    return false;
  }
};

// Walks the datagram with the module's own parser until that finds no further item, so the tests
// compare meaning and not byte layouts.
RtcpSummary Summarise(const Bytes& datagram) {
  RtcpSummary summary;
  RTCPUtility::RTCPParserV2 parser(datagram.data(), datagram.size(), true);
  for (auto type = parser.Begin(); type != RTCPUtility::kRtcpNotValidCode;
       type = parser.Iterate()) {
    summary.items.push_back(type);
    if (type == RTCPUtility::kRtcpRtpfbNackItemCode) {
      const auto& item = parser.Packet().NACKItem;
      summary.nacked.push_back(item.PacketID);
      for (int bit = 0; bit < 16; ++bit) {
        // A NACK item names one packet and, by a 16-bit mask, the sixteen after it: bit n stands
        // for PacketID + n + 1. PacketID 10 with mask 0x0003 gives 10, 11 and 12. The cast lets
        // numbers wrap from 65535 to 0.
        if (item.BitMask & (1 << bit))
          summary.nacked.push_back(static_cast<uint16_t>(item.PacketID + bit + 1));
      }
    }
  }
  return summary;
}

class RttRecorder : public RtcpRttObserver {
 public:
  void OnRttUpdate(uint32_t rtt_ms) override { rtts.push_back(rtt_ms); }
  std::vector<uint32_t> rtts;
};

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : clock_(1000000) {}
  // Builds a module on the shared simulated clock. A caller with several modules passes a
  // transport for each, so their datagrams don't mix; the module gets plain pointers, so whatever
  // is passed in must outlive it.
  std::unique_ptr<RtpRtcp> Make(bool rtcp_send_enabled = true,
                                CapturingTransport* transport = nullptr,
                                ReceiveStatistics* statistics = nullptr,
                                RtcpRttObserver* rtt_observer = nullptr) {
    RtpRtcp::Configuration config;
    config.id = 0;
    config.clock = &clock_;
    config.outgoing_transport = transport != nullptr ? transport : &transport_;
    // Set only when given, so that otherwise the default of the configuration stays in place and
    // is not overwritten with null.
    if (statistics != nullptr) config.receive_statistics = statistics;
    config.rtt_observer = rtt_observer;
    // The configuration starts with RTCP sending off, so it has to be switched on here for tests
    // that expect datagrams.
    config.rtcp_send_enabled = rtcp_send_enabled;
    return std::unique_ptr<RtpRtcp>(RtpRtcp::CreateRtpRtcp(config));
  }
  SimulatedClock clock_;
  CapturingTransport transport_;
};

TEST_F(ModuleTest, NullClockTakesTheRealTimeClockWithoutChangingTheConfiguration) {
  RtpRtcp::Configuration config;
  config.outgoing_transport = &transport_;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  EXPECT_EQ(nullptr, config.clock);
  // Right after creation the real clock has moved less than the 5 ms period.
  const int32_t wait = module->TimeUntilNextProcess();
  EXPECT_LE(wait, 5);
  // The real clock runs on while the test does, so the lower limit leaves a slow machine up to a
  // second of delay.
  EXPECT_GT(wait, -1000);
  EXPECT_FALSE(config.rtcp_send_enabled) << "RTCP stays in by default";
}

TEST_F(ModuleTest, ProcessScheduleEveryFiveMilliseconds) {
  auto module = Make();
  EXPECT_EQ(0, module->Process());
  EXPECT_EQ(5, module->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(7);
  // The result is not cut off at zero: 5 ms minus the 7 that passed gives -2, which says how late
  // the call is.
  EXPECT_EQ(-2, module->TimeUntilNextProcess());
}

TEST_F(ModuleTest, TransferUnitAndTransportOverhead) {
  auto module = Make();
  EXPECT_EQ(0, module->SetMaxTransferUnit(1400));
  // 1400 minus 28 bytes of overhead, 20 for IPv4 and 8 for UDP.
  EXPECT_EQ(1372, module->MaxPayloadLength());
  // Each row fails for its own reason. 40 minus 28 leaves 12 bytes, just the fixed RTP header and
  // no payload; 28 leaves nothing; 0 would go below zero in unsigned arithmetic.
  struct {
    uint16_t mtu;
    const char* why;
  } refused[] = {{1401, "above 1400"},
                 {40, "no room for an RTP header"},
                 {28, "the overhead alone"},
                 {0, "nothing"}};
  for (const auto& c : refused) {
    EXPECT_EQ(-1, module->SetMaxTransferUnit(c.mtu)) << c.why;
    // A refused call must also leave the earlier limit in force, so the value is read again after
    // every row.
    EXPECT_EQ(1372, module->MaxPayloadLength()) << c.why;
  }
  EXPECT_EQ(0, module->SetTransportOverhead(false, false, 0)) << "IPv4 + UDP: no change";
  EXPECT_EQ(1372, module->MaxPayloadLength());
  EXPECT_EQ(0, module->SetTransportOverhead(true, true, 0));
  EXPECT_EQ(1340, module->MaxPayloadLength()) << "IPv6 + TCP, 60 bytes";
  EXPECT_EQ(0, module->SetTransportOverhead(false, false, 0));
  // Going to 60 bytes and back restores 1372 exactly, so each overhead replaces the one before it
  // and does not add to it.
  EXPECT_EQ(1372, module->MaxPayloadLength()) << "back to 28";
  // An overhead that leaves too little is refused instead of wrapping.
  EXPECT_EQ(0, module->SetMaxTransferUnit(200));
  EXPECT_EQ(172, module->MaxPayloadLength());
  // 60 bytes for IPv6 and TCP plus 255 more make 315, which is above the transfer unit of 200.
  EXPECT_EQ(-1, module->SetTransportOverhead(true, true, 255));
  EXPECT_EQ(172, module->MaxPayloadLength());
  EXPECT_EQ(0, module->SetTransportOverhead(false, false, 0)) << "the overhead was kept at 28";
}

TEST_F(ModuleTest, NackListsAreSpacedAndCut) {
  auto module = Make();
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  module->SetRemoteSSRC(0x1234);
  std::vector<uint16_t> list = {10, 11, 12};
  ASSERT_EQ(0, module->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
  ASSERT_EQ(1u, transport_.messages.size());
  EXPECT_EQ(list, Summarise(transport_.messages.back()).nacked) << "first list: whole";

  // No round-trip time yet: a full list waits 100 ms; 50 ms later only the
  // entries after the last one sent go out.
  clock_.AdvanceTimeMilliseconds(50);
  list = {10, 11, 12, 20, 21};
  ASSERT_EQ(0, module->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
  ASSERT_EQ(2u, transport_.messages.size());
  // The last entry sent before was 12, so the search finds 12 in the new list and sends only what
  // stands behind it, 20 and 21.
  EXPECT_EQ((std::vector<uint16_t>{20, 21}), Summarise(transport_.messages.back()).nacked);
  // The same last entry again: nothing leaves.
  EXPECT_EQ(0, module->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
  // Here the last entry sent is 21, which is also the end of the list, so nothing remains. The
  // call still succeeds: having nothing to send is not an error.
  EXPECT_EQ(2u, transport_.messages.size());
  // After the wait the whole list goes again, at most 253 entries of it.
  clock_.AdvanceTimeMilliseconds(60);
  list.clear();
  // Steps of two leave gaps, so the numbers can't be packed as one dense run: an item reaches 16
  // past its first number and names at most nine of them. By now 110 ms have passed since the
  // first full list, more than the 100 ms wait.
  for (int i = 0; i < 300; ++i) list.push_back(static_cast<uint16_t>(1000 + 2 * i));
  ASSERT_EQ(0, module->SendNACK(list.data(), static_cast<uint16_t>(list.size())));
  ASSERT_EQ(3u, transport_.messages.size());
  EXPECT_EQ(std::vector<uint16_t>(list.begin(), list.begin() + 253),
            Summarise(transport_.messages.back()).nacked);
  // An empty request is an error, unlike the repeated list above, which returns 0.
  EXPECT_EQ(-1, module->SendNACK(nullptr, 0));
}

TEST_F(ModuleTest, SsrcCollisionChangesTheSsrcOnce) {
  auto module = Make();
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  const uint32_t own = module->SSRC();
  // Telling the module that the peer uses its own SSRC is the collision. The module must give up
  // its number at once and say goodbye with a BYE.
  module->SetRemoteSSRC(own);
  const uint32_t changed = module->SSRC();
  EXPECT_NE(own, changed);
  ASSERT_EQ(1u, transport_.messages.size());
  EXPECT_TRUE(Summarise(transport_.messages.back()).Has(RTCPUtility::kRtcpByeCode));
  module->SetRemoteSSRC(changed);
  EXPECT_EQ(changed, module->SSRC()) << "one collision until the sending state changes";
  // The change of sending state arms the collision check again. Without it the next call would
  // leave the SSRC alone, as the one before did.
  ASSERT_EQ(0, module->SetSendingStatus(true));
  module->SetRemoteSSRC(module->SSRC());
  EXPECT_NE(changed, module->SSRC()) << "a new collision after the state changed";
  // An SSRC set by hand is kept.
  module->SetSSRC(0xABCDEF);
  // Changes the state once more, so that the limit of one collision can't be what protects the
  // number; only its having been set by hand can.
  ASSERT_EQ(0, module->SetSendingStatus(false));
  module->SetRemoteSSRC(0xABCDEF);
  EXPECT_EQ(0xABCDEFu, module->SSRC());
}

TEST_F(ModuleTest, KeyFrameRequestsByMethod) {
  auto module = Make();
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  module->SetRemoteSSRC(0x4321);
  struct {
    KeyFrameRequestMethod method;
    RTCPUtility::RTCPPacketTypes item;
  } cases[] = {{kKeyFrameReqPliRtcp, RTCPUtility::kRtcpPsfbPliCode},
               {kKeyFrameReqFirRtcp, RTCPUtility::kRtcpPsfbFirItemCode}};
  for (const auto& c : cases) {
    // Cleared for each method, so the count of one below belongs to this request alone.
    transport_.messages.clear();
    ASSERT_EQ(0, module->SetKeyFrameRequestMethod(c.method));
    EXPECT_EQ(0, module->RequestKeyFrame());
    ASSERT_EQ(1u, transport_.messages.size());
    EXPECT_TRUE(Summarise(transport_.messages.back()).Has(c.item)) << c.method;
  }
  // The setter takes a value outside the enumerators without complaint; the refusal comes only
  // when a request is made with it.
  ASSERT_EQ(0, module->SetKeyFrameRequestMethod(static_cast<KeyFrameRequestMethod>(7)));
  EXPECT_EQ(-1, module->RequestKeyFrame());
}

TEST_F(ModuleTest, RefusedRtcpDatagrams) {
  auto module = Make();
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  // A well-formed receiver report without blocks: version 2, type 201, and a length of 1, which
  // means two words or 8 bytes. It is turned away for its size and not for its content.
  const uint8_t eight[8] = {0x80, 201, 0, 1, 1, 2, 3, 4};
  EXPECT_EQ(0, module->IncomingRtcpPacket(eight, 8)) << "8 bytes: not parsed";
  // The length field fits the 12 bytes, (2 + 1) * 4, so only the version bits are wrong. Such a
  // datagram is dropped with 0, while one too short for a header gives -1.
  const uint8_t version1[12] = {0x40, 201, 0, 2, 1, 2, 3, 4, 0, 0, 0, 0};
  EXPECT_EQ(0, module->IncomingRtcpPacket(version1, 12));
  const uint8_t short_one[3] = {0x80, 201, 0};
  EXPECT_EQ(-1, module->IncomingRtcpPacket(short_one, 3)) << "shorter than a header";
  EXPECT_EQ(-1, module->IncomingRtcpPacket(nullptr, 0));
}

TEST_F(ModuleTest, RtcpLeavesOnlyWhenSwitchedOn) {
  for (bool enabled : {false, true}) {
    // Each round has a transport of its own, so datagrams of one setting can't be counted for the
    // other. It is declared before the module and so outlives it.
    CapturingTransport transport;
    auto module = Make(enabled, &transport);
    ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
    ASSERT_EQ(0, module->SetSendingStatus(true));
    module->SetRemoteSSRC(0x777);
    // 400 steps of 5 ms, two simulated seconds, give the schedule time to produce a report by
    // itself when sending is on.
    for (int i = 0; i < 2000; i += 5) {
      module->Process();
      clock_.AdvanceTimeMilliseconds(5);
    }
    // The request succeeds with the switch off as well; the caller learns nothing from the result,
    // only the transport shows that no datagram left.
    EXPECT_EQ(0, module->SendRTCP(kRtcpPli));
    if (!enabled) {
      EXPECT_TRUE(transport.messages.empty());
      continue;
    }
    ASSERT_GE(transport.messages.size(), 2u);
    EXPECT_TRUE(Summarise(transport.messages.front()).Has(RTCPUtility::kRtcpSrCode));
    EXPECT_TRUE(Summarise(transport.messages.back()).Has(RTCPUtility::kRtcpPsfbPliCode));
  }
}

// Two modules on one simulated clock, 20 ms apart each way: A sends RTP and
// sender reports, B reports about A's stream; A works out the round trip from
// B's report block and tells its observer from Process.
TEST_F(ModuleTest, RoundTripFromRealReportsReachesTheObserver) {
  CapturingTransport a_out, b_out;
  std::unique_ptr<ReceiveStatistics> b_stats(ReceiveStatistics::Create(&clock_));
  RttRecorder rtt;
  auto a = Make(true, &a_out, nullptr, &rtt);
  auto b = Make(true, &b_out, b_stats.get());
  ASSERT_EQ(0, a->RegisterSendPayload([] {
    VideoCodec codec;
    // The codec is a plain struct, so every field not set below would otherwise hold an undefined
    // value.
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, "VP8");
    codec.plType = 100;
    codec.maxBitrate = 2000;
    return codec;
  }()));
  for (auto* m : {a.get(), b.get()}) ASSERT_EQ(0, m->SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, a->SetCNAME("a@loopback"));
  ASSERT_EQ(0, b->SetCNAME("b@loopback"));
  ASSERT_EQ(0, a->SetSendingStatus(true));
  ASSERT_EQ(0, a->SetSendingMediaStatus(true));
  // Each side must know the SSRC of the other before traffic starts, since reports are matched to
  // streams by that number.
  a->SetRemoteSSRC(b->SSRC());
  b->SetRemoteSSRC(a->SSRC());
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // Datagrams on their way, sorted by arrival time. Entries with the same time keep the order in
  // which they were put in, so a side's reports can't overtake each other.
  std::multimap<int64_t, std::pair<RtpRtcp*, Bytes>> in_flight;
  const Bytes frame(3000, 0x5A);
  // Indexes of the first packet or datagram not yet handled; the transports only append, so each
  // loop goes on where it stopped in the last step.
  size_t a_rtp = 0, a_rtcp = 0, b_rtcp = 0;
  for (int t = 0; t < 6000; t += 5) {
    const int64_t now = clock_.TimeInMilliseconds();
    // t moves in steps of 5, so this holds only every 165 ms, at 0, 165, 330 and so on, which
    // makes 37 frames in the six seconds.
    if (t % 33 == 0) {
      ASSERT_EQ(0, a->SendOutgoingData(kVideoFrameDelta, 100, static_cast<uint32_t>(t * 90), now,
                                       frame.data(), static_cast<uint32_t>(frame.size())));
    }
    for (; a_rtp < a_out.packets.size(); ++a_rtp) {
      RTPHeader header;
      ASSERT_TRUE(parser->Parse(a_out.packets[a_rtp].data.data(), a_out.packets[a_rtp].data.size(),
                                &header));
      header.payload_type_frequency = 90000;
      // RTP reaches the statistics of B without delay and without a receiver; only RTCP takes the
      // 20 ms path, and only that path is measured.
      b_stats->IncomingPacket(header, a_out.packets[a_rtp].data.size(), false);
    }
    // Arrivals come before the Process calls, so a report that is due now is taken into account in
    // this same step.
    while (!in_flight.empty() && in_flight.begin()->first <= now) {
      auto& entry = in_flight.begin()->second;
      EXPECT_EQ(0, entry.first->IncomingRtcpPacket(entry.second.data(),
                                                   static_cast<uint16_t>(entry.second.size())));
      in_flight.erase(in_flight.begin());
    }
    a->Process();
    b->Process();
    for (; a_rtcp < a_out.messages.size(); ++a_rtcp) {
      // 20 ms is a whole number of steps, so a datagram sent now is delivered exactly four steps
      // later and the round trip has no rounding from the loop.
      in_flight.emplace(now + 20, std::make_pair(b.get(), a_out.messages[a_rtcp]));
    }
    for (; b_rtcp < b_out.messages.size(); ++b_rtcp) {
      in_flight.emplace(now + 20, std::make_pair(a.get(), b_out.messages[b_rtcp]));
    }
    clock_.AdvanceTimeMilliseconds(5);
  }
  ASSERT_FALSE(rtt.rtts.empty());
  for (uint32_t r : rtt.rtts) {
    // Two ways of 20 ms make 40. The time B held the sender report is in its block and is taken
    // out; the tolerance of 1 ms covers the fractions of a second in which RTCP counts, 1/65536
    // each.
    EXPECT_GE(r, 39u);
    EXPECT_LE(r, 41u);
  }
  uint16_t last = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(0, a->RTT(b->SSRC(), &last, &avg, &min, &max));
  EXPECT_NEAR(40, last, 1);
  // An SDES text has a one-byte length, so 255 characters and the terminating zero always fit.
  char cname[256] = {};
  ASSERT_EQ(0, b->RemoteCNAME(a->SSRC(), cname));
  EXPECT_STREQ("a@loopback", cname);
  ASSERT_EQ(0, a->RemoteCNAME(b->SSRC(), cname));
  EXPECT_STREQ("b@loopback", cname);
  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(0, a->RemoteRTCPStat(&blocks));
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ(0u, blocks[0].cumulativeLost);
  RTCPSenderInfo info;
  ASSERT_EQ(0, b->RemoteRTCPStat(&info));
  EXPECT_GT(info.sendPacketCount, 0u);
}

class FrameSink : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t* data, uint32_t size,
                                const TavixRtcRTPHeader* header) override {
    // The first packet of a timestamp creates an empty frame and later ones are appended as they
    // come. That rebuilds a frame only if its packets are delivered in sending order.
    Bytes& frame = frames[header->header.timestamp];
    frame.insert(frame.end(), data, data + size);
    return 0;
  }
  bool OnRecoveredPacket(const uint8_t*, int) override { return true; }
  std::map<uint32_t, Bytes> frames;
};

// Real libvpx frames leave through the module with the built-in video half
// (the product path) and the RTP receiver puts every frame back together.
TEST_F(ModuleTest, RealVp8FramesLeaveThroughTheModule) {
  std::vector<bool> key;
  const auto frames = rtp_test::EncodeVp8(320, 240, 20, {0}, &key);
  auto module = Make();
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  strcpy(codec.plName, "VP8");
  codec.plType = 100;
  codec.maxBitrate = 2000;
  ASSERT_EQ(0, module->RegisterSendPayload(codec));
  ASSERT_EQ(0, module->SetMaxTransferUnit(600));
  ASSERT_EQ(0, module->SetSendingStatus(true));
  ASSERT_EQ(0, module->SetSendingMediaStatus(true));
  for (size_t f = 0; f < frames.size(); ++f) {
    RTPVideoHeader hdr;
    hdr.codec = kRtpVideoVp8;
    // Each frame gets its own picture id, and the timestamps below are 3000 apart, so no two
    // frames share either.
    hdr.vp8.pictureId = static_cast<int16_t>(f);
    ASSERT_EQ(0, module->SendOutgoingData(key[f] ? kVideoFrameKey : kVideoFrameDelta, 100,
                                          static_cast<uint32_t>(3000 * f),
                                          clock_.TimeInMilliseconds(), frames[f].data(),
                                          static_cast<uint32_t>(frames[f].size()), nullptr, &hdr));
    clock_.AdvanceTimeMilliseconds(33);
  }
  RTPPayloadRegistry registry(0, RTPPayloadStrategy::CreateStrategy(false));
  FrameSink sink;
  std::unique_ptr<RtpReceiver> receiver(
      RtpReceiver::CreateVideoReceiver(0, &clock_, &sink, nullptr, &registry));
  ASSERT_EQ(0, receiver->RegisterReceivePayload("VP8", 100, 90000, 0, 0));
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  // More packets than frames means that at least one frame was cut, without which the reassembly
  // would prove little.
  ASSERT_GT(transport_.packets.size(), frames.size());
  for (const auto& p : transport_.packets) {
    EXPECT_LE(p.data.size(), 600u - 28u);
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(p.data.data(), p.data.size(), &header));
    EXPECT_EQ(module->SSRC(), header.ssrc);
    PayloadUnion specific;
    ASSERT_TRUE(registry.GetPayloadSpecifics(header.payloadType, &specific));
    // The receiver gets only the bytes behind the header. The length comes from the parser, so a
    // header longer than 12 bytes would be skipped correctly as well.
    ASSERT_TRUE(receiver->IncomingRtpPacket(header, p.data.data() + header.headerLength,
                                            static_cast<int>(p.data.size() - header.headerLength),
                                            specific, true, clock_.TimeInMilliseconds(), 10));
  }
  ASSERT_EQ(frames.size(), sink.frames.size());
  for (size_t f = 0; f < frames.size(); ++f) {
    // The module adds a start value to the timestamps it is given, so the key is shifted by the
    // same amount, wrapping at 32 bits as RTP does. A missing frame would appear here as an empty
    // one and fail the comparison.
    EXPECT_EQ(frames[f], sink.frames[static_cast<uint32_t>(3000 * f) + module->StartTimestamp()])
        << "frame " << f;
  }
  uint32_t bytes = 0, packets = 0;
  EXPECT_EQ(0, module->DataCountersRTP(&bytes, &packets));
  EXPECT_EQ(transport_.packets.size(), packets);
  EXPECT_EQ(packets, module->PacketCountSent());
}

// Seeded mutations of real compounds (reports, SDES, NACK, REMB, PLI, FIR,
// TMMBR, BYE from a peer) into a sending module that stores packets and
// answers NACKs: nothing may crash, and the module goes on reporting.
TEST_F(ModuleTest, SeededMutationsOfRealCompounds) {
  CapturingTransport peer_out;
  std::unique_ptr<ReceiveStatistics> peer_stats(ReceiveStatistics::Create(&clock_));
  auto peer = Make(true, &peer_out, peer_stats.get());
  auto module = Make();
  ASSERT_EQ(0, module->RegisterSendPayload([] {
    VideoCodec codec;
    memset(&codec, 0, sizeof(codec));
    strcpy(codec.plName, "VP8");
    codec.plType = 100;
    codec.maxBitrate = 2000;
    return codec;
  }()));
  for (auto* m : {peer.get(), module.get()}) ASSERT_EQ(0, m->SetRTCPStatus(kRtcpCompound));
  ASSERT_EQ(0, peer->SetCNAME("peer@loopback"));
  // Must come before the frames are sent: only packets kept in the store can go out again when the
  // NACK arrives.
  ASSERT_EQ(0, module->SetStorePacketsStatus(true, 100));
  ASSERT_EQ(0, module->SetSendingStatus(true));
  ASSERT_EQ(0, module->SetSendingMediaStatus(true));
  module->SetRemoteSSRC(peer->SSRC());
  peer->SetRemoteSSRC(module->SSRC());
  std::unique_ptr<RtpHeaderParser> parser(RtpHeaderParser::Create());
  const Bytes frame(2000, 0x11);
  for (int f = 0; f < 10; ++f) {
    ASSERT_EQ(0, module->SendOutgoingData(kVideoFrameDelta, 100, static_cast<uint32_t>(f * 3000),
                                          clock_.TimeInMilliseconds(), frame.data(),
                                          static_cast<uint32_t>(frame.size())));
    clock_.AdvanceTimeMilliseconds(33);
  }
  std::vector<uint16_t> seqs;
  for (const auto& p : transport_.packets) {
    RTPHeader header;
    ASSERT_TRUE(parser->Parse(p.data.data(), p.data.size(), &header));
    header.payload_type_frequency = 90000;
    // The peer counts the packets as received, so that its reports have a real stream to describe.
    peer_stats->IncomingPacket(header, p.data.size(), false);
    seqs.push_back(header.sequenceNumber);
  }
  // The order of these calls matters: the report becomes message 0 and the NACK message 1, and
  // that index is used below. The later calls add the other kinds of item as raw material for the
  // mutations.
  ASSERT_EQ(0, peer->SendRTCP(kRtcpReport));
  ASSERT_EQ(0, peer->SendNACK(seqs.data(), 3));
  ASSERT_EQ(0, peer->SetREMBStatus(true));
  ASSERT_EQ(0, peer->SetREMBData(300000, {module->SSRC()}));
  ASSERT_EQ(0, peer->SendRTCP(kRtcpReport | kRtcpRemb | kRtcpPli | kRtcpFir));
  ASSERT_EQ(0, peer->SetTMMBRStatus(true));
  ASSERT_EQ(0, peer->SendRTCP(kRtcpTmmbr | kRtcpSli | kRtcpBye));
  ASSERT_GE(peer_out.messages.size(), 4u);
  const size_t resent_before = transport_.packets.size();
  // One intact datagram goes first, to show that the path from NACK to resending works before
  // damaged ones are sent through it.
  ASSERT_EQ(0, module->IncomingRtcpPacket(peer_out.messages[1].data(),
                                          static_cast<uint16_t>(peer_out.messages[1].size())));
  EXPECT_EQ(resent_before + 3, transport_.packets.size()) << "the NACKed packets went again";
  std::mt19937 rng(120);
  for (int i = 0; i < 20000; ++i) {
    Bytes datagram = peer_out.messages[rng() % peer_out.messages.size()];
    // One to six bits change, so most of the structure survives and the damage gets past the first
    // checks more often than pure noise would.
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < flips; ++k)
      datagram[rng() % datagram.size()] ^= static_cast<uint8_t>(1 << (rng() % 8));
    // About one datagram in four is also cut, to any length from 0 up to its full size; an empty
    // one is passed on as null with length 0.
    if (rng() % 4 == 0) datagram.resize(rng() % (datagram.size() + 1));
    module->IncomingRtcpPacket(datagram.empty() ? nullptr : datagram.data(),
                               static_cast<uint16_t>(datagram.size()));
    // Between 0 and 19 ms a round, about 190 simulated seconds in all, so timeouts and scheduled
    // reports fall between the damaged datagrams.
    clock_.AdvanceTimeMilliseconds(rng() % 20);
    module->Process();
  }
  const size_t sent_before = transport_.messages.size();
  // Two quiet seconds make a report due, so a single Process call must send something whatever
  // state the mutations have left behind.
  clock_.AdvanceTimeMilliseconds(2000);
  module->Process();
  EXPECT_GT(transport_.messages.size(), sent_before) << "still reporting";
}

}  // namespace
}  // namespace TavixRTC
