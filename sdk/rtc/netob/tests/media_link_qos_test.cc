#include "sdk/rtc/netob/media_link_qos.h"

#include <gtest/gtest.h>

#include <vector>

#include "sdk/commons/sim_timer.h"
#include "sdk/commons/steady_clock.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

struct LinkQosTest : ::testing::Test {
  LinkQosTest() : clock(sim) {}
  void up(BasicMediaLinkQos& q, const std::vector<uint32_t>& v) {
    for (uint32_t x : v) {
      sim.advance(2000);
      q.AddLinkQosData(x, 0, 100);
    }
  }
  void down(BasicMediaLinkQos& q, const std::vector<uint32_t>& v) {
    for (uint32_t x : v) {
      sim.advance(2000);
      q.AddLinkQosData(0, x, 100);
    }
  }
  commons::sim_timer_source sim;
  commons::scoped_clock_source clock;
};

TEST_F(LinkQosTest, AverageNeedsAFullWindowAndWeighsTheNewestHalf) {
  communication::MediaLinkQos q;
  up(q, std::vector<uint32_t>(15, 50));
  EXPECT_EQ(q.getAvgUpLostRate(), 0u);
  up(q, {50});
  EXPECT_EQ(q.getAvgUpLostRate(), 50u);
  EXPECT_EQ(q.getAvgRtt(), 100u);

  communication::MediaLinkQos z;
  up(z, std::vector<uint32_t>(15, 0));
  up(z, {32});
  EXPECT_EQ(z.getAvgUpLostRate(), 16u);
  EXPECT_EQ(z.getUpLostRate(), 32u);
  // The seventeenth sample drops the oldest: the window stays 16.
  up(z, {0});
  EXPECT_EQ(z.sampleCount(), 16u);
  EXPECT_EQ(z.getAvgUpLostRate(), 2u);  // 32 is now the second newest: (0*8 + 32) / 16
}

TEST_F(LinkQosTest, OutOfRangeLossIsIgnoredWhole) {
  communication::MediaLinkQos q;
  q.AddLinkQosData(101, 0, 5);
  q.AddLinkQosData(0, 101, 5);
  EXPECT_EQ(q.sampleCount(), 0u);
  EXPECT_FALSE(q.isOffline());
  q.AddLinkQosData(100, 100, 5);
  EXPECT_EQ(q.sampleCount(), 1u);
}

TEST_F(LinkQosTest, PoorDownlinkNeedsFourOfEightUplinkFive) {
  // Newest four average below 20, exactly four of the newest eight above 20.
  std::vector<uint32_t> v = {30, 30, 30, 30, 0, 0, 0, 0};
  communication::MediaLinkQos u, d;
  up(u, v);
  down(d, v);
  EXPECT_FALSE(u.isPoorUpLink(20));
  EXPECT_TRUE(d.isPoorDownLink(20));
  // The mean of the newest four reaching the threshold is enough at four samples.
  communication::MediaLinkQos m;
  up(m, {40, 40, 40, 40});
  EXPECT_TRUE(m.isPoorUpLink(40));
  communication::MediaLinkQos few;
  up(few, {90, 90, 90});
  EXPECT_FALSE(few.isPoorUpLink(10));
  // Five of eight above on the uplink.
  communication::MediaLinkQos five;
  up(five, {30, 30, 30, 30, 30, 0, 0, 0});
  EXPECT_TRUE(five.isPoorUpLink(20));
}

TEST_F(LinkQosTest, GoodEnoughDownlinkIsSevenOfEightBelow) {
  communication::MediaLinkQos q;
  down(q, {90, 10, 10, 10, 10, 10, 10});
  EXPECT_FALSE(q.isGoodEnoughDonwLink(20));
  down(q, {10});
  EXPECT_TRUE(q.isGoodEnoughDonwLink(20));
  down(q, {25});
  EXPECT_TRUE(q.isGoodEnoughDonwLink(20));
  down(q, {25});
  EXPECT_FALSE(q.isGoodEnoughDonwLink(20));
  EXPECT_FALSE(q.isGoodEnoughDonwLink(0));
}

TEST_F(LinkQosTest, BandwidthBounds) {
  communication::MediaLinkQos q;
  for (uint32_t b : {9u, 10001u}) q.setLinkBwe(b);
  EXPECT_EQ(q.bandwidthCount(), 0u);
  for (uint32_t b : {10u, 10000u}) q.setLinkBwe(b);
  EXPECT_EQ(q.bandwidthCount(), 2u);
}

TEST_F(LinkQosTest, CommunicationUplinkGoodEnoughWantsEightBandwidthEntries) {
  communication::MediaLinkQos q;
  up(q, std::vector<uint32_t>(8, 0));
  for (int i = 0; i < 3; ++i) q.setLinkBwe(500);
  EXPECT_FALSE(q.isGoodEnoughUpLink(100));
  for (int i = 0; i < 5; ++i) q.setLinkBwe(500);
  EXPECT_TRUE(q.isGoodEnoughUpLink(100));
}

TEST_F(LinkQosTest, StaleWindowsEmptyFromNewestOrOldest) {
  communication::MediaLinkQos c;
  broadcasting::MediaLinkQos b;
  c.AddLinkQosData(10, 10, 1);
  b.AddLinkQosData(10, 10, 1);
  for (int i = 0; i < 3; ++i) {
    sim.advance(110000);
    c.AddLinkQosData(10, 10, 1);
    b.AddLinkQosData(10, 10, 1);
  }
  // 330 s since the first sample: only the broadcasting copy, which ages
  // from its oldest sample, started again.
  EXPECT_EQ(c.sampleCount(), 4u);
  EXPECT_EQ(b.sampleCount(), 1u);
  sim.advance(400000);
  c.AddLinkQosData(10, 10, 1);
  EXPECT_EQ(c.sampleCount(), 1u);
}

TEST_F(LinkQosTest, OfflineAfterTwentySeconds) {
  communication::MediaLinkQos q;
  EXPECT_FALSE(q.isOffline());
  q.AddLinkQosData(1, 1, 1);
  sim.advance(20000);
  EXPECT_FALSE(q.isOffline());
  sim.advance(1);
  EXPECT_TRUE(q.isOffline());
}

TEST_F(LinkQosTest, BroadcastingUplinkBandwidth) {
  broadcasting::MediaLinkQos q;
  q.setMaxBitRate(600);
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(100));
  q.setLinkBwe(539);
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(100));  // below 0.9 of the maximum
  q.setLinkBwe(540);
  EXPECT_TRUE(q.isGoodEnoughUpLinkBW(100));
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(540));
  // A full loss window judges the newest eight estimates.
  for (int i = 0; i < 16; ++i) q.AddLinkQosData(0, 0, 1);
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(100));
  for (int i = 0; i < 5; ++i) q.setLinkBwe(200);
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(100));  // seven estimates only
  q.setLinkBwe(50);
  EXPECT_TRUE(q.isGoodEnoughUpLinkBW(100));  // seven of the eight above
  q.setLinkBwe(50);
  EXPECT_FALSE(q.isGoodEnoughUpLinkBW(100));
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
