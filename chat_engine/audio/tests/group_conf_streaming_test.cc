/*
 * Drives the send and stream decisions of a group call from text reports and a simulated clock,
 * and checks what reaches a fake video engine. A test writes a report into the fake, calls
 * autoAdjust() once so the start time is remembered, moves the clock past 4000 ms and calls it
 * again; the decisions then stand in the fake's fields. One test replays seeded random calls
 * against a table of expected results. The others pin single rules, the rejection of bad reports,
 * and the start and stop of the worker.
 */
#include "chat_engine/audio/streaming/group_conf_streaming.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "chat_engine/audio/tests/streaming_golden.h"

namespace tavix {
namespace media {
namespace test {
namespace {

// The video engine's side: a send configuration the decisions change, and
// the streams asked for each user.
class FakeEngine : public StreamingVideoEngine {
 public:
  std::string getUserParams() override {
    std::lock_guard<std::mutex> l(mutex);
    ++reports;
    return report;
  }
  // Type 0 is counted as high resolution by the tests and 1 is the low stream. The map keeps the
  // last request per user, so a missing entry means that user was not asked for.
  int SetUserStream(unsigned uid, int type) override {
    streams[uid] = type;
    return 0;
  }
  int setCodecResolution(int w, int h) override {
    width = w;
    height = h;
    ++resolutionSets;
    return 0;
  }
  int setMaxVideoBitrate(int b) override {
    bps = b;
    ++bitrateSets;
    return 0;
  }
  int setCodecRates(int, int f) override {
    fps = f;
    ++fpsSets;
    return 0;
  }
  void EnableManyParties(bool on) override { manyParties = on; }

  std::mutex mutex;
  std::string report;
  int reports = 0;
  std::map<unsigned, int> streams;
  int width = 640, height = 360, fps = 15, bps = 400000;
  int resolutionSets = 0, bitrateSets = 0, fpsSets = 0;
  bool manyParties = false;
};

struct UserLine {
  int dw, dh, rendered, high, vw, vh;
  unsigned uid;
  int connected;
};

// The first line claims the user count, one line per user follows, and the settings come last. The
// literal words, vedio included, are input for the parser and not prose.
std::string Report(const std::vector<UserLine>& users, int bps, int fps, int w, int h) {
  std::string s = " users: " + std::to_string(users.size()) + "\n";
  char line[256];
  for (const UserLine& u : users) {
    snprintf(line, sizeof line, " size %d x %d rendered %d high %d vedio %d x %d uid %u connected %d \n",
             u.dw, u.dh, u.rendered, u.high, u.vw, u.vh, u.uid, u.connected);
    s += line;
  }
  snprintf(line, sizeof line, " bpscfg %d fpscfg %d sizecfg %d x %d \n", bps, fps, w, h);
  return s + line;
}

// The model's generator, step for step.
class Rng {
 public:
  explicit Rng(uint64_t seed) : x_(seed * 2654435761u + 12345u) {}
  int Next(int n) {
    // Unsigned arithmetic wraps modulo 2^64 by definition. The shift leaves 31 bits, so the result
    // is not negative as an int; n must be above zero.
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((x_ >> 33) % static_cast<uint64_t>(n));
  }

