// Receive-side bandwidth estimation on a simulated clock: frame grouping and
// ordering in the over-use detector, stream time-outs, the first valid
// estimate, the controller's limits, hold and recovery, a long gap, and a
// growing queue that must be detected as over-use; seeded mutations of
// received streams through the parser and the estimator.
#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/bitrate_controller/remote_bitrate_estimator_single_stream.h"
#include "modules/bitrate_controller/remote_rate_control.h"
#include "modules/bitrate_controller/tests/estimator_fuzz_drive.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

class Observer : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<unsigned int>& ssrcs, unsigned int bitrate) override {
    last_ssrcs = ssrcs;
    last = bitrate;
    ++calls;
  }
  std::vector<unsigned int> last_ssrcs;
  unsigned int last = 0;
  int calls = 0;
};

RTPHeader Header(uint32_t ssrc, uint32_t timestamp) {
  RTPHeader h;
  h.ssrc = ssrc;
  h.timestamp = timestamp;
  return h;
}

TEST(OveruseDetectorTest, FramesAndOrder) {
  OveruseDetector d{OverUseDetectorOptions()};
  d.Update(1000, -1, 3000, 100);
  d.Update(1000, -1, 3000, 101);  // same frame
  EXPECT_EQ(0, d.num_of_deltas());
  d.Update(1000, -1, 6000, 133);
  EXPECT_EQ(0, d.num_of_deltas()) << "no complete frame before the first";
  d.Update(1000, -1, 9000, 166);
  EXPECT_EQ(1, d.num_of_deltas());
  // 0x80000000 behind the current frame: out of order, ignored.
  d.Update(1000, -1, 9000u - 0x80000000u, 170);
  d.Update(1000, -1, 12000, 200);
  EXPECT_EQ(2, d.num_of_deltas());
  EXPECT_EQ(kBwNormal, d.State());
}

TEST(RemoteRateControlTest, FirstEstimateAndLimits) {
  RemoteRateControl r;
  EXPECT_EQ(-1, r.SetConfiguredBitRates(100, 50));
  RateControlInput in;
  in.incoming_bitrate = 80000;
  r.Update(&in, 1000);
  r.Update(&in, 1500);
  EXPECT_FALSE(r.ValidEstimate()) << "500 ms is not enough";
  r.Update(&in, 1501);
  ASSERT_TRUE(r.ValidEstimate());
  EXPECT_EQ(80000u, r.LatestEstimate());
  // Growth at 80 kbps incoming may pass 1.5 x incoming up to 150 kbps.
  uint32_t highest = 0;
  for (int64_t t = 2501; t < 60000; t += 1000) {
    r.Update(&in, t);
    highest = std::max(highest, r.UpdateBandwidthEstimate(t));
  }
  EXPECT_GT(highest, 120000u);
  EXPECT_LE(highest, 151000u);
  // At 120 kbps incoming nothing above 1.5 x incoming.
  RemoteRateControl s;
  in.incoming_bitrate = 120000;
  s.Update(&in, 0);
  s.Update(&in, 501);
  highest = 0;
  for (int64_t t = 1501; t < 60000; t += 1000) {
    s.Update(&in, t);
    highest = std::max(highest, s.UpdateBandwidthEstimate(t));
  }
  EXPECT_LE(highest, 180000u);
}

TEST(RemoteRateControlTest, HoldRecoveryAndLongGap) {
  RemoteRateControl r;
  RateControlInput in;
  in.incoming_bitrate = 100000;
  r.Update(&in, 0);
  r.Update(&in, 501);
  in.bw_state = kBwUnderusing;
  r.Update(&in, 1000);
  r.UpdateBandwidthEstimate(1000);
  EXPECT_EQ(kRcHold, r.state());
  in.incoming_bitrate = 300000;
  r.Update(&in, 1100);
  r.UpdateBandwidthEstimate(1100);
  EXPECT_EQ(300000u, r.max_hold_rate());
  in.bw_state = kBwNormal;
  r.Update(&in, 1200);
  const uint32_t jumped = r.UpdateBandwidthEstimate(1200);
  EXPECT_EQ(270000u, jumped) << "beta 0.9 x the held maximum";
  EXPECT_EQ(kRcNearMax, r.region());
  // A very long gap: the factor overflows, the rate stays within its limits.
  r.Update(&in, 1200 + 1000000000LL);
  const uint32_t after = r.UpdateBandwidthEstimate(1200 + 1000000000LL);
  EXPECT_LE(after, 30000000u);
  EXPECT_GE(after, 30000u);
}

