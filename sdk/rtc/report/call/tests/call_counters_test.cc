#include "sdk/rtc/report/call/call_counters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sdk/rtc/report/call/counter_drive.h"
#include "sdk/rtc/report/report_codec.h"

namespace tavix {
namespace rtc {
namespace {

using io::tavix::varnel::ReportItem;

struct SentReport {
  ReportItem item;
  int level;
  int retries;
  std::vector<int32_t> ids() const {
    std::vector<int32_t> out;
    for (const auto& i : item.quarmoCounter.items) out.push_back(i.id);
    return out;
  }
  std::map<int32_t, int32_t> values() const {
    std::map<int32_t, int32_t> out;
    for (const auto& i : item.quarmoCounter.items) out[i.id] = i.value;
    return out;
  }
};

// Records what would go to the report service: each envelope is written and
// read back, as the service's receiver would see it.
class RecordingHost : public CounterReportHost {
 public:
  std::string sessionId() const override { return "sid-1"; }
  int networkType() const override { return network; }
  int reportLevel() const override { return level; }
  int channelProfile() const override { return profile; }
  int clientRole() const override { return role; }
  bool raisedToBroadcaster() const override { return raised; }
  int64_t wallClockMs() const override { return 1700000000123; }
  int sendReport(ReportItem& item, int reportLevel, int retries) override {
    std::string bytes;
    EXPECT_TRUE(serializeReportItem(item, &bytes));
    EXPECT_LE(bytes.size(), 65507u);
    ReportItem back;
    EXPECT_TRUE(parseReportItem(bytes, &back));
    sent.push_back({back, reportLevel, retries});
    int r = results.empty() ? 0 : results.front();
    if (!results.empty()) results.erase(results.begin());
    return r;
  }
  void countersReported() override { ++done; }

