// The statistics tick on a simulated clock: the period's records, the sent
// rate over the period as it was, freezes, and the custom mode's automatic
// stream switch.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "chat_engine/video_engine/tests/video_engine_test_support.h"
#include "system_wrappers/interface/clock.h"

namespace tavix {
namespace media {
namespace testing {
namespace {

void Receive(VideoEngine& engine, unsigned uid, uint32_t frame, uint8_t sequence = 0) {
  ReceiveCustomPacket(engine, uid, frame, sequence);
}

TEST(VideoEngineStats, TickReportsThePeriodAndJudgesTheSentRateOverIt) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  StatListener& listener = t.listener;
  TavixRTC::SimulatedClock& clock = t.clock;
  engine.checkUserOffline();  // the first tick only starts the period
  EXPECT_TRUE(listener.locals.empty());
  // 150000 bytes over 4 s is 300 kbit/s: within the target's margin (taking
  // the bytes over a fixed 2 s it would be 600 and sending would stop).
  std::vector<uint8_t> packet(1500, 0);
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(0, engine.SendVideoPacket(packet.data(), 1500, TavixRTC::kVideoFrameDelta, i, 0, 0, 0));
  }
  Receive(engine, 5, 1);
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  engine.FrameToRender(5, frame);
  clock.AdvanceTimeMilliseconds(4000);
  engine.checkUserOffline();
  ASSERT_EQ(1u, listener.locals.size());
  const int* local = listener.locals[0].values;
  EXPECT_EQ(150000, local[3]);
  EXPECT_EQ(100, local[6]);
  EXPECT_EQ(4000, local[27]);
  EXPECT_TRUE(engine.sendAllowed());
  ASSERT_EQ(1u, listener.remotes[0].size());
  const int* remote = listener.remotes[0][0].values;
  EXPECT_EQ(5, remote[0]);
  EXPECT_EQ(40, remote[3]);
  EXPECT_EQ(1, remote[2]);      // rendered (no view: counted at decode)
  EXPECT_EQ(1, remote[11]);     // decoded
  EXPECT_EQ(320, remote[5]);
  EXPECT_EQ(1, remote[20]);     // one rendered frame: the period was a freeze
  EXPECT_EQ(4000, remote[21]);
  EXPECT_EQ(1, remote[18]);
  EXPECT_EQ(1, remote[19]);
  // The counters start again; 1 MB over 2 s is too fast for the target.
  for (int i = 0; i < 700; ++i) engine.SendVideoPacket(packet.data(), 1500, TavixRTC::kVideoFrameDelta, i, 0, 0, 0);
  clock.AdvanceTimeMilliseconds(2000);
  engine.checkUserOffline();
  ASSERT_EQ(2u, listener.locals.size());
  EXPECT_EQ(1050000, listener.locals[1].values[3]);
  EXPECT_FALSE(engine.sendAllowed());
}

TEST(VideoEngineStats, BadReceptionSwitchesAUserDownAndBackOnlyAfter42Seconds) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  StatListener& listener = t.listener;
  TavixRTC::SimulatedClock& clock = t.clock;
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  uint32_t number = 1;
  // One tick: both users send; user 5 decodes when |good|, user 6 always.
  auto tick = [&](bool good) {
    Receive(engine, 5, number);
    Receive(engine, 6, number);
    if (good) engine.FrameToRender(5, frame);
    engine.FrameToRender(6, frame);
    ++number;
    clock.AdvanceTimeMilliseconds(2000);
    engine.checkUserOffline();
  };
  engine.checkUserOffline();
  tick(true);
  for (int i = 0; i < 4; ++i) tick(false);  // 1 good of the newest 5
  auto switchesOf5 = [&] {
    std::vector<int> types;
    for (const auto& s : listener.switches) {
      if (s.first == 5) types.push_back(s.second);
    }
    return types;
  };
  EXPECT_EQ((std::vector<int>{1}), switchesOf5());
  // Six good ticks come before 42 s have passed: no switch back yet.
  for (int i = 0; i < 6; ++i) tick(true);
  EXPECT_EQ((std::vector<int>{1}), switchesOf5());
  // Once 42 s have passed since the switch down, the next good tick goes back.
  while (switchesOf5().size() < 2 && number < 40) tick(true);
  EXPECT_EQ((std::vector<int>{1, 0}), switchesOf5());
  EXPECT_GE(number, 22u);  // 21 ticks of 2 s after the switch down
}

TEST(VideoEngineStats, FrameNumbersWrappingPast24BitsKeepAShortSpan) {
  TickedEngine t;
  VideoEngine& engine = t.engine();
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(320, 180, 15).Make(1, &frame);
  engine.checkUserOffline();
  // Two users, so that a bad sample could switch one down.
  for (uint32_t n : {0xFFFFFEu, 0xFFFFFFu, 0u, 1u}) {
    Receive(engine, 5, n);
    Receive(engine, 6, n + 100);
    engine.FrameToRender(5, frame);
    engine.FrameToRender(6, frame);
  }
  t.Tick(2000);
  ASSERT_EQ(1u, t.listener.remotes.size());
  for (const IVideoListener::RemoteVideoStat& stat : t.listener.remotes[0]) {
    if (stat.values[0] != 5) continue;
    EXPECT_EQ(0xFFFFFE, stat.values[18]);
    EXPECT_EQ(1, stat.values[19]);
  }
  // Four frames decoded of a span of four: a good sample.
  VideoUser* user = t.fixture.users.Lock(5, false);
  ASSERT_NE(nullptr, user);
  ASSERT_FALSE(user->networkSamples.empty());
  EXPECT_EQ(1, user->networkSamples.back().value);
  t.fixture.users.Unlock();
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix

namespace tavix {
namespace media {
namespace testing {
namespace {

TEST(VideoEngineStats, UserParamsListAtMost60Users) {
  EngineFixture f;
  VideoEngine& engine = f.MakeAndInit();
  for (unsigned uid = 1; uid <= 100; ++uid) {
    f.users.Lock(uid, true);
    f.users.Unlock();
  }
  // User 7 sends and a 640 x 360 picture of it is decoded.
  Receive(engine, 7, 1);
  TavixRTC::I420VideoFrame frame;
  NumberedFrames(640, 360, 15).Make(1, &frame);
  engine.FrameToRender(7, frame);
  engine.onNewPicRendered(7, 320, 180);
  engine.onNewPicRendered(7, 320, 180);
  EXPECT_EQ(" size 640 x 360 rendered 2 high 1 vedio 320 x 180 uid 7 connected 1 ", engine.getUserParams(7));
  EXPECT_EQ(" size 640 x 360 rendered 0 high 1 vedio 320 x 180 uid 7 connected 1 ", engine.getUserParams(7));
  EXPECT_EQ(" size 0 x 0 rendered 0 high 0 vedio 0 x 0 uid 0 connected 0 ", engine.getUserParams(500));
  const std::string all = engine.getUserParams();
  EXPECT_EQ(0u, all.find(" users: 60\n"));
  size_t lines = 0;
  for (char c : all) lines += c == '\n';
  EXPECT_EQ(62u, lines);  // the count, 60 users, the settings
  EXPECT_NE(std::string::npos, all.find(" bpscfg 0 fpscfg 15 sizecfg 640 x 360 \n"));
}

}  // namespace
}  // namespace testing
}  // namespace media
}  // namespace tavix
