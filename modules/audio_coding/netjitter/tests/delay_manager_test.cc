// The delay estimate: histogram target, limits, peak detection and the
// long-period prediction, driven packet by packet on a simulated clock.
#include "modules/audio_coding/netjitter/delay_manager.h"

#include <algorithm>
#include <limits>

#include "gtest/gtest.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

// Feeds DelayManager packets on a simulated clock and reads back its histogram of inter-arrival
// times, its target level and its limits. Next() moves the manager's counters and the clock by the
// same time before it passes on the packet, since the gap is measured with the counters while the
// long-period predictor dates its episodes by the clock. Levels are packets times 256, and
// histogram entries are probabilities with 2^30 for 1. Further down, DelayPeakDetector and
// LongPeriodPredictor are driven directly, the first through its counter and the second through
// the clock.
constexpr int kRate = 16000;
constexpr int kFrame = 320;  // 20 ms at 16 kHz

class DelayManagerTest : public ::testing::Test {
 protected:
  DelayManagerTest() : clock_(1000000), dm_(300, &detector_, &clock_) {}

  // One packet |elapsed_ms| after the previous one, |seq_step| numbers on.
  void Next(int elapsed_ms, int seq_step = 1, bool late = false) {
    dm_.UpdateCounters(elapsed_ms);
    clock_.AdvanceTimeMilliseconds(elapsed_ms);
    seq_ = static_cast<uint16_t>(seq_ + seq_step);
    ts_ += static_cast<uint32_t>(seq_step) * kFrame;
    ASSERT_EQ(0, dm_.Update(seq_, ts_, kRate, late));
  }
  // The first packet only gives a reference for sequence number and timestamp; gaps are measured
  // from the second one on.
  void First() { ASSERT_EQ(0, dm_.Update(seq_, ts_, kRate, false)); }

  SimulatedClock clock_;
  DelayPeakDetector detector_;
  DelayManager dm_;
  uint16_t seq_ = 100;
  uint32_t ts_ = 5000;
};

TEST_F(DelayManagerTest, SteadyPacketsHoldOnePacket) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  for (int i = 0; i < 300; ++i) Next(20);
  EXPECT_EQ(256, dm_.TargetLevel());
  int lower = 0, higher = 0;
  dm_.BufferLimits(&lower, &higher);
  EXPECT_EQ(256, lower);
  EXPECT_EQ(512, higher);
  EXPECT_EQ(20, dm_.least_required_delay_ms());
  EXPECT_FALSE(dm_.PeakFound());
}

TEST_F(DelayManagerTest, RateNotPositiveIsRefused) {
  EXPECT_EQ(-1, dm_.Update(1, 2, 0, false));
  EXPECT_EQ(-1, dm_.Update(1, 2, -8000, false));
  EXPECT_EQ(-1, dm_.SetPacketAudioLength(0));
}

// The first update after a reset has a factor of 0, so the whole probability
// lands on the observed inter-arrival time: the entry pins it exactly.
int ObservedIat(const DelayManager& dm) {
  // The result is -1 when the weight is spread over several entries, so this helper suits only the
  // first measured gap.
  const auto& v = dm.iat_vector();
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == (1 << 30)) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(DelayManagerTest, InterArrivalTimesInPackets) {
  struct Case {
    int elapsed_ms;
    int seq_step;
    int iat;
  } cases[] = {
      {20, 1, 1}, {60, 3, 1},  // two missing in between: still one packet
      {60, 1, 3}, {0, 1, 0},   {100, 2, 4}, {20, 6, 0},  // never below 0
      {5000, 1, 64},            // capped
  };
  // Each case needs its own manager, because only the first measured gap has a factor of 0. The
  // result is the elapsed time in packets minus the sequence numbers skipped: 100 ms and step 2
  // give 5 - 1 = 4, 20 ms and step 6 give 1 - 5, raised to 0, and 5000 ms gives 250, cut to 64.
  for (const Case& c : cases) {
    DelayPeakDetector detector;
    DelayManager dm(300, &detector, &clock_);
    ASSERT_EQ(0, dm.SetPacketAudioLength(20));
    ASSERT_EQ(0, dm.Update(10, 1000, kRate, false));
    dm.UpdateCounters(c.elapsed_ms);
    ASSERT_EQ(0, dm.Update(static_cast<uint16_t>(10 + c.seq_step),
                           1000 + static_cast<uint32_t>(c.seq_step) * kFrame, kRate, false));
    EXPECT_EQ(c.iat, ObservedIat(dm)) << c.elapsed_ms << " ms, step " << c.seq_step;
  }
}

