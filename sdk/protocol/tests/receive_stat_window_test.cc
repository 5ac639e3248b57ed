// The collecting receive statistics: windows cut one second at a time, five
// seconds late, with the limits that keep them meaningful.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sdk/protocol/receive_stat.h"

namespace tavix {
namespace commons {
namespace {

using rtc::protocol::simple_receive_stat_data;

constexpr uint64_t kT0 = 100000;

// Feeds seq first..first+count-1 (16-bit wrap), one every |stepMs|, sender
// stamps in step with the receive times, payload 100 bytes unless |sizeOf|.
template <class Stat>
void feed(Stat& stat, uint32_t first, int count, uint64_t stepMs, uint64_t t0 = kT0,
          uint32_t (*sizeOf)(int) = nullptr) {
  for (int i = 0; i < count; ++i) {
    uint64_t at = t0 + stepMs * i;
    stat.onReceive(first + i, static_cast<uint32_t>(at), at, sizeOf ? sizeOf(i) : 100);
  }
}

TEST(ReceiveStatWindow, OneSecondOfPacketsFiveSecondsLate) {
  ReceiveStat stat(5000);
  feed(stat, 100, 51, 20);
  simple_receive_stat_data out;
  // The window is held back until 6000 ms after the first arrival's eve.
  EXPECT_FALSE(stat.calculate(kT0 + 5998, 1000, out));
  ASSERT_TRUE(stat.calculate(kT0 + 5999, 1000, out));
  EXPECT_EQ(out.meta.seqBegin, 100u);
  EXPECT_EQ(out.meta.expected, 51);
  EXPECT_EQ(out.meta.duration, 1000);
  EXPECT_EQ(out.meta.begin, kT0);
  EXPECT_EQ(out.loss.loss, 0);
  EXPECT_EQ(out.loss.lossLate400, 0);
  EXPECT_EQ(out.loss.lossLate800, 0);
  EXPECT_EQ(out.packetRate, 52);
  EXPECT_EQ(out.bitrate, 51 * 128 * 8 / 1000);
  EXPECT_EQ(out.jitter.max, 0);
  // The window is consumed.
  EXPECT_EQ(stat.heldPackets(), 0u);
  EXPECT_FALSE(stat.calculate(kT0 + 7000, 1000, out));
}

TEST(ReceiveStatWindow, ShortWindowWaitsForALaterPacket) {
  ReceiveStat stat(5000);
  for (int i = 0; i < 51; ++i) {
    uint64_t at = kT0 + static_cast<uint64_t>(i) * 980 / 50;
    stat.onReceive(static_cast<uint16_t>(100 + i), static_cast<uint16_t>(at), at, 100);
  }
  simple_receive_stat_data out;
  EXPECT_FALSE(stat.calculate(kT0 + 10000, 1000, out)) << "980 ms of arrivals";
  stat.onReceive(151, static_cast<uint16_t>(kT0 + 1000), kT0 + 1000, 100);
  ASSERT_TRUE(stat.calculate(kT0 + 10000, 1000, out));
  EXPECT_EQ(out.meta.expected, 52);
  EXPECT_EQ(out.meta.duration, 1000);
}

TEST(ReceiveStatWindow, WindowAcrossTheSequenceWrap) {
  ReceiveStat stat(5000);
  // 65530 .. 65535, 0 .. 44; numbers 4 and 14 never arrive.
  for (int i = 0; i < 51; ++i) {
    uint16_t seq = static_cast<uint16_t>(65530 + i);
    if (seq == 4 || seq == 14) continue;
    uint64_t at = kT0 + 20 * i;
    stat.onReceive(seq, static_cast<uint16_t>(at), at, 100);
  }
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 6000, 1000, out));
  EXPECT_EQ(out.meta.seqBegin, 65530u);
  EXPECT_EQ(out.meta.expected, 51);
  EXPECT_EQ(out.loss.loss, 3);  // 2 of 51, truncated
  EXPECT_EQ(out.packetRate, (49 * 1000 + 1000) / 1000);
  uint16_t latest = 0;
  ASSERT_TRUE(stat.getLatestSeq(latest));
  EXPECT_EQ(latest, 44);
}

TEST(ReceiveStatWindow, OversizedPayloadsCountAsLost) {
  ReceiveStat stat(5000);
  feed(stat, 100, 51, 20, kT0, [](int i) -> uint32_t { return i >= 10 && i < 15 ? 1500 : 100; });
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 6000, 1000, out));
  EXPECT_EQ(out.meta.expected, 51);
  EXPECT_EQ(out.loss.loss, 9);  // 5 of 51
}

