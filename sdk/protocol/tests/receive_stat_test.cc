#include "sdk/protocol/receive_stat.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix {
namespace rtc {
namespace protocol {
namespace {

// Packets of sequence numbers first..first+count-1 sent every 20 ms from sentTs
// and received 50 ms later, plus the given extra delay each.
std::vector<received_packet> window(uint32_t first, int count, uint16_t sentTs,
                                    const std::vector<int>& extraDelay = {}) {
  std::vector<received_packet> packets;
  for (int i = 0; i < count; ++i) {
    received_packet p;
    p.seq = first + i;
    p.sentTs = static_cast<uint16_t>(sentTs + 20 * i);
    p.receivedMs = 100000 + 20 * i + (i < int(extraDelay.size()) ? extraDelay[i] : 0);
    p.size = 97;
    packets.push_back(p);
  }
  return packets;
}

TEST(ReceiveStat, LossCountsMissingAndLatePackets) {
  // 100 sequence numbers, of which 90 arrived; 5 of them 400 ms late or more.
  std::vector<received_packet> packets;
  for (uint32_t seq = 0; seq < 100; ++seq) {
    if (seq >= 40 && seq < 50) continue;
    received_packet p;
    p.seq = 1000 + seq;
    p.sentTs = static_cast<uint16_t>(20 * seq);
    p.receivedMs = 5000 + 20 * seq + (seq >= 80 && seq < 85 ? 450 : 0);
    p.size = 100;
    packets.push_back(p);
  }
  simple_receive_stat_data stat;
  ASSERT_TRUE(compute_receive_stat(packets, &stat));
  EXPECT_EQ(stat.meta.seqBegin, 1000u);
  EXPECT_EQ(stat.meta.expected, 100);
  EXPECT_EQ(stat.meta.duration, 20 * 99);
  EXPECT_EQ(stat.meta.begin, 5000u);
  EXPECT_EQ(stat.loss.loss, 10);
  EXPECT_EQ(stat.loss.lossLate400, 15);
  EXPECT_EQ(stat.loss.lossLate800, 10);
  EXPECT_TRUE(stat.loss.items.empty());
  EXPECT_EQ(stat.jitter.max, 450);
  EXPECT_EQ(stat.delay, 0);
}

TEST(ReceiveStat, PercentilesComeFromTheSortedJitters) {
  // 10 sequence numbers, 5 of them received, with jitters 40, 0, 30, 10, 20.
  const uint32_t seqs[] = {0, 1, 2, 3, 9};
  const int jitters[] = {40, 0, 30, 10, 20};
  std::vector<received_packet> five;
  for (int i = 0; i < 5; ++i) {
    received_packet p;
    p.seq = seqs[i];
    p.sentTs = static_cast<uint16_t>(120 * seqs[i]);
    p.receivedMs = 10000 + 120 * seqs[i] + jitters[i];
    five.push_back(p);
  }
  simple_receive_stat_data stat;
  ASSERT_TRUE(compute_receive_stat(five, &stat));
  // The smallest offset is the second packet's, 40 ms below the first.
  EXPECT_EQ(stat.jitter.base, static_cast<uint16_t>(-40));
  EXPECT_EQ(stat.jitter.max, 40);
  EXPECT_EQ(stat.jitter.p95, 40);  // index 4 (4.75 cut)
  EXPECT_EQ(stat.jitter.p90, 40);  // index 4 (4.5 cut)
  EXPECT_EQ(stat.jitter.p80, 40);  // index 4
  EXPECT_EQ(stat.loss.loss, 50);
}

TEST(ReceiveStat, RatesAndSendTimeWrap) {
  // 51 packets over 1000 ms, send times wrapping past 65535.
  std::vector<received_packet> packets = window(65530, 51, 65000);
  simple_receive_stat_data stat;
  ASSERT_TRUE(compute_receive_stat(packets, &stat));
  EXPECT_EQ(stat.jitter.max, 0) << "a wrapped send time is no jitter";
  EXPECT_EQ(stat.jitter.base, 0);
  EXPECT_EQ(stat.bitrate, 51 * 125 * 8 / 1000);
  EXPECT_EQ(stat.packetRate, (51 * 1000 + 1000) / 1000);
  EXPECT_EQ(stat.loss.loss, 0);
}

TEST(ReceiveStat, WindowsOutOfRangeAreNotComputed) {
  struct Case {
    const char* what;
    std::vector<received_packet> packets;
    bool computed;
  };
  std::vector<received_packet> short999 = window(0, 51, 0);
  short999.back().receivedMs -= 1;
  std::vector<received_packet> wide = window(0, 51, 0);
  wide.back().seq = 2498;
  std::vector<received_packet> tooWide = wide;
  tooWide.back().seq = 2499;
  std::vector<received_packet> nine = window(0, 9, 0);
  nine.back().receivedMs = nine.front().receivedMs + 1000;
  const Case cases[] = {
      {"empty", {}, false},
      {"999 ms", short999, false},
      {"9 sequence numbers", nine, false},
      {"2499 sequence numbers", wide, true},
      {"2500 sequence numbers", tooWide, false},
  };
  for (const Case& c : cases) {
    simple_receive_stat_data stat;
    stat.bitrate = 77;
    EXPECT_EQ(compute_receive_stat(c.packets, &stat), c.computed) << c.what;
    if (!c.computed) {
      EXPECT_EQ(stat.bitrate, 77) << c.what;
    }
  }
}

}  // namespace
}  // namespace protocol
}  // namespace rtc
}  // namespace tavix
