// Report-interval figures: the concealment map and its corrections from
// packet headers, frame counters, waiting times and receiver-report values.
#include "modules/audio_coding/netjitter/statistics_calculator.h"

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/buffer_level_filter.h"
#include "modules/audio_coding/netjitter/decision_logic.h"
#include "modules/audio_coding/netjitter/delay_manager.h"
#include "modules/audio_coding/netjitter/packet_buffer.h"
#include "modules/audio_coding/netjitter/rtcp.h"

namespace TavixRTC {
namespace {

constexpr int kRate = 16000;
constexpr int kBlock = 160;

class StatisticsTest : public ::testing::Test {
 protected:
  StatisticsTest()
      : buffer_(10), dm_(300, &detector_),
        logic_(DecisionLogic::Create(kRate, kBlock, kPlayoutOn, nullptr, buffer_, &dm_, &level_)) {
    stats_.SetFrameSize(kBlock);
    stats_.SetPackSize(320);
  }
  ~StatisticsTest() override { delete logic_; }

  // One output block whose decision was |op|.
  void Block(Operations op) {
    stats_.IncreaseCounter(kBlock, kRate);
    stats_.SetCurrOperation(op);
  }
  void Blocks(int n, Operations op) {
    for (int i = 0; i < n; ++i) Block(op);
  }
  NetJitterNetworkStatistics Report() {
    NetJitterNetworkStatistics s;
    stats_.GetNetworkStatistics(kRate, 0, 320, dm_, *logic_, &s);
    return s;
  }

