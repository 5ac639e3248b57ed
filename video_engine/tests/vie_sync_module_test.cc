// Audio/video synchronisation on a simulated clock with a test voice engine and
// a delay callback whose video delay is max(40 ms, the minimum set).
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/trace_lines.h"
#include "video_engine/vie_sync_module.h"

namespace TavixRTC {
namespace {

// Runs ViESyncModule in rounds: it reads the audio delay from this fake voice engine, reads the
// video delay from the callback and sets a new minimum there. That minimum decides the video delay
// read in the next round, so the tests watch a closed loop settle. The global g_tv_fec chooses
// between a standard and a custom mode with different smoothing and render times, and each test
// that depends on it sets it first. The last tests call the delay arithmetic directly, without the
// module.
class TestVoiceSync : public ChEVideoSync {
 public:
  int Release() override { return 0; }
  int GetPlayoutBufferSize(int&) override { return 0; }
  int SetMinimumPlayoutDelay(unsigned int, int) override { return 0; }
  int SetInitialPlayoutDelay(unsigned int uid, int ms) override {
    initial_delays.push_back({uid, ms});
    return 0;
  }
  int GetDelayEstimate(unsigned int, int* jitter, int* playout) override {
    // Leaves both outputs untouched, so a caller that ignored the result would work with its own
    // old values.
    if (fail) return -1;
    *jitter = jitter_ms;
    *playout = playout_ms;
    return 0;
  }
  int GetLeastRequiredDelayMs(unsigned int) override { return 0; }
  int SetInitTimestamp(unsigned int, unsigned int) override { return 0; }
  int SetInitSequenceNumber(unsigned int, short) override { return 0; }
  int GetPlayoutTimestamp(unsigned int, unsigned int&) override { return 0; }
  int GetNTP(unsigned int, unsigned int& high, unsigned int& low) override {
    high = ntp_high;
    low = ntp_low;
    return 0;
  }
  int GetLastReceivedTimestamp(unsigned int, unsigned int& ts) override {
    ts = last_ts;
    return 0;
  }
  int GetLastReceivedTimeMs(unsigned int, unsigned long long& ms) override {
    ms = last_ms;
    return 0;
  }

  int jitter_ms = 0;
  int playout_ms = 0;
  bool fail = false;
  // An NTP pair of 0 stands for no report yet; UpdateVoiceMeasurements answers it with -1.
  unsigned int ntp_high = 0, ntp_low = 0, last_ts = 0;
  unsigned long long last_ms = 0;
  std::vector<std::pair<unsigned int, int>> initial_delays;
};

class TestDelayCallback : public ViEDelaySyncCallback {
 public:
  // An unknown user is entered with 0, so the video delay starts at 40.
  int GetVideoDelayInMs(uint32_t uid) override { return std::max(40, minimum[uid]); }
  // The map keeps the latest value for the next GetVideoDelayInMs; the vector keeps the whole
  // history for the checks.
  void SetVideoMinimumDelay(uint32_t uid, int ms, bool) override {
    minimum[uid] = ms;
    minimums.push_back(ms);
  }
  void SetVideoMaximumDelay(uint32_t uid, int ms) override { maximums.push_back({uid, ms}); }
  void GetRemoteUserListForSync(std::deque<uint32_t>& uids) override {
    uids.assign(users.begin(), users.end());
  }
  std::map<uint32_t, int> minimum;
  std::vector<int> minimums;
  std::vector<std::pair<uint32_t, int>> maximums;
  std::vector<uint32_t> users{21};
};

// Sets the mode for one scope. The destructor restores it even when a failed ASSERT leaves the
// test early.
class OwnVideoMode {
 public:
  explicit OwnVideoMode(uint8_t on) : old_(g_tv_fec) { g_tv_fec = on; }
  ~OwnVideoMode() { g_tv_fec = old_; }

