/*
 * Checks the packet statistics: handling times become averages per 50 packets, kept apart by audio
 * or video and by direction, and refused packets are added to drop counters. A result of 0 counts
 * the time since the given start; the non-zero results used here count a drop. reportStats writes
 * the table and restarts the sums.
 */
#include "sdk/rtc/call_base/packet_observer_filter.h"

#include <gtest/gtest.h>

#include "sdk/commons/sim_timer.h"

namespace tavix {
namespace rtc {
namespace {

struct CountingOnly : IPacketObserverFilter {
  int onFilterAudioPacket(audio_packet_t&) override { return 0; }
  int onFilterVideoPacket(video_packet_t&) override { return 0; }
};

TEST(PacketObserverFilterStats, AveragesPerFiftyPacketsAndAddsDrops) {
  // The simulated clock stands still, so the elapsed times are exactly the milliseconds subtracted
  // below.
  commons::sim_timer_source sim(10000);
  commons::scoped_clock_source use(sim);
  CountingOnly f;
  audio_packet_t sent;  // uid 0: outgoing
  for (int ms = 1; ms <= 4; ++ms) f.onAudioStats(0, sent, sim.steady_ms() - ms);
  f.onAudioStats(1, sent, 0);
  video_packet_t received;
  received.uid = 77;
  f.onVideoStats(0, received, sim.steady_ms() - 3);
  f.onVideoStats(-1, received, 0);
  f.onVideoStats(-1, received, 0);

  std::vector<uint32_t> counters(120, 0);
  // The preset 5 shows that drops are added to the table: 5 + 1 is 6.
  counters[109] = 5;
  f.reportStats(&counters);
  EXPECT_EQ(counters[30], 125u);  // (1 + 2 + 3 + 4) * 50 / 4
  EXPECT_EQ(counters[31], 0u);
  EXPECT_EQ(counters[32], 0u);
  EXPECT_EQ(counters[33], 150u);
  EXPECT_EQ(counters[109], 6u);
  EXPECT_EQ(counters[114], 2u);

  // Everything restarted at 0.
  std::vector<uint32_t> again(120, 0);
  f.reportStats(&again);
  EXPECT_EQ(again[30], 0u);
  EXPECT_EQ(again[114], 0u);
}

TEST(PacketObserverFilterStats, ShortTableIsNotWrittenBeyondItsEnd) {
  CountingOnly f;
  audio_packet_t sent;
  f.onAudioStats(1, sent, 0);
  // Index 30 is the last entry: its 9 is overwritten, and the drop for index 109 is skipped.
  std::vector<uint32_t> counters(31, 9);
  f.reportStats(&counters);
  EXPECT_EQ(counters.size(), 31u);
  EXPECT_EQ(counters[30], 0u);
  f.reportStats(nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