  StatisticsCalculator stats_;
  PacketBuffer buffer_;
  DelayPeakDetector detector_;
  DelayManager dm_;
  BufferLevelFilter level_;
  DecisionLogic* logic_;
};

TEST_F(StatisticsTest, ConcealedFramesAndBursts) {
  struct Case {
    int run;
    uint16_t frames, longest, long_bursts, long_ms;
  } cases[] = {{3, 2, 2, 0, 0}, {19, 10, 10, 0, 0}, {20, 10, 10, 1, 200}, {45, 23, 23, 1, 450}};
  for (const Case& c : cases) {
    Blocks(5, kNormal);
    Blocks(c.run, kExpand);
    Blocks(5, kNormal);
    const NetJitterNetworkStatistics s = Report();
    EXPECT_EQ(c.frames, s.concealed_frames) << c.run;
    EXPECT_EQ(c.longest, s.longest_burst) << c.run;
    EXPECT_EQ(c.long_bursts, s.long_bursts) << c.run;
    EXPECT_EQ(c.long_ms, s.long_burst_duration_ms) << c.run;
  }
}

TEST_F(StatisticsTest, TwoRunsCountSeparately) {
  Blocks(20, kExpand);
  Block(kNormal);
  Blocks(21, kExpand);
  const NetJitterNetworkStatistics s = Report();
  EXPECT_EQ(21, s.concealed_frames);
  EXPECT_EQ(11, s.longest_burst);
  EXPECT_EQ(2, s.long_bursts);
  EXPECT_EQ(410, s.long_burst_duration_ms);
}

TEST_F(StatisticsTest, BlocksAfterTheLastShareItsFlag) {
  Blocks(199, kNormal);
  EXPECT_EQ(198, stats_.block_index());
  Blocks(50, kNormal);
  EXPECT_EQ(199, stats_.block_index());
  Block(kExpand);
  EXPECT_TRUE(stats_.concealed(199));
  Block(kNormal);
  EXPECT_FALSE(stats_.concealed(199));
  Block(kExpand);
  EXPECT_EQ(1, Report().concealed_frames);
  EXPECT_EQ(-1, stats_.block_index());
}

TEST_F(StatisticsTest, CorrectionAfterDecoding) {
  Block(kExpand);
  stats_.CorrectCurrOperation(kNormal);  // block 0 takes the decoded operation
  EXPECT_FALSE(stats_.concealed(0));
  Block(kExpand);
  stats_.CorrectCurrOperation(kNormal);  // previous not flagged: cleared
  EXPECT_FALSE(stats_.concealed(1));
  Block(kExpand);
  stats_.CorrectCurrOperation(kExpand);
  Block(kExpand);
  stats_.CorrectCurrOperation(kNormal);  // previous flagged: kept
  EXPECT_TRUE(stats_.concealed(3));
}

TEST_F(StatisticsTest, WithoutPacketsUnderDtxNothingCounts) {
  // The first interval leaves its newest header for the next one.
  Block(kNormal);
  stats_.InsertStatHeader(10, 3200, 0);
  Blocks(3, kExpand);
  Report();
  EXPECT_EQ(1u, stats_.num_headers());
  Blocks(200, kExpand);
  const NetJitterNetworkStatistics s = Report();
  EXPECT_EQ(0, s.concealed_frames);
  EXPECT_EQ(0, s.longest_burst);
}

TEST_F(StatisticsTest, FramesOfOnePacketClearTheirGap) {
  // Two headers with one sequence number: concealment between them is no loss.
  Block(kNormal);
  stats_.InsertStatHeader(7, 1000, 0);
  Blocks(4, kExpand);
  Block(kNormal);
  stats_.InsertStatHeader(7, 1320, 0);
  EXPECT_EQ(0, Report().concealed_frames);
}

TEST_F(StatisticsTest, BackwardsSequenceLeavesFlags) {
  Block(kNormal);
  stats_.InsertStatHeader(7, 1000, 0);
  Blocks(4, kExpand);
  Block(kNormal);
  stats_.InsertStatHeader(6, 1320, 0);
  EXPECT_EQ(2, Report().concealed_frames);
}

TEST_F(StatisticsTest, PauseOfTheSenderIsNoLoss) {
  // Consecutive numbers 100 ms apart in timestamp: 80 ms beyond one frame of
  // pause, so up to 8 flagged blocks between the headers are cleared.
  Block(kNormal);
  stats_.InsertStatHeader(20, 10000, 0);
  Blocks(10, kExpand);
  Block(kNormal);
  stats_.InsertStatHeader(21, 10000 + 1600, 0);
  EXPECT_EQ(1, Report().concealed_frames);
}

TEST_F(StatisticsTest, HeaderListBounded) {
  for (int i = 0; i < 500; ++i) {
    Block(kNormal);
    stats_.InsertStatHeader(static_cast<uint16_t>(i), static_cast<uint32_t>(i) * 320, 0);
  }
  EXPECT_EQ(StatisticsCalculator::kHeaderRecords, stats_.num_headers());
  Report();
  EXPECT_EQ(1u, stats_.num_headers());
}

TEST_F(StatisticsTest, FrameSizeChangeDropsHeadersAndFlags) {
  Block(kExpand);
  stats_.InsertStatHeader(1, 1, 0);
  stats_.SetFrameSize(kBlock);
  EXPECT_EQ(1u, stats_.num_headers());
  stats_.SetFrameSize(320);
  EXPECT_EQ(0u, stats_.num_headers());
  EXPECT_FALSE(stats_.concealed(0));
}

TEST_F(StatisticsTest, RedundancyShortfall) {
  stats_.SetOrigPackSize(960, 1);
  EXPECT_EQ(10000u, stats_.duplicate_frames());
  for (uint16_t seq = 0; seq < 10; ++seq) stats_.RecordSeqNumber(seq, false, false);
  EXPECT_EQ(0, Report().redundancy_shortfall);  // first report after the change
  for (uint16_t seq = 0; seq < 10; ++seq) stats_.RecordSeqNumber(seq, false, false);
  stats_.IncDupPacketNumber(false);
  stats_.IncDupPacketNumber(false);
  stats_.IncDupPacketNumber(true);
  // (320 / 160) x (1 x 10 - 2) / 2 = 8.
  EXPECT_EQ(8, Report().redundancy_shortfall);
  stats_.SetOrigPackSize(960, 1);  // unchanged: nothing reset
  EXPECT_EQ(0u, stats_.duplicate_frames());
}

TEST_F(StatisticsTest, FrameCountersAndInTimePercentage) {
  for (uint16_t seq = 0; seq < 3; ++seq) {
    stats_.RecordSeqNumber(seq, false, false);
    stats_.RecordSeqNumber(seq, false, false);  // a second frame of the packet
  }
  stats_.RecordSeqNumber(512, false, false);  // same slot as 0
  stats_.PacketExpired(0, false);
  stats_.PacketExpired(1, false);
  stats_.PacketExpired(2, true);
  stats_.IncFrameNumber(false);
  stats_.IncFrameNumber(true);
  stats_.IncDecodedFrameNumber(true);
  stats_.IncDecodedFrameNumber(false);
  const NetJitterNetworkStatistics s = Report();
  EXPECT_EQ(3, s.received_sequence_numbers);
  EXPECT_EQ(((((2 << 14) / 7) * 100) >> 14), s.in_time_percentage);
  EXPECT_EQ(2, s.accepted_frames);
  EXPECT_EQ(1, s.late_frames);
  EXPECT_EQ(2, s.decoded_frames);
  EXPECT_EQ(1, s.good_decoded_frames);
  const NetJitterNetworkStatistics empty = Report();
  EXPECT_EQ(0, empty.received_sequence_numbers);
  EXPECT_EQ(0, empty.in_time_percentage);
}

TEST_F(StatisticsTest, CountersSaturateInTheRecord) {
  for (int i = 0; i < 70000; ++i) {
    stats_.IncFrameNumber(true);
    stats_.PacketExpired(0, false);
    stats_.RecordSeqNumber(0, false, false);
  }
  const NetJitterNetworkStatistics s = Report();
  EXPECT_EQ(65535, s.accepted_frames);
  EXPECT_EQ(65535, s.late_frames);
  EXPECT_EQ(100, s.in_time_percentage);
}

TEST_F(StatisticsTest, RatesInQ14) {
  Blocks(10, kNormal);  // 1600 timestamps
  stats_.LostSamples(400);
  stats_.AcceleratedSamples(160);
  stats_.PreemptiveExpandedSamples(3200);
  stats_.AddZeros(80);
  NetJitterNetworkStatistics s = Report();
  EXPECT_EQ(4096, s.packet_loss_rate);
  EXPECT_EQ(1638, s.accelerate_rate);
  EXPECT_EQ(16384, s.preemptive_rate);
  EXPECT_EQ(80, s.added_zero_samples);
  s = Report();
  EXPECT_EQ(0, s.packet_loss_rate);
  EXPECT_EQ(0, s.added_zero_samples);
  // A minute without a report restarts the loss window, and the stretch
  // rates with it (they are shares of the same window).
  stats_.LostSamples(100);
  stats_.AcceleratedSamples(100000);
  Blocks(6001, kNormal);  // the window restarts at the last of these
  Blocks(10, kNormal);
  stats_.AcceleratedSamples(160);
  s = Report();
  EXPECT_EQ(0, s.packet_loss_rate);
  EXPECT_EQ(16384 / 10, s.accelerate_rate);
}

TEST_F(StatisticsTest, NoRecordOrRateTouchesNothing) {
  stats_.LostSamples(160);
  Block(kExpand);
  NetJitterNetworkStatistics s;
  stats_.GetNetworkStatistics(0, 0, 0, dm_, *logic_, &s);
  stats_.GetNetworkStatistics(kRate, 0, 0, dm_, *logic_, nullptr);
  EXPECT_EQ(0, stats_.block_index());
  s = Report();
  EXPECT_EQ(16384, s.packet_loss_rate);
  EXPECT_EQ(1, s.concealed_frames);
}

TEST_F(StatisticsTest, BufferSizes) {
  logic_->set_packet_length_samples(320);
  NetJitterNetworkStatistics s;
  stats_.GetNetworkStatistics(kRate, 1600, 320, dm_, *logic_, &s);
  EXPECT_EQ(100, s.current_buffer_size_ms);
  EXPECT_EQ(4 * 20, s.preferred_buffer_size_ms);  // 4 packets after a reset
}

TEST_F(StatisticsTest, WaitingTimesRing) {
  for (int i = 0; i < 101; ++i) stats_.StoreWaitingTime(i);
  std::vector<int> w;
  stats_.WaitingTimes(&w);
  ASSERT_EQ(100u, w.size());
  EXPECT_EQ(100, w[0]);  // the 101st overwrote the first
  EXPECT_EQ(1, w[1]);
  EXPECT_EQ(99, w[99]);
  stats_.WaitingTimes(&w);
  EXPECT_TRUE(w.empty());
  stats_.StoreWaitingTime(5);
  stats_.WaitingTimes(nullptr);  // nothing cleared
  stats_.WaitingTimes(&w);
  EXPECT_EQ(std::vector<int>{5}, w);
}

TEST(RtcpTest, WrapAndExtendedHighest) {
  Rtcp rtcp;
  rtcp.Init(65534);
  RtcpStatistics s;
  rtcp.GetStatistics(true, &s);
  EXPECT_EQ(0u, s.cumulative_lost);  // nothing received
  for (uint16_t seq : {65534, 65535, 0, 1}) rtcp.Update(seq, seq * 160u, seq * 160u);
  rtcp.GetStatistics(false, &s);
  EXPECT_EQ(1, rtcp.cycles());
  EXPECT_EQ(65537u, s.extended_max_sequence_number);
  EXPECT_EQ(0u, s.cumulative_lost);
  EXPECT_EQ(0, s.fraction_lost);
}

TEST(RtcpTest, LossFractions) {
  Rtcp rtcp;
  rtcp.Init(0);
  for (uint16_t seq : {0, 1, 3, 4}) rtcp.Update(seq, 0, 0);
  RtcpStatistics s;
  rtcp.GetStatistics(true, &s);
  EXPECT_EQ(1u, s.cumulative_lost);
  EXPECT_EQ(256 / 5, s.fraction_lost);
  RtcpStatistics again;
  rtcp.GetStatistics(true, &again);
  EXPECT_EQ(s.fraction_lost, again.fraction_lost);
  rtcp.GetStatistics(false, &s);
  EXPECT_EQ(256 / 5, s.fraction_lost);
  // A duplicate of the highest number: lost since the last report is negative.
  rtcp.Update(4, 0, 0);
  rtcp.Update(5, 0, 0);
  rtcp.GetStatistics(false, &s);
  EXPECT_EQ(0, s.fraction_lost);
  rtcp.GetStatistics(false, nullptr);
}

TEST(RtcpTest, JitterFromTransitChanges) {
  Rtcp rtcp;
  rtcp.Init(0);
  rtcp.Update(0, 1000, 0);
  rtcp.Update(1, 1160, 160 + 32);  // 32 later than its timestamp says
  RtcpStatistics s;
  rtcp.GetStatistics(true, &s);
  EXPECT_EQ(((32 << 4) + 8) >> 4 >> 4, static_cast<int>(s.jitter));
  // Transit jumps near 2^31 stay finite.
  Rtcp big;
  big.Init(0);
  big.Update(0, 0x7FFFFFFF, 0);
  big.Update(1, 0, 0x7FFFFFFF);
  big.GetStatistics(true, &s);
  EXPECT_EQ(0xFFFFFFFEu >> 4, s.jitter);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

TEST_F(StatisticsTest, InTimeShareBeyondThirtyTwoBits) {
  // 300000 x 16384 overflows 32 bits.
  for (int i = 0; i < 400000; ++i) {
    stats_.RecordSeqNumber(static_cast<uint16_t>(i), false, false);
    stats_.PacketExpired(0, i % 4 == 3);
  }
  EXPECT_EQ(((((300000ll << 14) / 400000) * 100) >> 14), Report().in_time_percentage);
}

}  // namespace
}  // namespace TavixRTC