 private:
  uint8_t old_;
};

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() : clock_(5000000), sync_(nullptr, nullptr, &callback_, &voice_, &clock_) {}
  void Rounds(int n) {
    for (int i = 0; i < n; ++i) {
      // One step is the module's full interval of 1000 ms, so each Process call stands for one
      // regular round.
      clock_.AdvanceTimeMilliseconds(1000);
      sync_.Process();
    }
  }
  SimulatedClock clock_;
  TestVoiceSync voice_;
  TestDelayCallback callback_;
  // Declared last: it is built with pointers to the clock, voice engine and callback above, and is
  // destroyed before them.
  ViESyncModule sync_;
};

TEST_F(SyncTest, StandardModeClimbsToWithinIntegerStepsOfTheAudio) {
  OwnVideoMode mode(0);
  voice_.jitter_ms = 120;
  voice_.playout_ms = 40;
  Rounds(40);
  ASSERT_EQ(40u, callback_.minimums.size());
  // The audio delay is 120 + 40 = 160 and the video starts at 40. Each round closes an eighth of
  // the gap in whole milliseconds: 120 / 8 = 15 gives 55, 105 / 8 = 13 gives 68, 92 / 8 = 11 gives
  // 79.
  EXPECT_EQ((std::vector<int>{55, 68, 79}),
            std::vector<int>(callback_.minimums.begin(), callback_.minimums.begin() + 3));
  EXPECT_LT(callback_.minimums[23], 153);
  // At 153 the gap is 7, and 7 / 8 is 0 in integers, so the climb stops there in the 25th round.
  for (size_t i = 24; i < 40; ++i) EXPECT_EQ(153, callback_.minimums[i]) << i;
}

TEST_F(SyncTest, CustomModeSmoothsTowardTheAudioNeverAbove) {
  OwnVideoMode mode(1);
  voice_.jitter_ms = 60;
  voice_.playout_ms = 40;
  Rounds(20);
  ASSERT_EQ(20u, callback_.minimums.size());
  // The goal is 60 + 40 = 100 and the smoothing starts at 0, moving 30 % of the way each round:
  // 30, then 30 + 0.3 x 70 = 51.
  EXPECT_EQ(30, callback_.minimums[0]);
  EXPECT_EQ(51, callback_.minimums[1]);
  EXPECT_GE(callback_.minimums[11], 95);
  for (int m : callback_.minimums) EXPECT_LE(m, 100);
}

TEST_F(SyncTest, StandardModeZeroEstimateFreesTheVideoOnce) {
  OwnVideoMode mode(0);
  Rounds(10);
  EXPECT_TRUE(callback_.minimums.empty());
  // Ten zero rounds give one call: the maximum is not repeated while the estimate stays zero.
  ASSERT_EQ(1u, callback_.maximums.size());
  EXPECT_EQ(21u, callback_.maximums[0].first);
  EXPECT_EQ(10000, callback_.maximums[0].second);
}

TEST_F(SyncTest, MaximumDelayArrivesAtTheFourthZeroRound) {
  OwnVideoMode mode(0);
  Rounds(3);
  EXPECT_TRUE(callback_.maximums.empty());
  Rounds(1);
  EXPECT_EQ(1u, callback_.maximums.size());
  // A non-zero estimate starts the count again.
  voice_.jitter_ms = 50;
  Rounds(1);
  voice_.jitter_ms = 0;
  // Four zero rounds are needed again, so the non-zero round cleared the count as well as the sign
  // that the maximum had been set.
  Rounds(4);
  EXPECT_EQ(2u, callback_.maximums.size());
}

TEST_F(SyncTest, DisabledSyncInCustomModeClearsTheMinimum) {
  OwnVideoMode mode(1);
  voice_.jitter_ms = 60;
  // The audio estimate is not zero, so the minimum of 0 comes from the switch. It is set again in
  // each round.
  sync_.EnableAvSync(false);
  Rounds(2);
  EXPECT_EQ((std::vector<int>{0, 0}), callback_.minimums);
}

TEST_F(SyncTest, FailedEstimateSkipsTheUser) {
  // Created before the round, so that it sees the line the round traces.
  test::TraceLines traces;
  OwnVideoMode mode(0);
  voice_.fail = true;
  Rounds(1);
  EXPECT_TRUE(callback_.minimums.empty());
  EXPECT_TRUE(traces.Saw("VE_GetDelayEstimate error for user 21"));
}

TEST(SyncModuleTest, WithoutVoiceInterfaceTheRoundIsSkipped) {
  test::TraceLines traces;
  SimulatedClock clock(1000000);
  TestDelayCallback callback;
  ViESyncModule sync(nullptr, nullptr, &callback, nullptr, &clock);
  EXPECT_EQ(1000, sync.TimeUntilNextProcess());
  clock.AdvanceTimeMilliseconds(300);
  EXPECT_EQ(700, sync.TimeUntilNextProcess());
  // A skipped round still restarts the interval, which is why the next one is a full 1000 ms away
  // and not 700.
  sync.Process();
  EXPECT_EQ(1000, sync.TimeUntilNextProcess());
  EXPECT_TRUE(traces.Saw("sync interface or callback not registered"));
  EXPECT_EQ(-1, sync.SetTargetBufferingDelay(100));
}

TEST_F(SyncTest, TargetBufferingDelayReachesTheConfiguredUser) {
  // Names the user whose id SetTargetBufferingDelay passes to the voice engine.
  sync_.ConfigureSync(21, &voice_);
  EXPECT_EQ(0, sync_.SetTargetBufferingDelay(150));
  ASSERT_EQ(1u, voice_.initial_delays.size());
  EXPECT_EQ(21u, voice_.initial_delays[0].first);
  EXPECT_EQ(150, voice_.initial_delays[0].second);
}

TEST_F(SyncTest, StandardRenderTimeIsNowLessThePlayoutDelay) {
  OwnVideoMode mode(0);
  voice_.jitter_ms = 120;
  voice_.playout_ms = 40;
  // One round is needed for the module to learn the playout delay of 40. The jitter delay of 120
  // does not enter the render time.
  Rounds(1);
  EXPECT_EQ(clock_.TimeInMilliseconds() - 40, sync_.GetRenderTimeMs(21, 3000));
}

class CustomRenderTimeTest : public SyncTest {
 protected:
  void SetUp() override {
    g_tv_fec = 1;
    // GetRenderTimeMs answers an unknown user with the current time, so user 21 has to be made
    // known first.
    sync_.ConfigureSync(21, &voice_);
  }
  // Runs even after a fatal failure in the test body, so the custom mode does not reach later
  // tests.
  void TearDown() override { g_tv_fec = 0; }
};

TEST_F(CustomRenderTimeTest, AppliedDelayClimbsByAtMost100PerFrame) {
  voice_.jitter_ms = 300;
  voice_.playout_ms = 0;
  // The smoothed jitter delay climbs over rounds; hold it at a target far above.
  Rounds(30);
  ViESyncModule::UserSync user;
  ASSERT_TRUE(sync_.GetUser(21, &user));
  // Makes sure that the target is far enough away for the steps of 100 to show.
  ASSERT_GE(user.smoothed_jitter_delay_ms, 290);
  uint32_t ts = 90000;
  // The first frame only starts the timing: no delay is applied yet.
  EXPECT_EQ(clock_.TimeInMilliseconds(), sync_.GetRenderTimeMs(21, ts));
  std::vector<int> applied;
  for (int i = 0; i < 4; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    // 2970 ticks of the 90 kHz video clock are 33 ms, the same as the clock step, so only the
    // applied delay changes between frames.
    sync_.GetRenderTimeMs(21, ts += 2970);
    // user is a snapshot and has to be fetched again after each frame.
    sync_.GetUser(21, &user);
    applied.push_back(user.applied_delay_ms);
  }
  EXPECT_EQ(100, applied[0]);
  EXPECT_EQ(200, applied[1]);
  // From 200 the third step can already reach a target of up to 300; the fourth frame must be
  // there.
  EXPECT_EQ(user.smoothed_jitter_delay_ms, applied[3]);
}

TEST_F(CustomRenderTimeTest, FramesThirtyThreeMsApartRenderAtLeast13msApart) {
  voice_.jitter_ms = 200;
  Rounds(10);
  voice_.jitter_ms = 0;  // the target falls: render times may not collapse
  Rounds(2);
  uint32_t ts = 90000;
  int64_t last = sync_.GetRenderTimeMs(21, ts);
  for (int i = 0; i < 50; ++i) {
    if (i == 10) {
      voice_.jitter_ms = 5;
      // Brings a new target in the middle of the burst and moves the clock by 1000 ms.
      Rounds(1);
    }
    ts += 2970;
    int64_t t = sync_.GetRenderTimeMs(21, ts);  // frames arriving in a burst
    // The clock stands still between most frames, so the spacing has to come from the timestamps;
    // a falling delay may take at most 20 of their 33 ms.
    EXPECT_GE(t - last, 13) << i;
    last = t;
  }
}

TEST_F(CustomRenderTimeTest, StepBackOrFarAheadRestartsTheTiming) {
  const int64_t now = clock_.TimeInMilliseconds();
  EXPECT_EQ(now, sync_.GetRenderTimeMs(99, 1000));  // unknown user
  EXPECT_EQ(now, sync_.GetRenderTimeMs(21, 900000));
  clock_.AdvanceTimeMilliseconds(10);
  // The timestamp falls by 100000, so the old timing no longer fits and the frame is due now.
  EXPECT_EQ(clock_.TimeInMilliseconds(), sync_.GetRenderTimeMs(21, 800000));  // backwards
  EXPECT_EQ(clock_.TimeInMilliseconds(),
            sync_.GetRenderTimeMs(21, 800000 + 90u * 10001));  // over 10 s ahead
  ViESyncModule::UserSync user;
  sync_.GetUser(21, &user);
  // A restart also drops the delay built up so far.
  EXPECT_EQ(0, user.applied_delay_ms);
}

TEST(StreamSynchronizationTest, SmallAverageChangesNothing) {
  StreamSynchronization sync(1, 1);
  int audio = 0, video = 20;
  // The difference of 20 enters the average with a quarter, 5, which is below the limit of 30.
  EXPECT_FALSE(sync.ComputeDelays(0, 0, &audio, &video));
  EXPECT_EQ(20, video);
  EXPECT_EQ(0, audio);
}

TEST(StreamSynchronizationTest, VideoAheadGainsExtraVideoDelayBoundedAt80) {
  StreamSynchronization sync(1, 1);
  int audio = 0, video = 0;
  // Video arrives 400 ms earlier than its audio: the average crosses 30 at once.
  EXPECT_TRUE(sync.ComputeDelays(-400, 0, &audio, &video));
  EXPECT_EQ(50, video);  // average -100, change -50
  EXPECT_EQ(0, audio);
  // The extra 50 is kept inside sync, not in this variable, so the next result still builds on it.
  video = 0;
  EXPECT_TRUE(sync.ComputeDelays(-800, 0, &audio, &video));
  // Taken alone, -800 averages to -200 and half of that is 100, over the limit, so the result is
  // 50 + 80.
  EXPECT_EQ(130, video);  // capped at 80 more
  sync.SetTargetBufferingDelay(100);
  EXPECT_EQ(100, sync.base_target_delay_ms());
}

TEST(StreamSynchronizationTest, RelativeDelayNeedsTwoReports) {
  StreamSynchronization::Measurements audio, video;
  int relative = 0;
  EXPECT_FALSE(StreamSynchronization::ComputeRelativeDelay(audio, video, &relative));
  // Two reports a second apart on each stream; video captured 100 ms after the
  // audio it arrived with, received 100 ms later: relative delay 0.
  audio.rtcp.push_front(synchronization::RtcpMeasurement(100, 0, 8000));
  // The newest report goes in front. Two reports a second apart give the clock rate: 8000 ticks
  // for audio, 90000 for video.
  audio.rtcp.push_front(synchronization::RtcpMeasurement(101, 0, 16000));
  video.rtcp.push_front(synchronization::RtcpMeasurement(100, 0, 90000));
  video.rtcp.push_front(synchronization::RtcpMeasurement(101, 0, 180000));
  audio.latest_timestamp = 16000;
  audio.latest_receive_time_ms = 5000;
  video.latest_timestamp = 180000 + 9000;
  video.latest_receive_time_ms = 5150;
  ASSERT_TRUE(StreamSynchronization::ComputeRelativeDelay(audio, video, &relative));
  // The latest video packet was captured 9000 / 90 = 100 ms after the audio one and received 150
  // ms after it, so video is 50 ms late.
  EXPECT_EQ(50, relative);
}

TEST_F(SyncTest, VoiceMeasurementsKeepTheTwoNewestReports) {
  StreamSynchronization::Measurements m;
  EXPECT_EQ(-1, UpdateVoiceMeasurements(&m, 21, &voice_));  // NTP pair 0
  voice_.ntp_high = 100;
  voice_.last_ts = 8000;
  EXPECT_EQ(0, UpdateVoiceMeasurements(&m, 21, &voice_));
  // The same NTP pair again is accepted but not stored; a duplicate would leave no time between
  // the two reports.
  EXPECT_EQ(0, UpdateVoiceMeasurements(&m, 21, &voice_));
  EXPECT_EQ(1u, m.rtcp.size());
  voice_.ntp_high = 101;
  UpdateVoiceMeasurements(&m, 21, &voice_);
  voice_.ntp_high = 102;
  UpdateVoiceMeasurements(&m, 21, &voice_);
  // The third report pushes out the oldest, 100, and the newest stands in front.
  ASSERT_EQ(2u, m.rtcp.size());
  EXPECT_EQ(102u, m.rtcp.front().ntp_secs);
  EXPECT_EQ(101u, m.rtcp.back().ntp_secs);
}

}  // namespace
}  // namespace TavixRTC