TEST_F(DelayManagerTest, ReorderedPacketCountsTheWayBack) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  ASSERT_EQ(0, dm_.Update(10, 1000, kRate, false));
  dm_.UpdateCounters(20);
  // Two numbers back: 1 packet of time plus (last + 1 - seq) = 3.
  ASSERT_EQ(0, dm_.Update(8, 1000 - 2 * kFrame, kRate, false));
  EXPECT_EQ(4, ObservedIat(dm_));
}

TEST_F(DelayManagerTest, TimestampJumpKeepsTheKnownPacketLength) {
  // 2 s in one sequence step (and a jump past 2^31 / 1000) are not a packet length.
  for (uint32_t jump : {32000u, 0x7FFFFFF0u}) {
    DelayPeakDetector detector;
    DelayManager dm(300, &detector, &clock_);
    ASSERT_EQ(0, dm.SetPacketAudioLength(20));
    ASSERT_EQ(0, dm.Update(10, 1000, kRate, false));
    dm.UpdateCounters(40);
    ASSERT_EQ(0, dm.Update(11, 1000 + jump, kRate, false));
    // 40 ms over the stored 20 ms gives 2. A length of 2 s taken from the timestamps would give 0.
    EXPECT_EQ(2, ObservedIat(dm)) << jump;
  }
}

TEST_F(DelayManagerTest, PacketLengthLearntFromTimestamps) {
  // Without a stored length the timestamps give 20 ms.
  First();
  dm_.UpdateCounters(40);
  seq_ = static_cast<uint16_t>(seq_ + 1);
  ts_ += kFrame;
  ASSERT_EQ(0, dm_.Update(seq_, ts_, kRate, false));
  EXPECT_EQ(2, ObservedIat(dm_));
}

TEST_F(DelayManagerTest, CountersSaturate) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  const int big = std::numeric_limits<int>::max();
  dm_.UpdateCounters(big);
  // A plain sum of the two would overflow an int. The counter has to stay at the top, where the
  // gap still ends in histogram entry 64.
  dm_.UpdateCounters(big);
  Next(0);
  EXPECT_EQ(64, ObservedIat(dm_));
}

TEST_F(DelayManagerTest, MinimumDelayRaisesTargetAndIsBounded) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  // The maximum is raised first because the default of 1024 ms would refuse the 4500 ms below.
  ASSERT_TRUE(dm_.SetMaximumDelay(6000));
  First();
  for (int i = 0; i < 100; ++i) Next(20);
  EXPECT_EQ(256, dm_.TargetLevel());
  EXPECT_TRUE(dm_.SetMinimumDelay(100));
  // The target is recalculated with the next packet: 100 ms x 256 / 20 ms = 1280, five packets.
  Next(20);
  EXPECT_EQ(1280, dm_.TargetLevel());
  // 20 ms x 300 packets x 3 / 4 = 4500 ms.
  EXPECT_TRUE(dm_.SetMinimumDelay(4500));
  EXPECT_FALSE(dm_.SetMinimumDelay(4501));
  EXPECT_EQ(4500, dm_.GetMinimumDelay());
  // Above the maximum is refused first.
  ASSERT_TRUE(dm_.SetMinimumDelay(100));
  ASSERT_TRUE(dm_.SetMaximumDelay(200));
  EXPECT_FALSE(dm_.SetMinimumDelay(201));
  EXPECT_FALSE(dm_.SetDerivedMinimumDelay(201));
  EXPECT_TRUE(dm_.SetDerivedMinimumDelay(200));
  EXPECT_EQ(200, dm_.GetDerivedMinimumDelay());
}

