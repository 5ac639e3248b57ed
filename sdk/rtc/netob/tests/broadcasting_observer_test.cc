/*
 * Puts the broadcasting observer into a simulated call and checks the video options, frame rates
 * and quality grades that come out. Bandwidth estimates enter through the video statistics signal
 * and loss through link samples; results are read from the fake media engine, the observer's
 * getters or the recorded statistics. Joining already records video options, so tests that want
 * only the reaction to their own input clear them first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/rtc/call_base/video_profile.h"
#include "sdk/rtc/netob/net_observer.h"
#include "sdk/rtc/netob/tests/netob_fixture.h"

namespace tavix {
namespace rtc {
namespace netob {
namespace {

using testing::lastmileOb;
using testing::NetObCall;
using testing::NetworkStat;

// Profile 1 with role 1 selects the broadcasting observer; role 2 would give none.
struct Broadcaster : NetObCall {
  explicit Broadcaster(int videoProfile) : NetObCall(1, 1, "", videoProfile) {}
  // The frame rates the observer set (options whose only field is the adjustment).
  std::vector<int> frameRates() {
    std::vector<int> out;
    for (const auto& o : fakeMedia().videoOptions) {
      // An entry of -1 adjusts nothing, like the first one recorded on joining, so it is left out;
      // 0 would count as a rate.
      if (o.adjustedFrameRate >= 0) out.push_back(o.adjustedFrameRate);
    }
    return out;
  }
  // Leaves the clock alone, so a test with a hold to outlast must advance it between calls.
  void videoStat(uint32_t bwe) {
    protocol::PVideoStats s;
    s.local.value17 = bwe;
    call->signals().videoStat.emit(s);
  }
};

TEST(BroadcastingObserverTest, JoinPreparesTheProfilesVideo) {
  Broadcaster b(38);  // 640 x 360, 15 fps, 800 kbit/s
  ASSERT_NE(dynamic_cast<broadcasting::NetObserver*>(b.factory.observer), nullptr);
  EXPECT_EQ(b.ob().resolutionMode(), 1);
  EXPECT_TRUE(b.ob().needHandle());
  const auto& opts = b.fakeMedia().videoOptions;
  // The first entry turns resizing off without touching the rate; the second starts at 10, below
  // the profile's 15.
  ASSERT_GE(opts.size(), 2u);
  EXPECT_EQ(opts[0].autoResize, 0);
  EXPECT_EQ(opts[0].adjustedFrameRate, -1);
  EXPECT_EQ(opts[1].adjustedFrameRate, 10);
  EXPECT_EQ(b.ob().tactics().badDualLink, 30u);
}

TEST(BroadcastingObserverTest, ResolutionClasses) {
  struct Case {
    int width, height;
    int mode;
    bool handle;
  } cases[] = {{1280, 720, 1, true}, {960, 720, 2, true}, {240, 240, 3, true}, {500, 500, 0, false}};
  for (const Case& c : cases) {
    // The constructor takes only the profile id, so the custom size must be in place before the
    // call is built.
    ASSERT_EQ(VideoProfile::setVideoProfile(VideoProfile::kCustomProfile, c.width, c.height, 15, 500), 0);
    Broadcaster b(VideoProfile::kCustomProfile);
    EXPECT_EQ(b.ob().needHandle(), c.handle) << c.width << "x" << c.height;
    // The mode is compared for handled sizes only, so the 0 in the last row asserts nothing.
    if (c.handle) {
      EXPECT_EQ(b.ob().resolutionMode(), c.mode) << c.width << "x" << c.height;
    }
    b.videoStat(5000);
    if (!c.handle) {
      EXPECT_TRUE(b.frameRates().empty());
    }
  }
}

TEST(BroadcastingObserverTest, LadderGatesAndLevels) {
  {
    Broadcaster b(38);  // 360P at 15 fps: both gates fail, the ladder starts at 480
    b.fakeMedia().videoOptions.clear();
    b.videoStat(2000);
    EXPECT_EQ(b.frameRates(), std::vector<int>{15});
    EXPECT_EQ(b.ob().videoLevel(), 3u);
    // Once the hold has passed, level 3 again resends nothing.
    b.sim.advance(20000);
    b.videoStat(2000);
    EXPECT_EQ(b.frameRates(), std::vector<int>{15});
  }
  {
    Broadcaster b(35);  // 360 x 360 at 30 fps: the 240P ladder skips 480 (gate 31)
    b.fakeMedia().videoOptions.clear();
    b.videoStat(2000);
    // An ample 2000 still yields 24, not the profile's 30, because the 480 rung is skipped.
    EXPECT_EQ(b.frameRates(), std::vector<int>{24});
    EXPECT_EQ(b.ob().videoLevel(), 2u);
  }
}

TEST(BroadcastingObserverTest, PreferFrameRateStopsTheLadder) {
  NetObCall b(1, 1, "", 38);
  // Set after joining, so the observer has to consult the switch when the report arrives.
  b.call->params().videoPreferFrameRate.setValue(true);
  b.fakeMedia().videoOptions.clear();
  protocol::PVideoStats s;
  s.local.value17 = 2000;
  b.call->signals().videoStat.emit(s);
  EXPECT_TRUE(b.fakeMedia().videoOptions.empty());
}

TEST(BroadcastingObserverTest, TwoFortyFallbackPutsBackTheProfileRateOnce) {
  Broadcaster b(35);
  b.videoStat(2000);
  ASSERT_EQ(b.frameRates().back(), 24);
  b.fakeMedia().videoOptions.clear();
  // A full uplink window with bandwidth below every rung.
  for (int i = 0; i < 16; ++i) b.sample(1, 0, 0);
  // Three low reports, 5 s apart, must yield a single 30: the profile's own rate comes back once
  // and is not sent again.
  for (int i = 0; i < 3; ++i) {
    b.sim.advance(5000);
    b.videoStat(20);
  }
  EXPECT_EQ(b.frameRates(), std::vector<int>{30});
}

TEST(BroadcastingObserverTest, PeerRecordsAreOnlyLoggedAndUsersStay) {
  Broadcaster b(38);
  b.linkUp();
  b.ob().onRecvNetObPayload(9, lastmileOb(9, 2, 60, 60, 60, 60));
  EXPECT_TRUE(b.ob().peerStatus().empty());
  protocol::PAudioReport_v4 r;
  r.peerUid = 9;
  b.call->signals().audioStat.emit(r, signal::AudioReportData2{});
  // The offline signal must not remove user 9: the next statistics still hold two entries, uid 0
  // and uid 9.
  b.call->signals().peerOffline.emit(9, 0);
  b.factory.stats.clear();
  b.ob().onCallStat();
  ASSERT_EQ(b.factory.stats.size(), 2u);
  // No link: loss 0, grade 1; the peer gets the video link's grades.
  EXPECT_EQ(b.factory.stats[0], (NetworkStat{0, 1, 1}));
  EXPECT_EQ(b.factory.stats[1].uid, 9u);
  EXPECT_EQ(b.factory.stats[1].rx, 1);
  EXPECT_EQ(b.factory.stats[1].tx, 5);  // no bandwidth estimate passes any threshold
}

TEST(BroadcastingObserverTest, UplinkGradeFromBandwidth) {
  Broadcaster b(38);  // 360P row: 480, 380, 280, 200, 130
  b.videoStat(2000);
  EXPECT_EQ(b.ob().getQosUpLink(), 1);
  b.linkUp();
  for (int i = 0; i < 16; ++i) b.sample(1, 0, 0);
  for (int i = 0; i < 8; ++i) b.videoStat(300);
  EXPECT_EQ(b.ob().getQosUpLink(), 3);  // fails 480 and 380, passes 280
  for (int i = 0; i < 8; ++i) b.videoStat(100);
  EXPECT_EQ(b.ob().getQosUpLink(), 5);
  // Loss decides when it is worse.
  for (int i = 0; i < 16; ++i) b.sample(1, 12, 0);
  for (int i = 0; i < 8; ++i) b.videoStat(2000);
  // Loss 12 grades 3 and bandwidth 2000 alone would grade 1, so the worse 3 is reported.
  EXPECT_EQ(b.ob().getQosUpLink(), 3);
}

TEST(BroadcastingObserverTest, AudioOnlyBroadcasterEmptiesItsPacketTables) {
  Broadcaster b(38);
  b.linkUp();
  for (uint32_t i = 0; i < 50; ++i) {
    audio_packet_t p;
    p.sequence = i;
    p.length = 100;
    b.ob().onFilterAudioPacket(p);
  }
  EXPECT_EQ(b.ob().packetTableEntries(), 50u);
  // No video packet was passed in; the status cycle, due within these 2000 ms, must still empty
  // the table.
  b.sim.advance(2000);
  EXPECT_EQ(b.ob().packetTableEntries(), 0u);
}

}  // namespace
}  // namespace netob
}  // namespace rtc
}  // namespace tavix