TEST(ReceiveStatWindow, PercentileIndexesOfTwentyJitters) {
  using Packet = rtc::protocol::receive_window_packet<uint16_t, uint16_t>;
  std::vector<Packet> packets;
  for (int i = 0; i < 20; ++i) {
    Packet p;
    p.seq = static_cast<uint16_t>(i);
    p.ts = static_cast<uint16_t>(50 * i);
    // Jitter 10 * j for a scrambled j, so no index can hide behind an equal value.
    int j = (i * 7) % 20;
    p.receivedMs = kT0 + 50 * i + 10 * j;
    p.size = 100;
    packets.push_back(p);
  }
  simple_receive_stat_data out;
  ASSERT_TRUE((rtc::protocol::receive_window_stat<uint16_t, uint16_t>(kT0, kT0 + 1140, 0, 19,
                                                                      packets, out)));
  EXPECT_EQ(out.jitter.max, 190);
  EXPECT_EQ(out.jitter.p95, 190);  // index 19
  EXPECT_EQ(out.jitter.p90, 180);  // index 18
  EXPECT_EQ(out.jitter.p80, 160);  // index 16
}

TEST(ReceiveStatWindow, JittersSaturate) {
  using Packet = rtc::protocol::receive_window_packet<uint32_t, uint32_t>;
  std::vector<Packet> packets;
  for (int i = 0; i < 10; ++i) {
    Packet p;
    p.seq = static_cast<uint32_t>(i);
    p.ts = 0;  // all stamped alike, received 10 s apart: 90 s of jitter
    p.receivedMs = kT0 + 10000 * static_cast<uint64_t>(i);
    packets.push_back(p);
  }
  simple_receive_stat_data out;
  ASSERT_TRUE((rtc::protocol::receive_window_stat<uint32_t, uint32_t>(kT0, kT0 + 90000, 0, 9,
                                                                      packets, out)));
  EXPECT_EQ(out.jitter.max, 65535);
  EXPECT_EQ(out.jitter.p90, 65535);
  EXPECT_EQ(out.loss.lossLate800, 90);
}

TEST(ReceiveStatWindow, DistanceOf2499PassesTheFirstCheckAndResets) {
  for (uint16_t last : {2498, 2499}) {
    ReceiveStat stat(5000);
    stat.onReceive(0, 0, kT0, 100);
    stat.onReceive(last, 1000, kT0 + 1000, 100);
    simple_receive_stat_data out;
    bool ok = stat.calculate(kT0 + 6001, 1000, out);
    uint16_t latest = 0;
    if (last == 2498) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(out.meta.expected, 2499);
      EXPECT_TRUE(stat.getLatestSeq(latest));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_FALSE(stat.getLatestSeq(latest)) << "reset";
      EXPECT_EQ(stat.heldPackets(), 0u);
    }
  }
}

TEST(ReceiveStatWindow, HeldNumbersAddNoReceiveTime) {
  ReceiveStat stat(5000);
  feed(stat, 100, 51, 20);
  for (int i = 0; i < 30; ++i) stat.onReceive(120, 0, kT0 + 1000, 100);
  EXPECT_EQ(stat.heldPackets(), 51u);
  EXPECT_EQ(stat.heldReceiveTimes(), 51u);
}

