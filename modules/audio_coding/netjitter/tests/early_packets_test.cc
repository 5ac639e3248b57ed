// Packets stamped ahead of their stream, as a hostile member of the channel
// sends them with a user's id: copies of the user's audio with their
// timestamps moved up to a second on, numbered next to the stream, so that
// the door in front of the buffer lets a few of them in. Each one waits in
// the buffer until the stream's own audio has caught up with it, and the
// buffer's delay figure must stay what the stream's audio waits, during such
// a flood and after it, as the player reports it: the average of the figure
// over each 2 s.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/netjitter/netjitter_impl.h"
#include "modules/audio_coding/netjitter/tests/netjitter_test_util.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

constexpr uint8_t kL16 = 96;
constexpr int kRate = 16000;
constexpr int kPerMs = kRate / 1000;
constexpr int kFrameMs = 20;
constexpr int kFrame = kFrameMs * kPerMs;
constexpr int kSeconds = 16;
constexpr int kFloodFromMs = 5000;
constexpr int kFloodToMs = 9000;

int16_t Talk(uint32_t n) { return TavixRTC::test::VoicedTalk(n, kRate); }

struct Stretch {
  int from_ms, to_ms;
  double reported_ms;  // the figure's average over the stretch, as the player averages it
  double waited_ms;    // the average wait of the audio played meanwhile, since it was spoken
  double target_ms;    // the buffer's target at the stretch's end
};

struct Attack {
  const char* name;
  int every_ms;     // a stray copy this often during the flood
  int off_grid_ms;  // its timestamp this far off the stream's 20 ms grid
  int jitter_ms;    // the honest packets' transit varies by up to this (in order)
  int packet_ms;    // the stream's packets carry this much audio in 20 ms frames
};

