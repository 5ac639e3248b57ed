// The send-side controller on a simulated clock: sharing among observers,
// the low-rate split, the 20-packet report threshold, the loss bands, the
// receiver estimate and the minimum, the report adapter's weighting, and
// loss-only runs (1 %, 5 %, 15 %); hostile receiver reports off the wire.
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/bitrate_controller/bitrate_controller.h"
#include "modules/bitrate_controller/bitrate_controller_impl.h"
#include "modules/bitrate_controller/send_side_bandwidth_estimation.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

class Observer : public BitrateObserver {
 public:
  void OnNetworkChanged(uint32_t bitrate, uint8_t loss, uint32_t rtt) override {
    last = bitrate;
    last_loss = loss;
    last_rtt = rtt;
    ++calls;
  }
  uint32_t last = 0;
  uint8_t last_loss = 0;
  uint32_t last_rtt = 0;
  int calls = 0;
};

RTCPReportBlock Block(uint32_t ssrc, uint32_t seq, uint8_t loss) {
  RTCPReportBlock b;
  b.sourceSSRC = ssrc;
  b.extendedHighSeqNum = seq;
  b.fractionLost = loss;
  return b;
}

TEST(BitrateControllerTest, SharingAndLowRate) {
  SimulatedClock clock(int64_t{1000} * 1000);
  std::unique_ptr<BitrateController> c(BitrateController::CreateBitrateController(&clock, false));
  Observer small, large;
  c->SetBitrateObserver(&small, 1000000, 100000, 300000);
  c->SetBitrateObserver(&large, 1000000, 100000, 2000000);
  std::unique_ptr<RtcpBandwidthObserver> rtcp(c->CreateRtcpBandwidthObserver());
  rtcp->OnReceivedEstimatedBitrate(1000000);
  uint32_t available = 0;
  ASSERT_TRUE(c->AvailableBandwidth(&available));
  EXPECT_EQ(1000000u, available);
  EXPECT_EQ(300000u, small.last);
  EXPECT_EQ(700000u, large.last);
  // The estimator's minimum is the observers' sum (200k): a receiver estimate
  // of 150k is raised to it, and the low-rate split gives each its minimum.
  rtcp->OnReceivedEstimatedBitrate(150000);
  ASSERT_TRUE(c->AvailableBandwidth(&available));
  EXPECT_EQ(200000u, available);
  EXPECT_EQ(100000u, small.last);
  EXPECT_EQ(100000u, large.last);
  c->RemoveBitrateObserver(&small);
  rtcp->OnReceivedEstimatedBitrate(900000);
  EXPECT_EQ(100000u, small.last) << "removed: not told any more";
}

TEST(BitrateControllerTest, ReportAdapterWeightsAndThresholds) {
  SimulatedClock clock(int64_t{1000} * 1000);
  std::unique_ptr<BitrateController> c(BitrateController::CreateBitrateController(&clock, false));
  Observer o;
  c->SetBitrateObserver(&o, 500000, 30000, 2000000);
  std::unique_ptr<RtcpBandwidthObserver> rtcp(c->CreateRtcpBandwidthObserver());
  int64_t now = clock.TimeInMilliseconds();
  EXPECT_EQ(500000u, o.last) << "told at registration";
  // New sources count no packets; a report without packets still updates
  // (no loss: +8 % of the lowest rate of the last second, + 1 kbit/s).
  rtcp->OnReceivedRtcpReceiverReport({Block(1, 100, 0), Block(2, 100, 0)}, 50, now);
  EXPECT_EQ(541000u, o.last);
  // 19 packets: nothing moves; the 20th does.
  now += 1000;
  rtcp->OnReceivedRtcpReceiverReport({Block(1, 119, 0)}, 50, now);
  EXPECT_EQ(541000u, o.last);
  now += 1000;
  rtcp->OnReceivedRtcpReceiverReport({Block(1, 120, 0)}, 50, now);
  EXPECT_GT(o.last, 541000u);
  // Backwards numbers count nothing; weights: 100 packets at 10 and 300 at 50
  // give (1000 + 15000 + 200) / 400 = 40.
  now += 1000;
  rtcp->OnReceivedRtcpReceiverReport({Block(1, 50, 200)}, 50, now);
  rtcp->OnReceivedRtcpReceiverReport({Block(1, 150, 10), Block(2, 400, 50)}, 60, now + 500);
  EXPECT_EQ(40, o.last_loss);
  EXPECT_EQ(60u, o.last_rtt);
}