  int network = 1;
  int level = 20;
  int profile = 0;
  int role = 1;
  bool raised = false;
  int done = 0;
  std::vector<int> results;
  std::vector<SentReport> sent;
};

std::map<int32_t, CounterId> byId() {
  std::map<int32_t, CounterId> out;
  for (const auto& e : callCounterIds()) out[e.second.id] = e.second;
  return out;
}

int priorityOf(int32_t id) {
  for (const auto& e : callCounterIds()) {
    if (e.second.id == id) return e.first;
  }
  return -1;
}

TEST(ReportCounters, TablesHoldEveryEntryOnce) {
  EXPECT_EQ(callCounterIds().size(), 100u);
  EXPECT_EQ(peerCounterIds().size(), 62u);
  std::set<int32_t> ids, indices;
  for (const auto& e : callCounterIds()) {
    ids.insert(e.second.id);
    indices.insert(e.second.index);
    EXPECT_GE(e.second.index, 0);
    EXPECT_LT(e.second.index, kCallCounterCount);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(indices.size(), 100u);
  // Entries of one priority keep the table's order: the first of priority
  // 20 is index 11 (id 1), the last of priority 0 is index 9 (id 148).
  EXPECT_EQ(callCounterIds().lower_bound(20)->second.id, 1);
  auto last0 = callCounterIds().upper_bound(0);
  --last0;
  EXPECT_EQ(last0->second.id, 148);
  EXPECT_EQ(peerCounterIds().at(91).algo, COUNTER_ALGO_MAX);
  EXPECT_EQ(peerCounterIds().at(85).algo, COUNTER_ALGO_FIRST);
  EXPECT_EQ(peerCounterIds().at(152).level, 0);
}

TEST(ReportCounters, ThreeSamplesCombine) {
  struct Case {
    int32_t algo;
    int32_t s1, s2, s3;
    int32_t want;
  };
  const Case cases[] = {
      {COUNTER_ALGO_AVERAGE, 10, 20, 31, 20},
      {COUNTER_ALGO_MAX, 10, 20, 31, 31},
      {COUNTER_ALGO_SUM, 10, 20, 31, 61},
      {COUNTER_ALGO_FIRST, 10, 20, 31, 10},
      {7, 10, 20, 31, 20},  // unknown algorithms average
      {COUNTER_ALGO_MAX, -5, -9, -7, -5},
      // Three large samples: summed in 64 bits, their average is exact and
      // their sum saturates instead of wrapping.
      {COUNTER_ALGO_AVERAGE, 2000000000, 2000000000, 2000000000, 2000000000},
      {COUNTER_ALGO_SUM, 2000000000, 2000000000, 2000000000, INT32_MAX},
      {COUNTER_ALGO_SUM, INT32_MIN, -1, -1, INT32_MIN},
  };
  for (const auto& c : cases) {
    int64_t acc = c.s1;
    acc = calcPeerCounterStat64(c.algo, 1, c.s2, acc);
    acc = calcPeerCounterStat64(c.algo, 2, c.s3, acc);
    EXPECT_EQ(clampCounter(acc), c.want) << "algo " << c.algo << " " << c.s1;
  }
  // The 32-bit form saturates each step.
  EXPECT_EQ(calcPeerCounterStat(COUNTER_ALGO_SUM, 1, INT32_MAX, 5), INT32_MAX);
  EXPECT_EQ(calcPeerCounterStat(COUNTER_ALGO_AVERAGE, 2, INT32_MAX, INT32_MAX), (int64_t{INT32_MAX} * 2 + 1) / 3);
}

TEST(ReportCounters, FirstCycleOnLanTakesLevelZeroThenPriorities) {
  RecordingHost host;
  CallCounters counters(host);
  counters.reportCounters();
  ASSERT_EQ(host.sent.size(), 1u);
  const SentReport& r = host.sent[0];
  EXPECT_EQ(r.item.uri, 1000);
  EXPECT_EQ(r.level, 20);
  EXPECT_EQ(r.retries, 2);
  EXPECT_EQ(r.item.quarmoCounter.header.sid, "sid-1");
  EXPECT_EQ(r.item.quarmoCounter.header.lts, 1700000000123);
  EXPECT_FALSE(r.item.quarmoCounter.header.__isset.uid);
  auto ids = r.ids();
  ASSERT_EQ(ids.size(), 31u);
  const std::vector<int32_t> levelZero = {12, 13, 25, 36, 37, 147, 148};
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 7), levelZero);
  auto table = byId();
  int lastPriority = -1;
  for (int32_t id : ids) {
    EXPECT_LE(table[id].level, 20) << id;
    EXPECT_GE(priorityOf(id), lastPriority);
    lastPriority = priorityOf(id);
  }
  for (const auto& i : r.item.quarmoCounter.items) {
    EXPECT_FALSE(i.__isset.tagErrorCode);
    EXPECT_FALSE(i.__isset.name);
  }
  EXPECT_EQ(host.done, 1);
  EXPECT_EQ(counters.lastReported(), counters.counters());
}

TEST(ReportCounters, ReportLevelAdmitsHigherLevelsWhenTheyChanged) {
  for (int level : {20, 40}) {
    RecordingHost host;
    host.level = level;
    CallCounters counters(host);
    counters.reportCounters();
    counters.setCounter(25, 7);  // id 11, priority 40, level 40
    counters.setCounter(28, 7);  // id 101, priority 30, level 10
    counters.setCounter(94, 7);  // id 67, priority 30, level 30
    counters.reportCounters();
    ASSERT_EQ(host.sent.size(), 2u);
    auto ids = host.sent[1].ids();
    std::set<int32_t> got(ids.begin(), ids.end());
    // The always-sent ones and the three changed ones the level admits.
    std::set<int32_t> want = {12, 13, 25, 36, 37, 147, 148, 19, 20, 33, 40, 41, 43, 101};
    // Indices 61 and 62 are always eligible but of level 30.
    if (level == 40) want.insert({11, 67, 38, 39});
    EXPECT_EQ(got, want) << "level " << level;
  }
}

TEST(ReportCounters, On2GOnlyTheNineIndices) {
  RecordingHost host;
  host.network = 3;
  CallCounters counters(host);
  counters.reportCounters();
  auto ids = host.sent[0].ids();
  std::set<int32_t> got(ids.begin(), ids.end());
  // Level 0 always; of the nine indices the changed ones (49, 63 to 65).
  EXPECT_EQ(got, (std::set<int32_t>{12, 13, 25, 36, 37, 147, 148, 33, 40, 41, 43}));
  // Nothing changed: only the level-0 ones.
  counters.setCounter(2, 99);  // id 3, outside the nine
  counters.reportCounters();
  ids = host.sent[1].ids();
  EXPECT_EQ(std::set<int32_t>(ids.begin(), ids.end()), (std::set<int32_t>{12, 13, 25, 36, 37, 147, 148}));
}

TEST(ReportCounters, WritersStayInsideTheArrayAndClamp) {
  RecordingHost host;
  CallCounters counters(host);
  EXPECT_EQ(counters.counters()[16], -1);
  EXPECT_EQ(counters.counters()[17], -1);
  counters.setCounter(-1, 5);
  counters.setCounter(115, 5);
  counters.setCounter(1 << 30, 5);
  EXPECT_EQ(std::count(counters.counters().begin(), counters.counters().end(), 5), 0);
  counters.setCounter(61, int64_t{1} << 40);
  EXPECT_EQ(counters.counters()[61], INT32_MAX);
  counters.setCounter(62, -(int64_t{1} << 40));
  EXPECT_EQ(counters.counters()[62], INT32_MIN);
  EXPECT_FALSE(counters.shouldReport(-1));
  EXPECT_FALSE(counters.shouldReport(115));
}

TEST(ReportCounters, PeerFilterOn2GNeedsHistory) {
  RecordingHost host;
  host.network = 3;
  CallCounters counters(host);
  CallCounters::CounterItems items;
  counters.addPeerCounter(7, 93, 100, items);  // level 10, no history
  EXPECT_TRUE(items.empty());
  counters.addPeerCounter(7, 152, 1, items);  // level 0: always
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].tagErrorCode, 6);
  counters.addPeerCounter(7, 93, 100, items);  // history now, id absent
  counters.addPeerCounter(7, 93, 100, items);  // same value again
  counters.addPeerCounter(7, 93, 101, items);  // changed
  EXPECT_EQ(items.size(), 3u);
  counters.addPeerCounter(7, 97, 1, items);   // not in the table
  counters.addPeerCounter(7, 111, 1, items);  // level 40 above 20
  EXPECT_EQ(items.size(), 3u);
  host.network = 1;
  for (int i = 0; i < 20; ++i) counters.addPeerCounter(8, 152, i, items);
  EXPECT_EQ(items.size(), CallCounters::kMaxPeerItems);
}

