// Reception statistics on a simulated clock: wraps, loss between reports,
// reordering and restarts, retransmission detection, jitter against the
// RFC 3550 estimator, overhead, counters and active streams.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/receive_statistics.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

constexpr uint32_t kSsrc = 0x1234;

class ReceiveStatisticsTest : public ::testing::Test {
 protected:
  ReceiveStatisticsTest() : clock_(1000000), stats_(ReceiveStatistics::Create(&clock_)) {}
  void Receive(uint16_t seq, uint32_t timestamp = 0, bool retransmitted = false,
               uint32_t ssrc = kSsrc, size_t bytes = 100) {
    RTPHeader h;
    h.sequenceNumber = seq;
    h.timestamp = timestamp;
    h.ssrc = ssrc;
    h.headerLength = 12;
    h.payload_type_frequency = 90000;
    stats_->IncomingPacket(h, bytes, retransmitted);
  }
  StreamStatistician::Statistics Report() {
    StreamStatistician::Statistics s;
    EXPECT_TRUE(stats_->GetStatistician(kSsrc)->GetStatistics(&s, true));
    return s;
  }
  SimulatedClock clock_;
  std::unique_ptr<ReceiveStatistics> stats_;
};

TEST_F(ReceiveStatisticsTest, WrapsAndExtendedHighest) {
  for (uint16_t s : {65534, 65535, 0, 1}) {
    Receive(s);
    clock_.AdvanceTimeMilliseconds(10);
  }
  const auto r = Report();
  EXPECT_EQ(65537u, r.extended_max_sequence_number);
  EXPECT_EQ(0, r.fraction_lost);
}

TEST_F(ReceiveStatisticsTest, ReportsOfLoss) {
  struct Case {
    const char* name;
    std::vector<uint16_t> seqs;
    uint8_t fraction;
    uint32_t cumulative;
    uint32_t highest;
  } cases[] = {
      {"105 missing of 100..109", {100, 101, 102, 103, 104, 106, 107, 108, 109}, 25, 1, 109},
      {"a late 8 still counts as received", {10, 11, 12, 8}, 0, 0, 12},
      {"a restart from 1000 to 900 is in order and adds no wrap", {998, 999, 1000, 900, 901}, 0, 0, 901},
  };
  for (const auto& c : cases) {
    stats_.reset(ReceiveStatistics::Create(&clock_));
    for (uint16_t s : c.seqs) {
      Receive(s);
      clock_.AdvanceTimeMilliseconds(5);
    }
    StreamStatistician::Statistics s;
    EXPECT_FALSE(stats_->GetStatistician(kSsrc)->GetStatistics(&s, false)) << "no report yet";
    const auto r = Report();
    EXPECT_EQ(c.fraction, r.fraction_lost) << c.name;
    EXPECT_EQ(c.cumulative, r.cumulative_lost) << c.name;
    EXPECT_EQ(c.highest, r.extended_max_sequence_number) << c.name;
    ASSERT_TRUE(stats_->GetStatistician(kSsrc)->GetStatistics(&s, false));
    EXPECT_EQ(r.cumulative_lost, s.cumulative_lost);
  }
  // Later reports count from the last one; losses accumulate.
  stats_.reset(ReceiveStatistics::Create(&clock_));
  for (uint16_t s = 0; s < 10; ++s) Receive(s);
  Report();
  for (uint16_t s = 10; s < 20; s += 2) Receive(s);
  const auto r = Report();
  EXPECT_EQ(255 * 4 / 9, r.fraction_lost);  // 11..18: 9 expected, 5 received
  EXPECT_EQ(4u, r.cumulative_lost);
  // 11 and 13 arrive after that report: the next one gives them back.
  for (uint16_t s : {20, 11, 13, 21}) Receive(s);
  const auto late = Report();
  EXPECT_EQ(0, late.fraction_lost) << "19..21 expected, 4 received";
  EXPECT_EQ(3u, late.cumulative_lost) << "15, 17 and 19";
  // A report without a newer number keeps the count.
  Receive(15);
  EXPECT_EQ(3u, Report().cumulative_lost);
}

TEST_F(ReceiveStatisticsTest, CumulativeLossSaturatesAt24Bits) {
  uint16_t seq = 0;
  uint32_t last = 0;
  for (int i = 0; i < 600; ++i) {
    Receive(seq);
    seq = static_cast<uint16_t>(seq + 30000);  // newer, 29999 lost each time
    last = Report().cumulative_lost;
    ASSERT_LE(last, 0xFFFFFFu);
  }
  EXPECT_EQ(0xFFFFFFu, last);
}