TEST_F(DelayManagerTest, MinimumWithUnknownPacketLengthIsStored) {
  // 0 means no maximum. Without a packet length the buffer's capacity cannot be turned into
  // milliseconds, so 9000 is accepted although 4500 is the bound for 20 ms packets.
  ASSERT_TRUE(dm_.SetMaximumDelay(0));
  EXPECT_TRUE(dm_.SetMinimumDelay(9000));
  EXPECT_EQ(9000, dm_.GetMinimumDelay());
}

TEST_F(DelayManagerTest, MaximumDelayRules) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  EXPECT_FALSE(dm_.SetMaximumDelay(10));
  EXPECT_TRUE(dm_.SetMaximumDelay(20));
  ASSERT_TRUE(dm_.SetMinimumDelay(20));
  // The multi-frame value is accepted above the maximum of 20 in force. From then on it is the
  // lower bound for a new maximum: 40 fails and 60 passes, while 0 passes because it removes the
  // maximum.
  ASSERT_TRUE(dm_.AdjustMinDelayForMultiFrame(60));
  EXPECT_FALSE(dm_.SetMaximumDelay(40));
  EXPECT_TRUE(dm_.SetMaximumDelay(0));
  EXPECT_EQ(0, dm_.maximum_delay_ms());
  EXPECT_TRUE(dm_.SetMaximumDelay(60));
}

TEST_F(DelayManagerTest, MaximumAndCapacityLimitTarget) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  ASSERT_TRUE(dm_.SetMaximumDelay(0));
  ASSERT_TRUE(dm_.SetMinimumDelay(4500));
  First();
  Next(20);
  // Three quarters of 300 packets are 225, and 225 x 256 = 57600, the same as 4500 ms of 20 ms
  // packets.
  EXPECT_EQ((3 * 300 * 256) >> 2, dm_.TargetLevel());
  ASSERT_TRUE(dm_.SetMinimumDelay(0));
  ASSERT_TRUE(dm_.AdjustMinDelayForMultiFrame(60));
  ASSERT_TRUE(dm_.SetMaximumDelay(100));
  Next(20);
  EXPECT_EQ(768, dm_.TargetLevel());
  ASSERT_TRUE(dm_.AdjustMinDelayForMultiFrame(0));
  EXPECT_FALSE(dm_.SetDerivedMinimumDelay(200));  // above the maximum
  ASSERT_TRUE(dm_.SetMaximumDelay(0));
  ASSERT_TRUE(dm_.SetDerivedMinimumDelay(200));
  Next(20);
  EXPECT_EQ(2560, dm_.TargetLevel());
}

TEST_F(DelayManagerTest, UnknownPacketLengthGivesWideWindow) {
  int lower = 0, higher = 0;
  dm_.BufferLimits(&lower, &higher);
  EXPECT_EQ(1024, lower);
  EXPECT_EQ(1024 + 32767, higher);
  dm_.BufferLimits(nullptr, &higher);  // logged, nothing written
  EXPECT_EQ(1024 + 32767, higher);
}

TEST_F(DelayManagerTest, LastDecoderTypeMarksComfortNoiseAndDtmf) {
  EXPECT_EQ(1, dm_.last_pack_cng_or_dtmf());
  dm_.LastDecoderType(kDecoderOpus);
  EXPECT_EQ(-1, dm_.last_pack_cng_or_dtmf());
  // Speech turns a flag of 1 into -1 but leaves 0 alone. The loop below sets 0 before each type,
  // so the type itself has to raise the flag.
  dm_.set_last_pack_cng_or_dtmf(0);
  dm_.LastDecoderType(kDecoderOpus);
  EXPECT_EQ(0, dm_.last_pack_cng_or_dtmf());
  for (NetJitterDecoder kind :
       {kDecoderAVT, kDecoderCNGnb, kDecoderCNGwb, kDecoderCNGswb32kHz, kDecoderCNGswb48kHz}) {
    dm_.set_last_pack_cng_or_dtmf(0);
    dm_.LastDecoderType(kind);
    EXPECT_EQ(1, dm_.last_pack_cng_or_dtmf()) << kind;
  }
}