TEST(RemoteBitrateEstimatorTest, TimeOutsAndOveruse) {
  SimulatedClock clock(int64_t{1000} * 1000);
  Observer observer;
  RemoteBitrateEstimatorFactory factory;
  std::unique_ptr<RemoteBitrateEstimator> base(factory.Create(&observer, &clock, kAimdControl, 0));
  auto* e = static_cast<RemoteBitrateEstimatorSingleStream*>(base.get());
  EXPECT_EQ(0, e->TimeUntilNextProcess());
  // 30 frames a second of 5 x 1000 bytes (1.2 Mbit/s), no queueing, 10 s.
  int64_t now = clock.TimeInMilliseconds();
  uint32_t ts = 0;
  for (int f = 0; f < 300; ++f) {
    for (int p = 0; p < 5; ++p) e->IncomingPacket(now + p, 1000, Header(7, ts));
    now += 33;
    ts += 3000;
    if (f % 30 == 29) {
      clock.AdvanceTimeMilliseconds(now - clock.TimeInMilliseconds());
      e->Process();
    }
  }
  std::vector<unsigned int> ssrcs;
  unsigned int bitrate = 0;
  ASSERT_TRUE(e->LatestEstimate(&ssrcs, &bitrate));
  EXPECT_EQ((std::vector<unsigned int>{7}), ssrcs);
  const unsigned int steady = bitrate;
  printf("steady estimate %u bps over 1.2 Mbit/s incoming\n", steady);
  EXPECT_GT(steady, 1000000u);
  // A queue growing 8 ms a frame: over-use, the estimate falls below incoming.
  int64_t queue = 0;
  int64_t last = 0;
  for (int f = 0; f < 60; ++f) {
    queue += 8;
    for (int p = 0; p < 5; ++p) {
      last = now + queue + p;
      e->IncomingPacket(last, 1000, Header(7, ts));
    }
    now += 33;
    ts += 3000;
  }
  clock.AdvanceTimeMilliseconds(now + queue - clock.TimeInMilliseconds());
  e->Process();
  ASSERT_TRUE(e->LatestEstimate(&ssrcs, &bitrate));
  printf("after a growing queue %u bps\n", bitrate);
  EXPECT_LT(bitrate, 1200000u);
  // Silent for 2000 ms the stream stays, at 2001 ms it goes.
  clock.AdvanceTimeMilliseconds(last + 2000 - clock.TimeInMilliseconds());
  e->Process();
  EXPECT_EQ(1u, e->NumStreams());
  clock.AdvanceTimeMilliseconds(1);
  e->Process();
  EXPECT_EQ(0u, e->NumStreams());
  EXPECT_FALSE(e->LatestEstimate(&ssrcs, &bitrate)) << "reset with no stream left";
}

// Received bytes from outside: the seed streams (both send-time extensions,
// steady and with a queue building, each factory and control) reach an
// estimate as they are, and seeded mutations of them (flipped, cut, spliced
// and random bytes) run through the parser and estimator without fault.
TEST(RemoteBitrateEstimatorFuzzTest, SeededMutationsOfReceivedStreams) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& seed : estimator_fuzz::SeedStreams()) seeds.push_back(seed.second);
  for (const auto& seed : seeds) EXPECT_GT(estimator_fuzz::Drive(seed.data(), seed.size()), 0u);
  std::mt19937 rng(4040);
  for (int run = 0; run < 400; ++run) {
    std::vector<uint8_t> input = seeds[rng() % seeds.size()];
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 20; ++i) input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        input.resize(rng() % input.size());
        break;
      case 2: {
        const auto& other = seeds[rng() % seeds.size()];
        // The other stream's tail from a common point on.
        const size_t cut = rng() % std::min(input.size(), other.size());
        input.resize(cut);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(cut), other.end());
        for (int i = 0; i < 5; ++i) input[rng() % input.size()] = static_cast<uint8_t>(rng());
        break;
      }
      default:
        input.resize(1 + rng() % 4000);
        for (auto& b : input) b = static_cast<uint8_t>(rng());
        break;
    }
    estimator_fuzz::Drive(input.data(), input.size());
  }
}

}  // namespace
}  // namespace TavixRTC