TEST(SendSideBandwidthEstimationTest, LossBandsCapAndMinimum) {
  struct Case {
    uint8_t loss;
    bool grows, falls;
  } cases[] = {{5, true, false}, {6, false, false}, {26, false, false}, {27, false, true}};
  for (const auto& c : cases) {
    SendSideBandwidthEstimation e;
    e.SetSendBitrate(1000000);
    e.SetMinMaxBitrate(10000, 5000000);
    e.UpdateReceiverBlock(c.loss, 100, 100, 1000);
    uint32_t b;
    uint8_t l;
    uint32_t r;
    e.CurrentEstimate(&b, &l, &r);
    EXPECT_EQ(c.grows, b > 1000000u) << int(c.loss);
    EXPECT_EQ(c.falls, b < 1000000u) << int(c.loss);
    if (c.falls) {
      const uint32_t once = b;
      e.UpdateReceiverBlock(c.loss, 100, 100, 1399);
      e.CurrentEstimate(&b, &l, &r);
      EXPECT_EQ(once, b) << "not again within rtt + 300 ms";
      e.UpdateReceiverBlock(c.loss, 100, 100, 1400);
      e.CurrentEstimate(&b, &l, &r);
      EXPECT_LT(b, once);
    }
  }
  SendSideBandwidthEstimation e;
  e.SetSendBitrate(400000);
  e.SetMinMaxBitrate(100000, 5000000);
  e.UpdateReceiverEstimate(500000);
  for (int64_t t = 1000; t < 20000; t += 100) e.UpdateReceiverBlock(0, 50, 100, t);
  uint32_t b;
  uint8_t l;
  uint32_t r;
  e.CurrentEstimate(&b, &l, &r);
  EXPECT_EQ(500000u, b) << "growth stops at the receiver's estimate";
  e.UpdateReceiverEstimate(50000);
  e.CurrentEstimate(&b, &l, &r);
  EXPECT_EQ(100000u, b) << "never below the minimum";
}

// Loss only, starting at 1000 kbps, reports every 100 ms of 50 packets.
TEST(SendSideBandwidthEstimationTest, LossOnlyRuns) {
  struct Case {
    double loss;
    const char* what;
  } cases[] = {{0.01, "1 %"}, {0.05, "5 %"}, {0.15, "15 %"}};
  for (const auto& c : cases) {
    SendSideBandwidthEstimation e;
    e.SetSendBitrate(1000000);
    e.SetMinMaxBitrate(10000, 100000000);
    const uint8_t q8 = static_cast<uint8_t>(c.loss * 256 + 0.5);
    std::vector<uint32_t> per_second;
    for (int64_t t = 1000; t <= 11000; t += 100) {
      e.UpdateReceiverBlock(q8, 100, 50, t);
      if ((t - 1000) % 1000 == 0) {
        uint32_t b;
        uint8_t l;
        uint32_t r;
        e.CurrentEstimate(&b, &l, &r);
        per_second.push_back(b);
      }
    }
    const double growth = std::pow(double(per_second.back()) / per_second[1], 1.0 / (per_second.size() - 2));
    printf("%s loss: %u -> %u bps, %.1f %%/s\n", c.what, per_second[1], per_second.back(),
           100 * (growth - 1));
    if (c.loss < 0.02) {
      EXPECT_NEAR(8.0, 100 * (growth - 1), 1.0);
    } else if (c.loss < 0.1) {
      EXPECT_EQ(per_second[1], per_second.back());
    } else {
      EXPECT_LT(per_second.back(), per_second[1]);
      // Never below the RFC 3448 rate for this loss and 100 ms.
      const double p = q8 / 255.0, R = 0.1;
      const double tfrc = 8 * 1000 / (R * std::sqrt(2 * p / 3) + 4 * R * 3 * std::sqrt(3 * p / 8) * p * (1 + 32 * p * p));
      EXPECT_GE(per_second.back() + 1.0, tfrc);
    }
  }
}