TEST(ReportCounters, RoleCounterIds) {
  struct Case {
    int profile, role;
    bool raised;
    int type;
    bool ok;
    int first, second;
  };
  const Case cases[] = {
      {0, 1, false, 0, true, 156, 157}, {2, 2, false, 1, true, 152, 153}, {0, 1, false, 2, true, 154, 155},
      {1, 1, true, 0, true, 162, 163},  {1, 1, true, 1, true, 158, 159},  {1, 1, true, 2, true, 160, 161},
      {1, 1, false, 0, true, 168, 169}, {1, 2, false, 1, true, 164, 165}, {1, 2, true, 2, true, 166, 167},
      {1, 3, false, 0, false, 0, 0},    {3, 1, false, 0, false, 0, 0},    {0, 1, false, 3, false, 0, 0},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    host.profile = c.profile;
    host.role = c.role;
    host.raised = c.raised;
    CallCounters counters(host);
    int first = 0, second = 0;
    EXPECT_EQ(counters.getRoleCounterIds(first, second, static_cast<ROLE_COUNTER_TYPE>(c.type)), c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.first);
      EXPECT_EQ(second, c.second);
    }
  }
}

TEST(ReportCounters, AudioStatSendsEvenWithoutRoleIds) {
  RecordingHost host;
  CallCounters counters(host);
  counters.onAudioStat(42, 5, 6);
  host.profile = 4;
  counters.onAudioStat(42, 5, 6);
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0].values(), (std::map<int32_t, int32_t>{{154, 5}, {155, 6}}));
  EXPECT_EQ(host.sent[0].item.quarmoCounter.header.peer, 42);
  EXPECT_TRUE(host.sent[1].ids().empty());
  EXPECT_TRUE(host.sent[1].item.quarmoCounter.__isset.items);
}