TEST_F(DelayManagerTest, AverageIatInPartsPerMillion) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  Next(20);
  // The value is the mean's excess over one packet, in millionths: a steady 1 gives 0, and 3 gives
  // (3 - 1) x 1000000.
  EXPECT_EQ(0, dm_.AverageIAT());
  // A mean of 3 packets: overflowed in 32 bits.
  DelayPeakDetector detector;
  DelayManager dm(300, &detector, &clock_);
  ASSERT_EQ(0, dm.SetPacketAudioLength(20));
  ASSERT_EQ(0, dm.Update(1, 0, kRate, false));
  dm.UpdateCounters(60);
  ASSERT_EQ(0, dm.Update(2, kFrame, kRate, false));
  EXPECT_EQ(2000000, dm.AverageIAT());
}

TEST_F(DelayManagerTest, HistogramStaysNormalised) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  const int pattern[] = {20, 0, 40, 20, 100, 0, 0, 20, 60};
  for (int round = 0; round < 40; ++round) {
    for (int e : pattern) Next(e);
  }
  int64_t sum = 0;
  for (int v : dm_.iat_vector()) {
    EXPECT_GE(v, 0);
    sum += v;
  }
  EXPECT_NEAR(static_cast<double>(1 << 30), static_cast<double>(sum), 1 << 16);
  EXPECT_EQ(32748 - 3, dm_.iat_factor());  // the first value where the step is 0
}

TEST_F(DelayManagerTest, StreamingCumulativeSumInSixtyFourBits) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  dm_.set_streaming_mode(true);
  // About 53.7 million packets of 20 ms, which times 256 no longer fits 32 bits; a wrapped sum
  // could be negative.
  dm_.UpdateCounters(std::numeric_limits<int>::max() / 2);
  Next(0);
  EXPECT_GT(dm_.max_iat_cumulative_sum(), 0);
  // Raised to the cumulative maximum, then held by the 1024 ms maximum.
  EXPECT_EQ(1024 * 256 / 20, dm_.TargetLevel());
}

TEST_F(DelayManagerTest, ResetKeepsLengthAndDelays) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  ASSERT_TRUE(dm_.SetMinimumDelay(100));
  dm_.set_streaming_mode(true);
  dm_.set_last_pack_cng_or_dtmf(0);
  dm_.Reset();
  EXPECT_FALSE(dm_.streaming_mode());
  // Four packets x 256. The minimum of 100 ms that was kept would ask for 1280, but it takes
  // effect only when a packet recalculates the target.
  EXPECT_EQ(1024, dm_.TargetLevel());
  EXPECT_EQ(4, dm_.base_target_level());
  EXPECT_EQ(1, dm_.last_pack_cng_or_dtmf());
  EXPECT_EQ(20, dm_.packet_len_ms());
  EXPECT_EQ(100, dm_.GetMinimumDelay());
  EXPECT_EQ(0x2001 << 16, dm_.iat_vector()[0]);
  EXPECT_EQ(0x1000 << 16, dm_.iat_vector()[1]);
  EXPECT_EQ(0, dm_.iat_vector()[15]);
}

TEST_F(DelayManagerTest, LatePacketSkipsPeakAndPredictor) {
  ASSERT_EQ(0, dm_.SetPacketAudioLength(20));
  First();
  for (int i = 0; i < 100; ++i) Next(20);
  ASSERT_EQ(0, dm_.iat_vector()[40]);
  // 800 ms are 40 packets. A late packet enters the histogram at 40 but starts neither a peak nor
  // an episode.
  Next(800, 1, /*late=*/true);
  EXPECT_GT(dm_.iat_vector()[40], 0);
  EXPECT_EQ(-1, detector_.peak_period_counter_ms());
  EXPECT_FALSE(dm_.long_period_predictor().episode_open());
  EXPECT_EQ(256, dm_.TargetLevel());
  // The same packet in time opens both.
  Next(20);
  Next(800);
  EXPECT_EQ(0, detector_.peak_period_counter_ms());
  EXPECT_TRUE(dm_.long_period_predictor().episode_open());
}

