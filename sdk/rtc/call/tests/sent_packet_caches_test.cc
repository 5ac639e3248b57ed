/*
 * Feeds hand-made packets to the stores that keep sent audio, video and data stream packets for a
 * later lookup by number, and to the screener that refuses repeated arrivals and lists missing
 * numbers. The store tests run on a simulated clock, because a packet's sending time decides when
 * a sweep removes it. The screener tests pass arrival times and sweep limits by hand instead. The
 * screener answers 0 for a packet that may go on and 1 for a repeat it still remembers.
 */
#include "sdk/rtc/call/sent_packet_caches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/commons/sim_timer.h"
#include "sdk/rtc/call/packet_screener.h"
#include "sdk/rtc/call/tests/call_fixture.h"

namespace tavix {
namespace rtc {
namespace {

class CacheTest : public ::testing::Test {
 protected:
  CacheTest() : use(sim) {}
  // The defaults meet the audio cache's conditions for keeping a packet. The fill letter follows
  // the number (0 gives 'a', 1 gives 'b', 26 gives 'a' again), so a test can tell neighbours
  // apart.
  audio_packet_t voiced(uint32_t seq, size_t size = 10) {
    audio_packet_t p;
    p.sequence = seq;
    p.vad = 1;
    p.sent_ts = sim.steady_ms();
    p.payload.assign(size, static_cast<char>('a' + seq % 26));
    return p;
  }
  // Must stay above use, which refers to it: members are destroyed in reverse order, so the clock
  // goes last.
  commons::sim_timer_source sim{100000};
  commons::scoped_clock_source use;
};

// The clock stands still, so age removes nothing and the limit of 300 entries alone pushes number
// 0 out.
TEST_F(CacheTest, ThreeHundredAndFirstEvictsTheFirst) {
  AudioPacketCache cache;
  for (uint32_t s = 0; s < 301; ++s) {
    audio_packet_t p = voiced(s);
    cache.onFilterAudioPacket(p);
  }
  audio_packet_t out;
  EXPECT_FALSE(cache.find(0, out));
  ASSERT_TRUE(cache.find(1, out));
  EXPECT_EQ(out.payload, std::string(10, 'b'));
  EXPECT_EQ(out.vad, 1);
  EXPECT_EQ(cache.size(), 300u);
}

// Storing a number again replaces its payload and renews its place. After the second 0 the order
// is 1 to 299, then 0, so number 300 pushes out 1.
TEST_F(CacheTest, ReStoredKeyMovesToTheNewestEnd) {
  AudioPacketCache cache;
  for (uint32_t s = 0; s < 300; ++s) {
    audio_packet_t p = voiced(s);
    cache.onFilterAudioPacket(p);
  }
  audio_packet_t again = voiced(0);
  again.payload = "new";
  cache.onFilterAudioPacket(again);
  audio_packet_t p = voiced(300);
  cache.onFilterAudioPacket(p);  // evicts the oldest, which is now 1
  audio_packet_t out;
  ASSERT_TRUE(cache.find(0, out));
  EXPECT_EQ(out.payload, "new");
  EXPECT_FALSE(cache.find(1, out));
}

// A packet that is not kept still gives 0, so only find() shows the difference. The size limit is
// inclusive: 1500 bytes stay, 1501 do not.
TEST_F(CacheTest, LargeAndSilentPacketsAreNotKept) {
  AudioPacketCache cache;
  audio_packet_t big = voiced(5, 1501);
  EXPECT_EQ(cache.onFilterAudioPacket(big), 0);
  audio_packet_t silent = voiced(6);
  silent.vad = 0;
  EXPECT_EQ(cache.onFilterAudioPacket(silent), 0);
  audio_packet_t edge = voiced(7, 1500);
  cache.onFilterAudioPacket(edge);
  audio_packet_t out;
  EXPECT_FALSE(cache.find(5, out));
  EXPECT_FALSE(cache.find(6, out));
  EXPECT_TRUE(cache.find(7, out));
}

TEST_F(CacheTest, VideoSubCachePerStreamAndNoneAboveLow) {
  VideoPacketCache cache;
  video_packet_t p;
  p.sequence = 9;
  p.payload = "frame";
  p.sent_ts = sim.steady_ms();
  p.frame = 0x123456;
  p.descriptor[4] = 0xAB;
  p.setStreamType(1);
  cache.onFilterVideoPacket(p);
  video_packet_t out;
  // find() takes the stream type from the packet it is about to fill, so the type has to be set
  // before each lookup.
  out.setStreamType(0);
  EXPECT_FALSE(cache.find(9, out));
  out.setStreamType(1);
  ASSERT_TRUE(cache.find(9, out));
  EXPECT_EQ(out.frame, 0x123456u);
  EXPECT_EQ(out.descriptor[4], 0xAB);
  out.setStreamType(2);
  EXPECT_FALSE(cache.find(9, out));
}

// sweep() goes by the time passed in: the clock already stands at t0 + 3000 when the call with t0
// + 1000 keeps the packet. An age of exactly 3000 ms is enough for removal.
TEST_F(CacheTest, SweepRunsAtMostEveryThousandAndOneMilliseconds) {
  AudioPacketCache cache;
  audio_packet_t p = voiced(1);
  cache.onFilterAudioPacket(p);  // sweeps (nothing old) and records the time
  uint64_t t0 = sim.steady_ms();
  sim.advance(3000);
  cache.sweep(t0 + 1000);
  audio_packet_t out;
  EXPECT_TRUE(cache.find(1, out)) << "1000 ms after the last sweep nothing happens";
  cache.sweep(t0 + 3000);
  EXPECT_FALSE(cache.find(1, out)) << "3000 ms old goes";
}

TEST_F(CacheTest, StoringSweepsOldEntries) {
  AudioPacketCache cache;
  audio_packet_t first = voiced(1);
  cache.onFilterAudioPacket(first);
  sim.advance(1500);
  audio_packet_t second = voiced(2);
  cache.onFilterAudioPacket(second);
  audio_packet_t out;
  EXPECT_TRUE(cache.find(1, out));
  // The third store now does the sweeping: packet 1 is 1500 + 1500 = 3000 ms old and goes, packet
  // 2 is 1500 ms old and stays.
  sim.advance(1500);
  audio_packet_t third = voiced(3);
  cache.onFilterAudioPacket(third);
  EXPECT_FALSE(cache.find(1, out));
  EXPECT_TRUE(cache.find(2, out));
}

// Stream id and full sequence must both match. A key cut to 16 bits would confuse 70000 with 70000
// - 65536 = 4464.
TEST_F(CacheTest, DataStreamCacheAnswersOnlyTheExactSequence) {
  DataStreamPacketCache cache;
  data_stream_packet_t p;
  p.stream_id = 4;
  p.sequence = 70000;  // low 16 bits 4464
  p.payload = "msg";
  p.sent_ts = sim.steady_ms();
  cache.onFilterDataStreamPacket(p);
  data_stream_packet_t out;
  EXPECT_FALSE(cache.find(4, 4464, out));
  EXPECT_FALSE(cache.find(5, 70000, out));
  ASSERT_TRUE(cache.find(4, 70000, out));
  EXPECT_EQ(out.payload, "msg");
  data_stream_rexferred_packet_t r;
  EXPECT_EQ(cache.onFilterDataStreamRexferredPacket(r), 1);
}

class ScreenerTest : public ::testing::Test, public testing::CallFixture {
 protected:
  ScreenerTest() {
    make();
    screener = std::make_unique<PacketScreener>(*call);
  }
  // The caller sets the arrival time, so packets age without a clock. With the default payload,
  // two arrivals of one number also have equal bytes.
  int receive(uint32_t seq, uint64_t at, const std::string& payload = std::string()) {
    rtc_packet_t p;
    p.sequence = seq;
    p.recv_ts = at;
    p.payload = payload;
    return screener->onFilterPacket(p);
  }
  std::unique_ptr<PacketScreener> screener;
};

// The refused arrival at 5001 does not renew the entry from 5000; otherwise the sweep up to 5000
// would keep it and 5002 would be a repeat.
TEST_F(ScreenerTest, DuplicatesUntilSwept) {
  EXPECT_EQ(receive(10, 5000), 0);
  EXPECT_EQ(receive(10, 5001), 1);
  screener->sweep(5000, false);
  EXPECT_EQ(receive(10, 5002), 0);
}

// Arrivals are stamped 10000 to 10005 and the limit is inclusive, so 10003 removes the first four
// and leaves 4242 and 1.
TEST_F(ScreenerTest, SweepRemovesEverythingUpToTheLimitInArrivalOrder) {
  // Sequence numbers in an order a hash map would not keep.
  const uint32_t seqs[] = {900, 3, 65000, 17, 4242, 1};
  uint64_t at = 10000;
  for (uint32_t s : seqs) receive(s, at++);
  screener->sweep(10003, false);
  EXPECT_EQ(screener->size(), 2u);
  EXPECT_EQ(receive(4242, 10010), 1);
  EXPECT_EQ(receive(900, 10010), 0);
}

// The payloads are equal, so age alone decides. At 13000 the first arrival is 3000 ms old and no
// longer counts; the second takes its place and makes 13001 a repeat.
TEST_F(ScreenerTest, AnOldNumberNeverDropsANewPacketAfterTheWrap) {
  EXPECT_EQ(receive(5, 10000), 0);
  // The same number 65536 packets later, more than 3000 ms on.
  EXPECT_EQ(receive(5, 13000), 0);
  EXPECT_EQ(receive(5, 13001), 1);
}

// Only the same number with the same bytes is a duplicate: copies under the
// sender's coming numbers, sent ahead of its packets, never drop them.
TEST_F(ScreenerTest, ADuplicateCarriesTheSameBytes) {
  struct Arrival {
    uint32_t seq;
    std::string payload;
    int result;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
  };
  std::vector<Arrival> forgedAhead{{100, "h100", 0}};
  for (uint32_t s = 101; s <= 108; ++s) forgedAhead.push_back({s, "h100 broken " + std::to_string(s), 0});
  for (uint32_t s = 101; s <= 108; ++s) forgedAhead.push_back({s, "h" + std::to_string(s), 0});
  // The sender's resend, and the forger's own copy again.
  forgedAhead.push_back({105, "h105", 1});
  forgedAhead.push_back({103, "h100 broken 103", 1});
  const Case cases[] = {
      {"a resend and a second path", {{10, "a", 0}, {10, "a", 1}, {10, "a", 1}, {11, "b", 0}}},
      {"empty payloads", {{9, "", 0}, {9, "", 1}, {9, "x", 0}}},
      {"the same length, one byte off", {{12, "abcd", 0}, {12, "abce", 0}, {12, "abcd", 1}, {12, "abce", 1}}},
      {"a prefix is other bytes", {{13, "abcd", 0}, {13, "abc", 0}, {13, std::string("abcd\0", 5), 0}}},
      {"copies under the coming numbers first", forgedAhead},
      {"reordered", {{5, "e5", 0}, {3, "e3", 0}, {4, "e4", 0}, {3, "e3", 1}, {5, "e5", 1}, {4, "e4", 1}}},
      {"across the wrap",
       {{65534, "w", 0}, {65535, "x", 0}, {0, "y", 0}, {1, "z", 0}, {65535, "x", 1}, {0, "y", 1}, {0, "x", 0}}},
      // Beyond the four remembered payloads of a number, others still pass.
      {"many variants under one number",
       {{7, "v1", 0}, {7, "v2", 0}, {7, "v3", 0}, {7, "v4", 0}, {7, "v5", 0}, {7, "v5", 0}, {7, "v1", 1},
        {7, "v4", 1}}},
  };
  for (const Case& c : cases) {
    screener = std::make_unique<PacketScreener>(*call);
    // Arrivals are 1 ms apart and the longest case has 19, so no payload ages out during a case.
    uint64_t at = 10000;
    size_t i = 0;
    for (const Arrival& a : c.arrivals) {
      EXPECT_EQ(receive(a.seq, at++, a.payload), a.result) << c.name << ", arrival " << i << " (" << a.seq << ")";
      ++i;
    }
  }
}

// size() counts numbers, not payloads, so two payloads under 20 give 1. The number itself leaves
// only when its last payload has been swept.
TEST_F(ScreenerTest, EachPayloadIsForgottenWithItsOwnArrival) {
  EXPECT_EQ(receive(20, 10000, "forged"), 0);
  EXPECT_EQ(receive(20, 10010, "honest"), 0);
  EXPECT_EQ(screener->size(), 1u);
  screener->sweep(10000, false);
  EXPECT_EQ(screener->size(), 1u);
  EXPECT_EQ(receive(20, 10020, "honest"), 1);
  EXPECT_EQ(receive(20, 10021, "forged"), 0);
  screener->sweep(10021, false);
  EXPECT_EQ(screener->size(), 0u);
  // Forged copies count as received numbers for the resend list as before.
  EXPECT_EQ(receive(31, 10030, "f"), 0);
  std::set<unsigned short> missing;
  rtc_packet_t p;
  p.sequence = 33;
  EXPECT_TRUE(screener->getResendSeqList(p, 30, missing));
  EXPECT_EQ(missing, (std::set<unsigned short>{32}));
}

// A flood of distinct copies stays bounded by the age limit: a number's
// payloads beyond the remembered ones take no memory.
TEST_F(ScreenerTest, MemoryStaysBoundedUnderAFlood) {
  // Time moves 1 ms per 100 packets, 2000 ms in all, which is below the 3000 ms age limit. Each of
  // the 64 numbers gets 200000 / 64 = 3125 different payloads.
  uint64_t at = 10000;
  for (int i = 0; i < 200000; ++i) {
    receive(static_cast<uint32_t>(i % 64), at, "copy " + std::to_string(i));
    if (i % 100 == 0) ++at;
  }
  EXPECT_EQ(screener->size(), 64u);
  screener->sweep(at, false);
  EXPECT_EQ(screener->size(), 0u);
}

// Missing are the numbers strictly between last and now that were not received. The distance is
// taken in 16 bits: 65534 to 1 is 3 steps, which leaves 65535 and 0.
TEST_F(ScreenerTest, MissingNumbersAreFoundModulo65536) {
  struct Case {
    uint16_t last;
    uint32_t now;
    std::set<unsigned short> received;
    std::set<unsigned short> missing;
  };
  const Case cases[] = {
      {10, 13, {}, {11, 12}},
      {10, 13, {12}, {11}},
      {10, 60, {}, {}},  // a gap of 50 is out of order
      {10, 11, {}, {}},
      {65534, 1, {}, {65535, 0}},
      {65535, 5, {}, {}},  // nothing received yet
  };
  for (const Case& c : cases) {
    screener = std::make_unique<PacketScreener>(*call);
    for (unsigned short s : c.received) receive(s, 100);
    std::set<unsigned short> missing;
    rtc_packet_t p;
    p.sequence = c.now;
    bool any = screener->getResendSeqList(p, c.last, missing);
    EXPECT_EQ(missing, c.missing) << c.last << " -> " << c.now;
    EXPECT_EQ(any, !c.missing.empty());
  }
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