TEST(ReportCounters, DataStreamsOneToFiveOnly) {
  struct Case {
    uint16_t stream;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {0, {}}, {6, {}}, {1, {200, 201, 202, 203}}, {2, {201, 202, 203, 204}}, {0x4001, {200, 201, 202, 203}},
      {5, {204, 205, 206}},
  };
  for (const auto& c : cases) {
    RecordingHost host;
    CallCounters counters(host);
    protocol::simple_receive_stat_data stat;
    stat.bitrate = 64;
    stat.packetRate = 50;
    stat.delay = 30;
    stat.jitter.p95 = 12;
    stat.loss.loss = 3;
    counters.onDataStreamListenerStat(9, c.stream, stat);
    if (c.ids.empty()) {
      EXPECT_TRUE(host.sent.empty()) << c.stream;
      continue;
    }
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0].ids(), c.ids) << c.stream;
    EXPECT_EQ(host.sent[0].item.quarmoCounter.header.peer, 9);
    if (c.stream == 1) {
      EXPECT_EQ(host.sent[0].values(), (std::map<int32_t, int32_t>{{200, 64}, {201, 50}, {202, 42}, {203, 3}}));
    }
  }
  RecordingHost host;
  CallCounters counters(host);
  signal::DataStreamEventData e;
  e.uid = 3;
  e.streamId = 1;
  e.error = 117;
  e.missed = 4;
  e.cached = 2;
  counters.onStreamMessageError(e);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].level, 10);
  EXPECT_EQ(host.sent[0].values(), (std::map<int32_t, int32_t>{{204, 117}, {205, 4}, {206, 2}}));
}

TEST(ReportCounters, WebAgentAndApplicationCounters) {
  RecordingHost host;
  CallCounters counters(host);
  protocol::CmdWebAgentVideoStats web{11, 1, 2, 3, 4};
  EXPECT_EQ(counters.sendWebAgentVideoStats(web), 0);
  EXPECT_EQ(host.sent[0].ids(), (std::vector<int32_t>{122, 125}));  // 123 and 124 are of level 30
  host.level = 30;
  EXPECT_EQ(counters.sendWebAgentVideoStats(web), 0);
  EXPECT_EQ(host.sent[1].ids(), (std::vector<int32_t>{122, 123, 125, 124}));
  EXPECT_EQ(host.sent[1].values(), (std::map<int32_t, int32_t>{{122, 1}, {123, 3}, {125, 2}, {124, 4}}));
  EXPECT_EQ(host.sent[1].item.quarmoCounter.header.peer, 11);
  host.sent.clear();

  protocol::CmdReportVarnelCounters app;
  app.uid = 12;
  app.counters = {{2999, 1}, {3000, 2}, {4000, 3}};
  EXPECT_EQ(counters.sendExternalVarnelCounters(app), 0);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0].values(), (std::map<int32_t, int32_t>{{3000, 2}}));
  EXPECT_EQ(host.sent[0].item.quarmoCounter.items[0].tagErrorCode, 6);

  // More than the servers read in one list: several reports, in order; the
  // first failure is the answer.
  host.sent.clear();
  app.counters.clear();
  for (int i = 0; i < 2500; ++i) app.counters.push_back({3000 + i % 1000, i});
  host.results = {0, -7, -9};
  EXPECT_EQ(counters.sendExternalVarnelCounters(app), -7);
  ASSERT_EQ(host.sent.size(), 3u);
  int next = 0;
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(host.sent[r].item.quarmoCounter.items.size(), r < 2 ? 1000u : 500u);
    for (const auto& i : host.sent[r].item.quarmoCounter.items) EXPECT_EQ(i.value, next++);
  }
}