TEST_F(ReceiveStatisticsTest, RetransmissionOfOldPackets) {
  Receive(100, 0);
  clock_.AdvanceTimeMilliseconds(33);
  Receive(101, 3000);
  StreamStatistician* st = stats_->GetStatistician(kSsrc);
  RTPHeader old;
  old.sequenceNumber = 99;
  old.timestamp = 3000 - 90 * 20;  // 20 ms before the last in-order packet
  old.ssrc = kSsrc;
  old.payload_type_frequency = 90000;
  // Jitter is 0 here: the allowance is 1 ms.
  clock_.AdvanceTimeMilliseconds(0);
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0)) << "an earlier timestamp, at once: reordered";
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0));
  // 5 ms of timestamp after the last in-order packet.
  old.timestamp = 3000 + 90 * 5;
  clock_.AdvanceTimeMilliseconds(6);
  EXPECT_TRUE(st->IsRetransmitOfOldPacket(old, 0)) << "7 ms > 5 + 1";
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 30)) << "7 ms is not above 5 + 11";
  old.payload_type_frequency = 500;
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0)) << "no millisecond clock below 1 kHz";
  old.sequenceNumber = 102;
  old.payload_type_frequency = 90000;
  EXPECT_FALSE(st->IsRetransmitOfOldPacket(old, 0)) << "in order";
  // A retransmission counts as received, outside the in-order count.
  Receive(99, 1000, true);
  uint32_t bytes = 0, packets = 0;
  st->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(300u, bytes);
  EXPECT_EQ(3u, packets);
}

// Jitter against an independent float version of the RFC 3550 estimator over
// a seeded stream with random delays; overhead and bitrate along the way.
TEST_F(ReceiveStatisticsTest, JitterFollowsTheRfcEstimator) {
  std::mt19937 rng(144);
  std::normal_distribution<double> delay(40.0, 15.0);
  double reference = 0;
  double last_transit = 0;
  bool have_last = false;
  int64_t start = clock_.TimeInMilliseconds();
  std::vector<std::pair<int64_t, uint32_t>> arrivals;
  for (int i = 0; i < 600; ++i) {
    const int64_t send_ms = start + i * 33;
    const int64_t arrive_ms = send_ms + static_cast<int64_t>(std::max(0.0, delay(rng)));
    arrivals.push_back({std::max(arrive_ms, arrivals.empty() ? 0 : arrivals.back().first),
                        static_cast<uint32_t>(i * 33 * 90)});
  }
  for (size_t i = 0; i < arrivals.size(); ++i) {
    clock_.AdvanceTimeMilliseconds(arrivals[i].first - clock_.TimeInMilliseconds());
    Receive(static_cast<uint16_t>(i), arrivals[i].second);
    const double transit = arrivals[i].first * 90.0 - arrivals[i].second;
    if (have_last) reference += (std::fabs(transit - last_transit) - reference) / 16.0;
    last_transit = transit;
    have_last = true;
  }
  const auto r = Report();
  printf("jitter %u, reference %.1f (90 kHz units)\n", r.jitter, reference);
  EXPECT_NEAR(reference, r.jitter, reference * 0.1 + 2);
  EXPECT_GE(r.max_jitter, r.jitter);
  auto* impl = static_cast<StreamStatisticianImpl*>(stats_->GetStatistician(kSsrc));
  EXPECT_EQ(12, impl->PacketOverhead());
  EXPECT_GT(impl->BitrateReceived(), 0u);
}

TEST_F(ReceiveStatisticsTest, ActiveStatisticiansAndRenames) {
  Receive(1, 0, false, 1);
  clock_.AdvanceTimeMilliseconds(5000);
  Receive(1, 0, false, 2);
  EXPECT_EQ(2u, stats_->GetActiveStatisticians().size());
  clock_.AdvanceTimeMilliseconds(3500);
  auto active = stats_->GetActiveStatisticians();
  ASSERT_EQ(1u, active.size());
  EXPECT_EQ(2u, active.begin()->first);
  auto* impl = static_cast<ReceiveStatisticsImpl*>(stats_.get());
  StreamStatistician* two = stats_->GetStatistician(2);
  impl->ChangeSsrc(2, 1);
  EXPECT_NE(two, stats_->GetStatistician(1)) << "1 exists: nothing moves";
  impl->ChangeSsrc(2, 3);
  EXPECT_EQ(two, stats_->GetStatistician(3));
  EXPECT_EQ(nullptr, stats_->GetStatistician(2));
  stats_->Process();
  EXPECT_EQ(1000, stats_->TimeUntilNextProcess());
  clock_.AdvanceTimeMilliseconds(1500);
  EXPECT_EQ(0, stats_->TimeUntilNextProcess());
  NullReceiveStatistics null_stats;
  null_stats.IncomingPacket(RTPHeader(), 10, false);
  EXPECT_TRUE(null_stats.GetActiveStatisticians().empty());
  EXPECT_EQ(nullptr, null_stats.GetStatistician(1));
}

}  // namespace
}  // namespace TavixRTC