 private:
  uint64_t x_;
};

class StreamingTest : public ::testing::Test {
 protected:
  // Runs one period: the first pass only remembers the time.
  bool RunAfter(GroupConfStreaming& s, int ms) {
    clock_.AdvanceTimeMilliseconds(ms);
    return s.autoAdjust();
  }
  // The first |connected| users are online and user i gets uid 100 + i, so users[3] is uid 103.
  static std::vector<UserLine> Users(int n, int connected, int rendered = 40, int high = 1) {
    std::vector<UserLine> u;
    for (int i = 0; i < n; ++i) {
      u.push_back({640, 360, rendered, high, 640, 360, static_cast<unsigned>(100 + i), i < connected ? 1 : 0});
    }
    return u;
  }
  TavixRTC::SimulatedClock clock_{int64_t{1} << 40};
  FakeEngine engine_;
};

TEST_F(StreamingTest, MatchesTheModelOverTwoThousandRuns) {
  const int sizes[][2] = {{0, 0}, {160, 90}, {320, 180}, {320, 240}, {640, 360}, {640, 480}, {1280, 720}, {96, 96}};
  const int configs[][4] = {{640, 360, 15, 400000}, {640, 480, 15, 500000}, {1280, 720, 30, 1200000},
                            {320, 240, 15, 200000}, {240, 240, 8, 90000}};
  const int rates[] = {100, 90, 50, 10, 3};
  int run = 0, mismatches = 0;
  for (int s = 0; s < kGoldenSequences; ++s) {
    Rng rng(static_cast<uint64_t>(s));
    const int* c = configs[rng.Next(5)];
    // Engine and adjuster are new for each sequence, while within one the settings carry over from
    // run to run.
    FakeEngine engine;
    engine.width = c[0];
    engine.height = c[1];
    engine.fps = c[2];
    engine.bps = c[3];
    GroupConfStreaming streaming(nullptr, &engine, &clock_);
    streaming.autoAdjust();
    for (int r = 0; r < kGoldenRuns; ++r, ++run) {
      // Draws 17 to 64 users, so one bit per user fits the 64-bit masks below. The order and
      // number of draws must stay as they are: one extra draw shifts all later values away from
      // the table.
      const int total = 17 + rng.Next(48);
      const int rate = rates[rng.Next(5)];
      std::vector<UserLine> users;
      for (int i = 0; i < total; ++i) {
        UserLine u;
        // The && draws a number for the first user alone; about one time in four that user gets
        // uid 0, which the mask below leaves out.
        u.uid = i == 0 && rng.Next(4) == 0 ? 0u : static_cast<unsigned>(1000 + i);
        const int* d = sizes[rng.Next(8)];
        const int* v = sizes[rng.Next(8)];
        u.dw = d[0];
        u.dh = d[1];
        u.vw = v[0];
        u.vh = v[1];
        u.rendered = rng.Next(3) ? rng.Next(60) : rng.Next(5);
        u.high = rng.Next(2);
        u.connected = rng.Next(100) < rate ? 1 : 0;
        users.push_back(u);
      }
      const int duration = 4001 + rng.Next(3000);
      // The report repeats the settings the engine holds now, so an earlier decision feeds the
      // next one.
      engine.report = Report(users, engine.bps, engine.fps, engine.width, engine.height);
      engine.streams.clear();
      const bool ran = RunAfter(streaming, duration);
      const GoldenRun& g = kGolden[run];
      uint64_t high = 0;
      // Bit i is set when user i was asked for at type 0 in this run: high streams for users 1 and
      // 3 alone give 0xa.
      for (size_t i = 0; i < users.size(); ++i) {
        auto it = engine.streams.find(users[i].uid);
        if (users[i].uid != 0 && it != engine.streams.end() && it->second == 0) high |= uint64_t{1} << i;
      }
      const bool same = ran == (g.ran != 0) && high == g.high && engine.width == g.width &&
                        engine.height == g.height && engine.fps == g.fps && engine.bps == g.bps;
      // Every mismatch is counted but just the first five are printed. Settings carry over, so one
      // wrong run can spoil the rest of its sequence; start from the first message.
      if (!same && ++mismatches <= 5) {
        ADD_FAILURE() << "sequence " << s << " run " << r << ": ran " << ran << " high " << std::hex << high
                      << " vs " << g.high << std::dec << " size " << engine.width << "x" << engine.height
                      << " vs " << g.width << "x" << g.height << " fps " << engine.fps << " vs " << g.fps
                      << " bps " << engine.bps << " vs " << g.bps;
      }
    }
  }
  EXPECT_EQ(run, kGoldenSequences * kGoldenRuns);
  EXPECT_EQ(mismatches, 0);
}

TEST_F(StreamingTest, TenUsersAt640x480) {
  GroupConfStreaming s(nullptr, &engine_, &clock_);
  engine_.width = 640;
  engine_.height = 480;
  engine_.report = Report(Users(10, 10), 500000, 15, 640, 480);
  s.autoAdjust();
  ASSERT_TRUE(RunAfter(s, 4001));
  EXPECT_EQ(engine_.width, 320);
  EXPECT_EQ(engine_.height, 320);
  EXPECT_LE(engine_.fps, 8);
  int high = 0;
  for (auto& kv : engine_.streams) high += kv.second == 0;
  EXPECT_EQ(high, 9) << "at most nine of ten get high resolution";
}

TEST_F(StreamingTest, FrameRateLimitsByUserCount) {
  struct Case {
    int users, limit;
  } cases[] = {{5, 12}, {7, 8}, {20, 8}};
  for (const Case& c : cases) {
    FakeEngine e;
    GroupConfStreaming s(nullptr, &e, &clock_);
    // The report says 30 frames per second and the fake starts at 15, so a 12 or 8 must have come
    // through setCodecRates().
    e.report = Report(Users(c.users, c.users), 400000, 30, 640, 360);
    s.autoAdjust();
    ASSERT_TRUE(RunAfter(s, 4001));
    EXPECT_EQ(e.fps, c.limit) << c.users;
  }
}

TEST_F(StreamingTest, SixtyFourUsersShareTheBudget) {
  GroupConfStreaming s(nullptr, &engine_, &clock_);
  engine_.report = Report(Users(64, 64), 400000, 15, 640, 360);
  s.autoAdjust();
  ASSERT_TRUE(RunAfter(s, 4001));
  EXPECT_EQ(engine_.bps, 400000 / 64);
  EXPECT_EQ(engine_.bps, 6250);
  EXPECT_EQ(engine_.width, 240);
}

TEST_F(StreamingTest, SmallDisplayedAreaIsLow) {
  GroupConfStreaming s(nullptr, &engine_, &clock_);
  std::vector<UserLine> users = Users(12, 12);
  users[3].dw = 320;  // a quarter of the video area on a high user
  users[4].high = 0;  // a low user's ratio is quartered: 0.25
  engine_.report = Report(users, 400000, 15, 640, 360);
  s.autoAdjust();
  ASSERT_TRUE(RunAfter(s, 4001));
  EXPECT_EQ(engine_.streams[103], 1);
  EXPECT_EQ(engine_.streams[104], 1);
  int high = 0;
  for (auto& kv : engine_.streams) high += kv.second == 0;
  // Two low users of twelve leave ten candidates, and the cap still allows nine.
  EXPECT_EQ(high, 9);
}

TEST_F(StreamingTest, FewUsersChangeNothingAndAShrunkCallIsRestoredOnce) {
  GroupConfStreaming s(nullptr, &engine_, &clock_);
  engine_.report = Report(Users(10, 3), 500000, 15, 640, 480);
  s.autoAdjust();
  EXPECT_FALSE(RunAfter(s, 4001));
  EXPECT_TRUE(engine_.streams.empty());
  // Call counters are compared rather than values, since a setter called with the old value would
  // leave no other trace.
  EXPECT_EQ(engine_.resolutionSets + engine_.fpsSets + engine_.bitrateSets, 0);
  // Ten online: thinned.
  engine_.width = 640;
  engine_.height = 480;
  engine_.report = Report(Users(10, 10), 500000, 15, 640, 480);
  ASSERT_TRUE(RunAfter(s, 4001));
  ASSERT_EQ(engine_.width, 320);
  // Down to three: everything back, once.
  engine_.report = Report(Users(10, 3, 40, 0), engine_.bps, engine_.fps, engine_.width, engine_.height);
  // The report now carries the thinned settings, so 640 x 480, 15 and 500000 must come from what
  // the adjuster kept from before.
  ASSERT_TRUE(RunAfter(s, 4001));
  EXPECT_EQ(engine_.width, 640);
  EXPECT_EQ(engine_.height, 480);
  EXPECT_EQ(engine_.fps, 15);
  EXPECT_EQ(engine_.bps, 500000);
  // The map is not cleared between passes, so a user left low by the thinned call passes only if
  // asked for again at type 0.
  for (auto& kv : engine_.streams) EXPECT_EQ(kv.second, 0) << kv.first;
  EXPECT_FALSE(RunAfter(s, 4001)) << "restored once";
}

TEST_F(StreamingTest, NothingWithin4000Ms) {
  GroupConfStreaming s(nullptr, &engine_, &clock_);
  engine_.report = Report(Users(8, 8), 400000, 15, 640, 360);
  EXPECT_FALSE(s.autoAdjust()) << "the first pass only remembers";
  EXPECT_FALSE(RunAfter(s, 4000));
  EXPECT_EQ(engine_.reports, 0);
  // Exactly 4000 ms is too short, and the refused pass does not restart the period: 4000 + 1 =
  // 4001 runs. The completed run does restart it, so the next 4000 is refused again.
  EXPECT_TRUE(RunAfter(s, 1));
  EXPECT_FALSE(RunAfter(s, 4000));
  EXPECT_TRUE(RunAfter(s, 1));
}

TEST_F(StreamingTest, UnreadableReports) {
  RenderingAlgorithm a;
  EXPECT_EQ(a.CollectVideoStatusData("", 4001), -1);
  EXPECT_EQ(a.CollectVideoStatusData(" users: 0\n bpscfg 1 fpscfg 1 sizecfg 1 x 1 \n", 4001), -1);
  EXPECT_EQ(a.CollectVideoStatusData(" users: 3\n size 1 x 1 rendered 1 high 1 vedio 1 x 1 uid 1 connected 1 \n",
                                     4001),
            -1)
      << "fewer lines than claimed";
  // A huge claimed count reads only the lines present.
  EXPECT_EQ(a.CollectVideoStatusData(" users: 4294967295\n", 4001), -1);
  EXPECT_EQ(a.users().size(), 0u);
}

TEST_F(StreamingTest, WorkerStartsOnlyWithTheFlagAndStopsQuickly) {
  GroupConfStreaming off(nullptr, &engine_, nullptr);
  off.videoEngineWillStart();
  off.engineStarted();
  EXPECT_FALSE(off.running());
  // Both adjusters share engine_, so this must be checked before the second one turns manyParties
  // on.
  EXPECT_FALSE(engine_.manyParties);
  GroupConfStreaming on(nullptr, &engine_, nullptr);
  // The flag goes in before videoEngineWillStart(), which passes it to the engine, and
  // engineStarted(), which starts the worker.
  ASSERT_EQ(on.enableLargeGroup(true), 0);
  on.videoEngineWillStart();
  EXPECT_TRUE(engine_.manyParties);
  on.engineStarted();
  EXPECT_TRUE(on.running());
  const auto t0 = std::chrono::steady_clock::now();
  on.willTerminate();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_FALSE(on.running());
  printf("worker stopped in %lld ms\n", static_cast<long long>(ms));
  EXPECT_LT(ms, 1000) << "the tick's wait ends at the stop";
}

}  // namespace
}  // namespace test
}  // namespace media
}  // namespace tavix