TEST(DelayPeakDetectorTest, PeaksFiveSecondsApartAndReset) {
  DelayPeakDetector d;
  d.SetPacketAudioLength(20);  // threshold 78 / 20 = 3
  EXPECT_FALSE(d.Update(7, 4));  // not above 4 + 3, not above 8
  EXPECT_EQ(-1, d.peak_period_counter_ms());
  EXPECT_FALSE(d.Update(5, 1));  // above 2 x 1: the first peak starts the counter
  EXPECT_EQ(0, d.peak_period_counter_ms());
  d.IncrementCounter(5000);
  EXPECT_FALSE(d.Update(8, 4));  // above 4 + 3: one period in the history
  EXPECT_EQ(1u, d.num_peaks());
  d.IncrementCounter(5000);
  EXPECT_TRUE(d.Update(12, 4));  // two periods
  EXPECT_EQ(12, d.MaxPeakHeight());
  EXPECT_EQ(5000, d.MaxPeakPeriod());
  // Within twice the longest period without a peak the pattern holds.
  d.IncrementCounter(10000);
  EXPECT_TRUE(d.Update(1, 4));
  d.IncrementCounter(1);
  // 10001 ms is just past 2 x 5000. Updates without a peak leave the counter running, so the next
  // 10000 make 20001 and cross the 20 s limit.
  EXPECT_FALSE(d.Update(1, 4));
  d.IncrementCounter(10000);
  EXPECT_FALSE(d.Update(9, 1));  // above 20 s: reset
  EXPECT_EQ(0u, d.num_peaks());
  EXPECT_EQ(-1, d.peak_period_counter_ms());
  EXPECT_FALSE(d.peak_found());
}

TEST(DelayPeakDetectorTest, HistoryKeepsEightAndMidGapRestartsCounter) {
  DelayPeakDetector d;
  d.SetPacketAudioLength(20);
  d.Update(10, 1);
  for (int i = 0; i < 12; ++i) {
    d.IncrementCounter(1000 + i);
    d.Update(10, 1);
  }
  EXPECT_EQ(8u, d.num_peaks());
  EXPECT_EQ(1011, d.MaxPeakPeriod());
  d.IncrementCounter(15000);  // between 10 and 20 s: counter restarts, nothing stored
  d.Update(10, 1);
  EXPECT_EQ(0, d.peak_period_counter_ms());
  EXPECT_EQ(8u, d.num_peaks());
  d.Reset();
  EXPECT_EQ(-1, d.MaxPeakHeight());
  EXPECT_EQ(-1, d.MaxPeakPeriod());
}

class LongPeriodPredictorTest : public ::testing::Test {
 protected:
  LongPeriodPredictorTest() : clock_(0), lpp_(&clock_) { lpp_.SetPacketAudioLength(20); }
  // Moves the clock to an absolute time. Calls must go forward, as the step is the difference from
  // now.
  void At(int64_t ms) { clock_.AdvanceTimeMilliseconds(ms - clock_.TimeInMilliseconds()); }
  // One high sample at |t| and the low one that closes the episode 1.5 s later.
  void Episode(int64_t t, int iat = 30) {
    At(t);
    lpp_.Update(iat, 2);
    At(t + 1500);
    lpp_.Update(1, 2);
  }
  SimulatedClock clock_;
  LongPeriodPredictor lpp_;
};

TEST_F(LongPeriodPredictorTest, ThreeEpisodesTwentySecondsApartPredict) {
  Episode(10000);
  Episode(30000);
  ASSERT_EQ(1u, lpp_.periods().size());
  EXPECT_EQ(20000, lpp_.periods().front().period_ms);
  // A period runs from the start of one episode to the start of the next, and the height is 30
  // packets x 20 ms = 600.
  EXPECT_EQ(600, lpp_.periods().front().height_ms);
  EXPECT_TRUE(lpp_.predictions().empty());
  Episode(50000);
  ASSERT_EQ(1u, lpp_.periods().size());
  EXPECT_EQ(2, lpp_.periods().front().count);
  ASSERT_EQ(1u, lpp_.predictions().size());
  // The second matching period brings the prediction. It starts 80 percent of the 20 s period
  // after the last episode's start, asks for 600 x 1.25 = 750 ms, and lasts 5 s, so 70999 is still
  // inside and 71000 is not.
  EXPECT_EQ(50000 + 16000, lpp_.predictions().front().start_ms);
  EXPECT_EQ(750, lpp_.predictions().front().delay_ms);
  At(65999);
  EXPECT_EQ(0, lpp_.GetMinimumDelay());
  At(66000);
  EXPECT_EQ(750 / 20, lpp_.GetMinimumDelay());
  At(70999);
  EXPECT_EQ(750 / 20, lpp_.GetMinimumDelay());
  At(71000);
  EXPECT_EQ(0, lpp_.GetMinimumDelay());
  // Asking after the end has also removed the expired prediction.
  EXPECT_TRUE(lpp_.predictions().empty());
}