protocol::PRemoteVideoStat remote(uint32_t uid, uint32_t bitrate, uint32_t width, uint32_t value98) {
  protocol::PRemoteVideoStat r;
  r.uid = uid;
  r.receivedBitrate = bitrate;
  r.extra.width = static_cast<uint16_t>(width);
  r.extra.value2 = value98;
  return r;
}

TEST(ReportCounters, VideoStatsEveryThirdSample) {
  RecordingHost host;
  CallCounters counters(host);
  protocol::PVideoStats s;
  s.local.sentBitrate = 10;  // 83: average
  s.local.value1 = 7;        // 85: first
  s.local.value11 = 1;       // 91: maximum
  s.local.value8 = 2;        // role pair: sum
  s.remotes = {remote(1, 10, 640, 5), remote(1, 999, 999, 999), remote(2, 300, 320, 1)};
  counters.onVideoStat(s);
  EXPECT_EQ(counters.videoSampleCount(), 1);
  s.local.sentBitrate = 20;
  s.local.value1 = 8;
  s.local.value11 = 9;
  s.local.value8 = 3;
  s.remotes = {remote(1, 20, 100, 9), remote(3, 90, 90, 2)};  // user 2 left, 3 came
  counters.onVideoStat(s);
  s.local.sentBitrate = 31;
  s.local.value1 = 9;
  s.local.value11 = 4;
  s.local.value8 = 4;
  s.remotes = {remote(3, 110, 80, 7), remote(1, 31, 50, 1)};
  counters.onVideoStat(s);
  EXPECT_EQ(counters.videoSampleCount(), 0);
  ASSERT_EQ(host.sent.size(), 3u);
  auto local = host.sent[0].values();
  EXPECT_FALSE(host.sent[0].item.quarmoCounter.header.__isset.peer);
  EXPECT_EQ(local[83], 20);
  EXPECT_EQ(local[85], 7);
  EXPECT_EQ(local[91], 9);
  EXPECT_EQ(local[156], 9);
  // User 1 in list order first: its duplicate entry was left out.
  auto u1 = host.sent[1].values();
  EXPECT_EQ(host.sent[1].item.quarmoCounter.header.peer, 1);
  EXPECT_EQ(u1[93], 20);
  EXPECT_EQ(u1[95], 640);
  EXPECT_EQ(u1[98], 9);
  EXPECT_EQ(u1.count(97), 0u);  // the delay's id has no entry in the table
  // User 3 took two samples: averaged over those two.
  auto u3 = host.sent[2].values();
  EXPECT_EQ(host.sent[2].item.quarmoCounter.header.peer, 3);
  EXPECT_EQ(u3[93], 100);
  EXPECT_EQ(u3[95], 90);
  EXPECT_EQ(u3[98], 7);
  // The next cycle starts afresh from its first sample.
  s.remotes.clear();
  s.local.sentBitrate = 5;
  for (int i = 0; i < 3; ++i) counters.onVideoStat(s);
  ASSERT_EQ(host.sent.size(), 4u);
  EXPECT_EQ(host.sent[3].values()[83], 5);
}

TEST(ReportCounters, SecondStreamSetByFlag) {
  RecordingHost host;
  CallCounters counters(host);
  protocol::PVideoStats s;
  auto r = remote(4, 50, 10, 0);
  r.extra.flags = 1;
  s.remotes = {r};
  for (int i = 0; i < 3; ++i) counters.onVideoStat(s);
  ASSERT_EQ(host.sent.size(), 2u);
  auto ids = host.sent[1].ids();
  EXPECT_EQ(std::vector<int32_t>(ids.begin(), ids.begin() + 4), (std::vector<int32_t>{135, 136, 137, 138}));
}

// Random bytes into every entry point: every envelope must write, read back
// and stay under the service's datagram limit.
TEST(ReportCounters, SeededRandomInputsStayWellFormed) {
  size_t envelopes = 0;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(64 + rng() % 2048);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    CounterDriveResult r = driveCallCounters(bytes.data(), bytes.size());
    EXPECT_EQ(r.faults, 0u) << "seed " << seed;
    envelopes += r.envelopes;
  }
  EXPECT_GT(envelopes, 1000u);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