// A call's packets (20 or 80 ms) through a buffer with a 300 ms minimum delay; during
// the flood a copy of the newest packet arrives every |every_ms| stamped 300
// to 900 ms ahead of it, numbered 1 to 8 after it. The figure and the true
// wait averaged over each 2 s.
std::vector<Stretch> Play(const Attack& attack) {
  SimulatedClock clock(1000000);
  std::unique_ptr<NetJitterImpl> nj = test::L16NetJitter(&clock, kRate, kL16, 300);
  nj->SetOriginalPackSize(kFrame, 1, 0);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> transit(0, attack.jitter_ms);
  std::uniform_int_distribution<int> lead(300 / kFrameMs, 900 / kFrameMs);
  std::uniform_int_distribution<int> step(1, 8);
  struct Sent {
    int arrive_ms;
    uint16_t seq;
    uint32_t ts;
  };
  std::deque<Sent> path;
  uint16_t seq = 0;
  uint32_t newest = 0;
  int last_arrival = 0;
  std::vector<int16_t> block(5760);
  std::vector<int> reported, waited, targets;
  for (int ms = 0; ms < kSeconds * 1000; ms += 10) {
    // A frame leaves when it is complete and keeps its order on the way.
    if (ms % attack.packet_ms == 0 && ms >= attack.packet_ms) {
      last_arrival = std::max(last_arrival, ms + transit(random));
      path.push_back({last_arrival, seq++, static_cast<uint32_t>((ms - attack.packet_ms) * kPerMs)});
    }
    while (!path.empty() && path.front().arrive_ms <= ms) {
      const Sent p = path.front();
      path.pop_front();
      newest = p.ts;
      const int r = test::InsertL16Frame(nj.get(), kL16, p.seq, p.ts, attack.packet_ms * kPerMs, static_cast<uint32_t>(ms * kPerMs), Talk);
      EXPECT_TRUE(r == 0 || r == 1) << r;
    }
    if (ms >= kFloodFromMs && ms < kFloodToMs && ms % attack.every_ms == 0) {
      const uint32_t ts = newest + static_cast<uint32_t>(lead(random) * kFrame + attack.off_grid_ms * kPerMs);
      const uint16_t number = static_cast<uint16_t>(seq - 1 + step(random));
      test::InsertL16Frame(nj.get(), kL16, number, ts, attack.packet_ms * kPerMs, static_cast<uint32_t>(ms * kPerMs), Talk);
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    uint32_t playout = 0;
    waited.push_back(nj->GetPlayoutTimestamp(&playout) ? ms - static_cast<int>(playout) / kPerMs : -1);
    uint32_t figure = 0;
    nj->GetMaxDelayInJitter(&figure);
    reported.push_back(static_cast<int>(figure) / kPerMs);
    NetJitterNetworkStatistics stats;
    nj->NetworkStatistics(&stats);
    targets.push_back(stats.preferred_buffer_size_ms);
    clock.AdvanceTimeMilliseconds(10);
  }
  std::vector<Stretch> out;
  for (int from = 2000; from + 2000 <= kSeconds * 1000; from += 2000) {
    double figure_sum = 0, wait_sum = 0;
    int figures = 0, waits = 0;
    for (int i = from / 10; i < (from + 2000) / 10; ++i) {
      // The player leaves out the blocks with no figure.
      if (reported[i] > 0) figure_sum += reported[i], ++figures;
      if (waited[i] >= 0) wait_sum += waited[i], ++waits;
    }
    out.push_back({from, from + 2000, figures ? figure_sum / figures : 0, waits ? wait_sum / waits : 0,
                   static_cast<double>(targets[(from + 2000) / 10 - 1])});
  }
  return out;
}

// Over every 2 s before, during and after the flood the figure stays within
// 20 % of the wait the played audio had: the stream's copies stamped ahead of
// it made it 50-100 % more while they lay in the buffer. And the audio waits
// what it waited before the flood: counted as the stream's, the copies' early
// arrivals made the next true packets look many frames late, and the target
// rose to their lead (300 -> 900 ms; about 3 s with 80 ms packets, whose wait
// doubled and stayed up after the flood), while their audio counted in the
// buffer's level and the true audio was sped through (its wait fell from 310
// to 140-220 ms).
TEST(EarlyPackets, TheDelayFigureIsTheWaitOfTheStreamsOwnAudio) {
  const Attack attacks[] = {
      {"a copy every 100 ms on the stream's grid, steady transit", 100, 0, 0, 20},
      {"a copy every 100 ms off the grid, transit varying by 40 ms", 100, 7, 40, 20},
      {"a copy every 30 ms off the grid, transit varying by 40 ms", 30, 13, 40, 20},
      {"80 ms packets, a copy every 100 ms off the grid, transit varying by 40 ms", 100, 7, 40, 80},
      {"80 ms packets, a copy every 500 ms on the grid, steady transit", 500, 0, 0, 80},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    const std::vector<Stretch> stretches = Play(attack);
    const double before = stretches.front().waited_ms;
    for (const Stretch& s : stretches) {
      const bool flood = s.from_ms < kFloodToMs && s.to_ms > kFloodFromMs;
      std::printf("%s, %2d-%2d s%s: the audio waited %.0f ms, the figure said %.0f ms, target %.0f ms\n", attack.name,
                  s.from_ms / 1000, s.to_ms / 1000, flood ? " (flood)" : "", s.waited_ms, s.reported_ms, s.target_ms);
      // The figure is the newest audio's wait from its arrival; the played
      // audio's counts from when it was spoken, a frame and its transit more.
      const double truth = s.waited_ms - attack.packet_ms - attack.jitter_ms / 2.0;
      EXPECT_NEAR(s.reported_ms, truth, 0.2 * s.waited_ms) << s.from_ms / 1000 << " s";
      EXPECT_NEAR(s.waited_ms, before, 0.1 * before) << s.from_ms / 1000 << " s";
    }
  }
}

}  // namespace
}  // namespace TavixRTC