TEST(ReceiveStatWindow, LateRetransmissionOfAnEvaluatedWindowIsNotCounted) {
  ReceiveStat stat(5000);
  feed(stat, 100, 51, 20);
  simple_receive_stat_data out;
  ASSERT_TRUE(stat.calculate(kT0 + 6000, 1000, out));
  stat.onReceive(120, 0, kT0 + 6100, 100);  // from the window already reported
  feed(stat, 151, 51, 20, kT0 + 1020);
  ASSERT_TRUE(stat.calculate(kT0 + 7020, 1000, out));
  EXPECT_EQ(out.meta.seqBegin, 151u);
  EXPECT_EQ(out.meta.expected, 51);
  EXPECT_EQ(out.loss.loss, 0);
}

TEST(ReceiveStatWindow, SparseStreamMessagesDivideByTheFullSpan) {
  ReceiveStat2 stat(5000);
  simple_receive_stat_data out;
  bool got = false;
  uint32_t next = 1;
  for (uint64_t now = kT0 + 1000; now <= kT0 + 90000 && !got; now += 1000) {
    while (next <= 11 && kT0 + 7000 * (next - 1) <= now) {
      uint64_t at = kT0 + 7000 * (next - 1);
      stat.onReceive(next, static_cast<uint32_t>(at), at, 1000);
      ++next;
    }
    got = stat.calculate(now, 1000, out);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(out.meta.expected, 11);
  EXPECT_EQ(out.meta.duration, 65535);
  EXPECT_EQ(out.packetRate, 12000 / 70000);
  EXPECT_EQ(out.bitrate, 11 * 1028 * 8 / 70000);
}

TEST(ReceiveStatWindow, RefusedDurations) {
  ReceiveStat stat(5000);
  feed(stat, 100, 51, 20);
  simple_receive_stat_data out;
  EXPECT_FALSE(stat.calculate(kT0 + 60000, 999, out));
  EXPECT_FALSE(stat.calculate(kT0 + 60000, 50001, out));
  EXPECT_FALSE(stat.calculate(kT0 - 10, 1000, out));
  EXPECT_TRUE(stat.calculate(kT0 + 60000, 1000, out));
}

// Random arrivals, sizes and evaluation times: the tables stay bounded and
// every produced window is self-consistent.
TEST(ReceiveStatWindow, SeededRandomArrivals) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    ReceiveStat stat(static_cast<uint32_t>(rng() % 6000));
    ReceiveStat2 stat2(5000);
    uint64_t now = rng();
    uint16_t seq = static_cast<uint16_t>(rng());
    for (int i = 0; i < 4000; ++i) {
      now += rng() % 40;
      int pick = rng() % 10;
      uint16_t s = pick < 7 ? seq++ : static_cast<uint16_t>(seq - rng() % 3000 + rng() % 100);
      uint32_t size = rng() % 10 == 0 ? rng() % 3000 : rng() % 1400;
      uint64_t rts = rng() % 20 == 0 ? now - rng() % 2000 : now;
      stat.onReceive(s, static_cast<uint16_t>(rng()), rts, size);
      stat2.onReceive(rng() % 4 ? s : static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng()),
                      rts, size);
      if (rng() % 25 == 0) {
        simple_receive_stat_data out;
        uint32_t duration = 900 + rng() % 3000;
        if (stat.calculate(now, duration, out)) {
          EXPECT_GE(out.meta.expected, 10);
          EXPECT_LE(out.meta.expected, 2499);
          EXPECT_GE(out.meta.duration, 1000);
          EXPECT_LE(out.loss.loss, 100);
        }
        stat2.calculate(now, duration, out);
      }
      ASSERT_LE(stat.heldPackets(), ReceiveStat::kMaxPackets);
      ASSERT_LE(stat.heldReceiveTimes(), 2 * ReceiveStat::kMaxPackets);
      ASSERT_LE(stat2.heldPackets(), ReceiveStat2::kMaxPackets);
    }
  }
}

}  // namespace
}  // namespace commons
}  // namespace tavix