// Receiver reports a peer may send at will, from the wire through the RTP/RTCP
// module into the controller: sequence numbers that jump by about 2^31 per
// report with every packet lost, in the first two seconds and after, up and
// back again. Every counter fed from them stays in range (the sanitizer
// build stops at the first overflow) and the estimate within its limits.
constexpr uint32_t kPeerSsrc = 0x1234;

void Put32(std::vector<uint8_t>* p, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) p->push_back(static_cast<uint8_t>(v >> s));
}

struct WireBlock {
  uint32_t source;
  uint8_t fraction_lost;
  uint32_t extended_highest;
};

// A receiver report from the peer with one block per entry, as on the wire.
std::vector<uint8_t> ReceiverReport(const std::vector<WireBlock>& blocks) {
  std::vector<uint8_t> p;
  p.push_back(static_cast<uint8_t>(0x80 | blocks.size()));
  p.push_back(201);
  const uint16_t words = static_cast<uint16_t>(1 + 6 * blocks.size());
  p.push_back(static_cast<uint8_t>(words >> 8));
  p.push_back(static_cast<uint8_t>(words));
  Put32(&p, kPeerSsrc);
  for (const WireBlock& b : blocks) {
    Put32(&p, b.source);
    Put32(&p, (uint32_t{b.fraction_lost} << 24) | 0x7FFFFF);  // cumulative lost at its top
    Put32(&p, b.extended_highest);
    Put32(&p, 0xFFFFFFFF);  // jitter
    Put32(&p, 0);           // no sender report yet: no round trip
    Put32(&p, 0);
  }
  return p;
}

TEST(HostileReceiverReports, HugeSequenceJumpsWithEveryPacketLost) {
  SimulatedClock clock(int64_t{1000} * 1000);
  std::unique_ptr<BitrateController> controller(
      BitrateController::CreateBitrateController(&clock, true));
  Observer target;
  controller->SetBitrateObserver(&target, 600000, 50000, 2000000);
  std::unique_ptr<RtcpBandwidthObserver> bandwidth(controller->CreateRtcpBandwidthObserver());
  rtp_test::CapturingTransport out;
  RtpRtcp::Configuration config;
  config.clock = &clock;
  config.outgoing_transport = &out;
  config.bandwidth_callback = bandwidth.get();
  config.rtcp_send_enabled = true;
  std::unique_ptr<RtpRtcp> module(RtpRtcp::CreateRtpRtcp(config));
  ASSERT_EQ(0, module->SetRTCPStatus(kRtcpCompound));
  module->SetRemoteSSRC(kPeerSsrc);
  const uint32_t own = module->SSRC();

  auto feed = [&](const std::vector<WireBlock>& blocks) {
    const std::vector<uint8_t> p = ReceiverReport(blocks);
    EXPECT_EQ(0, module->IncomingRtcpPacket(p.data(), static_cast<uint16_t>(p.size())));
    controller->Process();
  };
  // In the first two seconds: 0, then jumps of 2^31 - 1 and of 2^31 with
  // every packet lost, each worth about 2^31 lost packets.
  for (uint32_t seq : {0u, 0x7FFFFFFFu, 0xFFFFFFFEu}) {
    feed({{own, 255, seq}});
    clock.AdvanceTimeMilliseconds(100);
  }
  // Back to the start and up again, many times over, still early on.
  for (int i = 0; i < 8; ++i) {
    feed({{own, 255, 0}});
    feed({{own, 255, 0xFFFFFFFFu}});
    clock.AdvanceTimeMilliseconds(50);
  }
  EXPECT_EQ(255, target.last_loss);
  // Past the start phase and the 20 s of statistics.
  for (int i = 0; i < 30; ++i) {
    clock.AdvanceTimeMilliseconds(1000);
    feed({{own, 255, (i % 2) ? 0xFFFFFFFFu : 0u}});
  }
  // Every loss report lowers the estimate, never below the minimum.
  EXPECT_GT(target.calls, 0);
  EXPECT_GE(target.last, 50000u);
  EXPECT_LT(target.last, 600000u);
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  EXPECT_EQ(0, module->RTT(kPeerSsrc, &rtt, &avg, &min, &max));
  EXPECT_EQ(0, rtt);
}

}  // namespace
}  // namespace TavixRTC