TEST_F(LongPeriodPredictorTest, HighSampleRule) {
  // 2 x target must not exceed the time, and (time - target) x 20 ms above 99.
  struct Case {
    int iat, target;
    bool high;
  } cases[] = {{8, 4, false}, {9, 4, true}, {4, 2, false}, {7, 2, true}, {13, 7, false}, {14, 7, true},
               {15, 7, true}};
  // 8 against 4 meets the ratio but is only 80 ms over, while 9 gives 100 ms. 13 against 7 is 120
  // ms over but less than twice the target; 14 meets that exactly.
  for (const Case& c : cases) {
    LongPeriodPredictor lpp(&clock_);
    lpp.SetPacketAudioLength(20);
    lpp.Update(c.iat, c.target);
    EXPECT_EQ(c.high, lpp.episode_open()) << c.iat << " / " << c.target;
  }
}

TEST_F(LongPeriodPredictorTest, PeriodsOutsideTwelveToThirtyFiveSecondsIgnored) {
  Episode(10000);
  Episode(20000);  // 10 s
  Episode(60000);  // 40 s
  EXPECT_TRUE(lpp_.periods().empty());
}

TEST_F(LongPeriodPredictorTest, PredictionsBounded) {
  for (int i = 0; i < 16; ++i) Episode(10000 + 20000 * i);
  EXPECT_EQ(LongPeriodPredictor::kMaxPredictions, lpp_.predictions().size());
  EXPECT_LE(lpp_.periods().size(), LongPeriodPredictor::kMaxPeriods);
  EXPECT_LE(lpp_.episodes().size(), 3u);
}

TEST_F(LongPeriodPredictorTest, PeriodListBoundedUnderIrregularEpisodes) {
  // Episodes at seeded irregular gaps and heights: every period between 12 and
  // 35 s that matches none kept joins the list, which must stay bounded.
  uint32_t state = 12345;
  // The fixed seed repeats the same sequence in each run. Unsigned arithmetic wraps, and the shift
  // drops the lowest bits, which vary least in such a generator.
  auto next = [&state](int lo, int hi) {
    state = state * 1103515245u + 12345u;
    return lo + static_cast<int>((state >> 8) % static_cast<uint32_t>(hi - lo + 1));
  };
  int64_t t = 10000;
  size_t peak = 0;
  for (int i = 0; i < 400; ++i) {
    Episode(t, next(10, 40));
    peak = std::max(peak, lpp_.periods().size());
    ASSERT_LE(lpp_.periods().size(), LongPeriodPredictor::kMaxPeriods);
    ASSERT_LE(lpp_.predictions().size(), LongPeriodPredictor::kMaxPredictions);
    // At least 1600 ms, longer than the 1500 ms an episode takes, so the clock is not asked to go
    // back.
    t += next(1600, 36000);
  }
  // Shows that the list did grow, since an empty one would meet the bounds above as well.
  EXPECT_GE(peak, 3u);
}

TEST_F(LongPeriodPredictorTest, InactiveWithoutPacketLength) {
  LongPeriodPredictor lpp(&clock_);
  EXPECT_EQ(-1, lpp.SetPacketAudioLength(0));
  // 60 against 1 would count as high if a packet length were known; without one the sample is
  // ignored.
  lpp.Update(60, 1);
  EXPECT_FALSE(lpp.episode_open());
  EXPECT_EQ(0, lpp.GetMinimumDelay());
}

}  // namespace
}  // namespace TavixRTC
