/*
 * Checks how the engine's numbered counters come out of ConvertVideoStats and what ApplyPeerView
 * then does to the message. The builders fill the items with numbers that tell their position, so
 * a field wired to the wrong item usually shows up as a wrong value. Two helpers flatten a message
 * into a vector, which lets one comparison cover the whole list. The later tests change a few
 * items at a time to reach the edges of period, range and list. Peer data is applied last, because
 * it works on a message already converted.
 */
#include "chat_engine/bridge/video_stats.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace tavix {
namespace rtc {
namespace che {
namespace {

using media::IVideoListener;

// Item n holds 100 + n, so item 21 is 121, except for the period in milliseconds that rates are
// divided by.
IVideoListener::LocalVideoStat LocalWithItems(int period) {
  IVideoListener::LocalVideoStat l;
  for (int n = 1; n <= 33; ++n) l.values[n - 1] = 100 + n;
  l.values[27] = period;  // item 28
  return l;
}

// Item n holds 200 + n apart from the three items set below. The range stays clear of the local
// one, so a mix-up of the two records is visible.
IVideoListener::RemoteVideoStat RemoteWithItems(int uid, int period) {
  IVideoListener::RemoteVideoStat r;
  for (int n = 1; n <= 24; ++n) r.values[n - 1] = 200 + n;
  r.values[0] = uid;
  r.values[10] = 1;  // item 11: the low stream
  r.values[14] = period;
  return r;
}

// The order is that of the message, not of the items: the 18th entry comes from item 29, while
// item 18 is third from the end. A new message field is compared only once it is listed here.
std::vector<uint32_t> LocalFields(const protocol::PLocalVideoStat& p) {
  return {p.value1, p.value2, p.value3, p.sentBitrate, p.sentFrameRate, p.value6, p.value7,
          p.value8, p.value9, p.value10, p.value11, p.value12, p.value13, p.value14,
          p.value15, p.value16, p.value17, p.value18, p.value19, p.value20, p.extra.intervalMs,
          p.extra.value2, p.extra.value3, p.extra.value4, p.extra.value5, p.extra.value6,
          p.extra.value7, p.extra.value8, p.extra.value9, p.extra.value10, p.extra.value11};
}

// int64_t holds both the unsigned 32-bit fields and a stream type of -1 without changing their
// value.
std::vector<int64_t> RemoteFields(const protocol::PRemoteVideoStat& s) {
  return {s.uid, s.delay, s.receivedBitrate, s.receivedFrameRate, s.value5, s.extra.width,
          s.extra.height, s.extra.value1, s.extra.value2, s.extra.flags, s.extra.value4,
          s.extra.value5, s.extra.value6, s.extra.rxStreamType, s.extra2.value1, s.extra2.value2,
          s.extra2.value3, s.extra2.value4, s.extra2.value5, s.extra2.value6, s.extra2.value7,
          s.extra2.value8, s.extra2.value9, s.extra2.value10, s.extra2.value11, s.extra2.value12};
}

TEST(BridgeVideoStats, EveryFieldOfOnePeriod) {
  // Expected values worked out apart from the code, from the field table.
  const std::vector<uint32_t> local = {101, 102, 103, 0,   53,  106, 54,  108, 109, 110, 0,
                                       56,  113, 57,  115, 116, 117, 129, 130, 131, 2000, 121,
                                       122, 123, 124, 125, 126, 127, 118, 132, 133};
  // Item 4 gives 204 * 8 / 1000 = 1.632, cut to 1 kbps, and its raw 204 appears again as the ninth
  // entry.
  const std::vector<int64_t> remote = {201, 202, 1,   204, 206, 206, 207, 208, 204,
                                       1,   209, 210, 217, 0,   1000, 205, 209, 212,
                                       213, 203, 214, 225, 213, 216, 221, 222};
  // The uid 0 record has the same counts, so the sums below also prove that it adds nothing: r[0]
  // is 205, not 410.
  IVideoListener::RemoteVideoStat remotes[] = {RemoteWithItems(0, 1000), RemoteWithItems(201, 1000)};
  VideoStatsBundle b;
  ConvertVideoStats(LocalWithItems(2000), remotes, 2, b);
  EXPECT_EQ(LocalFields(b.message.local), local);
  EXPECT_EQ(b.message.local.sentFrameRate, 53u);
  ASSERT_EQ(b.message.remotes.size(), 1u) << "uid 0 is skipped";
  EXPECT_EQ(RemoteFields(b.message.remotes[0]), remote);
  // These are raw counts: item 5 is 105 here, although the message carries 53 a second.
  const uint16_t raw[14] = {121, 122, 123, 124, 125, 126, 127, 118, 111, 112, 114, 104, 105, 107};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(b.local.l[i], raw[i]) << "l" << i;
  EXPECT_EQ(b.local.elapsed, 2000);
  const uint16_t sums[6] = {205, 209, 212, 213, 203, 214};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b.remote.r[i], sums[i]) << "r" << i;
  EXPECT_EQ(b.remote.last, 223);
  EXPECT_EQ(b.remote.elapsed, 1000);
}

// The expected rates fit one added to the count before the division, with the fraction dropped: 30
// * 1000 / 2000 = 15, 30 * 1000 / 1000 = 30 and 1 * 1000 / 2000 = 0. A period of zero or below
// gives 0.
TEST(BridgeVideoStats, RatesRoundHalfUpOverThePeriod) {
  struct Case {
    int frames, period, rate;
  } cases[] = {{29, 2000, 15}, {29, 1000, 30}, {0, 2000, 0}, {29, 0, 0}, {29, -5, 0}};
  for (const Case& c : cases) {
    IVideoListener::LocalVideoStat l = LocalWithItems(c.period);
    l.values[4] = c.frames;
    VideoStatsBundle b;
    ConvertVideoStats(l, nullptr, 0, b);
    EXPECT_EQ(b.message.local.sentFrameRate, static_cast<uint32_t>(c.rate)) << c.frames << "/" << c.period;
  }
}

TEST(BridgeVideoStats, PeriodZeroGivesZeroRatesAndRawCounts) {
  IVideoListener::RemoteVideoStat remotes[] = {RemoteWithItems(7, 0)};
  VideoStatsBundle b;
  ConvertVideoStats(LocalWithItems(0), remotes, 1, b);
  const protocol::PLocalVideoStat& p = b.message.local;
  EXPECT_EQ(p.sentBitrate + p.sentFrameRate + p.value7 + p.value11 + p.value12 + p.value14, 0u);
  EXPECT_EQ(p.value6, 106u);
  EXPECT_EQ(b.local.l[12], 105);
  ASSERT_EQ(b.message.remotes.size(), 1u);
  const protocol::PRemoteVideoStat& s = b.message.remotes[0];
  EXPECT_EQ(s.receivedBitrate + s.receivedFrameRate + s.value5 + s.extra2.value8 + s.extra2.value9, 0u);
  EXPECT_EQ(s.extra.value2, 204u);
}

TEST(BridgeVideoStats, NoRemotesForANullListOrABadCount) {
  IVideoListener::RemoteVideoStat remotes[] = {RemoteWithItems(9, 1000)};
  for (int count : {0, -1, -100}) {
    VideoStatsBundle b;
    ConvertVideoStats(LocalWithItems(2000), remotes, count, b);
    EXPECT_TRUE(b.message.remotes.empty()) << count;
  }
  VideoStatsBundle b;
  // With a count of 3, only the null check keeps the loop from reading through the pointer.
  ConvertVideoStats(LocalWithItems(2000), nullptr, 3, b);
  EXPECT_TRUE(b.message.remotes.empty());
}

TEST(BridgeVideoStats, ByteCountsKeepTheirSizeAndCountsSaturate) {
  IVideoListener::LocalVideoStat l = LocalWithItems(2000);
  l.values[3] = 500000;   // item 4, high-stream bytes
  l.values[10] = 300000;  // item 11, low-stream bytes
  l.values[4] = 70000;    // item 5
  l.values[20] = -3;      // item 21
  VideoStatsBundle b;
  ConvertVideoStats(l, nullptr, 0, b);
  EXPECT_EQ(b.local.l11Bytes, 500000u);
  EXPECT_EQ(b.local.l8Bytes, 300000u);
  // 70000 is held at 65535 and -3 at 0, where a plain cast would give 4464 and 65533.
  EXPECT_EQ(b.local.l[12], 65535);
  EXPECT_EQ(b.local.l[0], 0);
  // 500000 * 8 / 2000 = 2000, worked from the full count; the saturated 65535 would give 262.
  EXPECT_EQ(b.message.local.sentBitrate, 2000u);
}

class Peers : public IPeerView {
 public:
  bool knows(uint32_t uid) const override { return sources.count(uid) != 0; }
  // at() throws for a missing uid, so asking about user 6 before dropping it would fail the test.
  int lastRxVideoSource(uint32_t uid) const override { return sources.at(uid); }
  int actualVideoStreamType(uint32_t uid) const override { return uid == 5 ? 1 : -1; }
  std::map<uint32_t, int> sources;
};

// User 5 has source 1, so its flags go from 1 to 3. User 7 has source 0 and keeps 1. User 6 has no
// entry and is removed, and the others stay in order.
TEST(BridgeVideoStats, DepartedUsersAreDroppedAndKnownOnesCompleted) {
  IVideoListener::RemoteVideoStat remotes[] = {RemoteWithItems(5, 1000), RemoteWithItems(6, 1000),
                                               RemoteWithItems(7, 1000)};
  VideoStatsBundle b;
  ConvertVideoStats(LocalWithItems(2000), remotes, 3, b);
  Peers peers;
  peers.sources = {{5, 1}, {7, 0}};
  ApplyPeerView(b.message, peers);
  ASSERT_EQ(b.message.remotes.size(), 2u);
  EXPECT_EQ(b.message.remotes[0].uid, 5u);
  EXPECT_EQ(b.message.remotes[0].extra.flags, 3u);
  EXPECT_EQ(b.message.remotes[0].extra.rxStreamType, 1);
  EXPECT_EQ(b.message.remotes[1].uid, 7u);
  EXPECT_EQ(b.message.remotes[1].extra.flags, 1u);
  EXPECT_EQ(b.message.remotes[1].extra.rxStreamType, -1);
}

}  // namespace
}  // namespace che
}  // namespace rtc
}  // namespace tavix
