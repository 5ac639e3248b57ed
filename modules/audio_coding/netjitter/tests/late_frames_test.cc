// Frames that arrive behind the playout point. A frame the stream lost on
// its way and that comes late says the buffer holds too little: its distance
// behind the newest frame enters the delay estimate. A copy of a frame the
// stream already brought (a member of the channel stamps it with the
// sender's id, off the stream's grid so that it is no exact duplicate) says
// nothing of the network, however many of them come.
#include <algorithm>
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

// L16 at 16 kHz in 20 ms frames; the copies and the held-back frames from
// kFromMs on, to kEndMs.
constexpr uint8_t kL16 = 96;
constexpr int kPerMs = 16;
constexpr int kFrameMs = 20;
constexpr int kFromMs = 4000;
constexpr int kEndMs = 16000;

struct Case {
  const char* name;
  int copies;        // after each of the stream's frames from kFromMs on
  int copy_ms;       // timed this far behind the newest frame
  int copy_numbers;  // numbered this far behind it
  int late_every;    // from kFromMs on, every so many frames the path holds one back
  int late_ms;       // for this much longer than the others
};

struct Outcome {
  int largest_target_ms = 0;  // from kFromMs on
  int largest_lag_ms = 0;     // the playout behind the talk, from kFromMs on
};

// A stream of 20 ms frames whose transit varies by up to 20 ms (in order,
// unless held back), pulled every 10 ms.
Outcome Play(const Case& c) {
  SimulatedClock clock(1000000);
  std::unique_ptr<NetJitterImpl> nj = test::L16NetJitter(&clock, kPerMs * 1000, kL16, 0);
  const auto talk = [](uint32_t n) { return test::VoicedTalk(n, kPerMs * 1000); };
  const int frame = kFrameMs * kPerMs;
  std::mt19937 random(11);
  std::uniform_int_distribution<int> transit(0, 20);
  struct Sent {
    int arrive_ms;
    uint16_t seq;
    uint32_t ts;
  };
  std::deque<Sent> path;
  uint16_t seq = 100;
  const uint32_t first_ts = 777777;
  int last_arrival = 0;
  int sent = 0;
  std::vector<int16_t> block(5760);
  Outcome o;
  for (int ms = 0; ms < kEndMs; ms += 10) {
    if (ms % kFrameMs == 0 && ms >= kFrameMs) {
      const uint32_t ts = first_ts + static_cast<uint32_t>((ms - kFrameMs) * kPerMs);
      ++sent;
      if (c.late_every > 0 && ms >= kFromMs && sent % c.late_every == 0) {
        path.push_back({ms + c.late_ms, seq++, ts});
      } else {
        last_arrival = std::max(last_arrival, ms + transit(random));
        path.push_back({last_arrival, seq++, ts});
      }
      std::stable_sort(path.begin(), path.end(),
                       [](const Sent& a, const Sent& b) { return a.arrive_ms < b.arrive_ms; });
    }
    while (!path.empty() && path.front().arrive_ms <= ms) {
      const Sent p = path.front();
      path.pop_front();
      const uint32_t now_ts = static_cast<uint32_t>(ms * kPerMs);
      const int r = test::InsertL16Frame(nj.get(), kL16, p.seq, p.ts, frame, now_ts, talk);
      EXPECT_TRUE(r == 0 || r == 1) << r;
      for (int k = 0; ms >= kFromMs && k < c.copies; ++k) {
        const uint32_t ts =
            p.ts - static_cast<uint32_t>(c.copy_ms * kPerMs) + static_cast<uint32_t>(7 * k + 1);
        test::InsertL16Frame(nj.get(), kL16, static_cast<uint16_t>(p.seq - c.copy_numbers + k), ts,
                             frame, now_ts, talk);
      }
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    clock.AdvanceTimeMilliseconds(10);
    if (ms < kFromMs) continue;
    NetJitterNetworkStatistics stats;
    nj->NetworkStatistics(&stats);
    o.largest_target_ms = std::max<int>(o.largest_target_ms, stats.preferred_buffer_size_ms);
    uint32_t playout = 0;
    if (nj->GetPlayoutTimestamp(&playout)) {
      const uint32_t spoken = first_ts + static_cast<uint32_t>((ms + 10) * kPerMs);
      o.largest_lag_ms =
          std::max(o.largest_lag_ms, static_cast<int32_t>(spoken - playout) / kPerMs);
    }
  }
  return o;
}

// Copies of the stream's past among its frames, 1 to 8 after each, 0.5 to
// 3 s behind: the target and the playout stay where the stream alone keeps
// them. Before, each copy read as a packet 25 to 150 packets late, and two
// or more after each frame raised the target to that distance (the playout
// a second behind the talk with copies 1 s behind).
TEST(LateFrames, CopiesOfTheStreamsPastLeaveTheDelayEstimate) {
  const Outcome control = Play({"the stream alone", 0, 0, 0, 0, 0});
  const Case cases[] = {
      {"one copy 1 s behind", 1, 1000, 50, 0, 0},
      {"two copies 1 s behind", 2, 1000, 50, 0, 0},
      {"eight copies 1 s behind", 8, 1000, 50, 0, 0},
      {"three copies 0.5 s behind, numbered one behind", 3, 500, 1, 0, 0},
      {"five copies 3 s behind, numbered 100 behind", 5, 3000, 100, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Play(c);
    std::printf("%s: target %d ms (alone %d), lag %d ms (alone %d)\n", c.name, o.largest_target_ms,
                control.largest_target_ms, o.largest_lag_ms, control.largest_lag_ms);
    EXPECT_LE(o.largest_target_ms, control.largest_target_ms + 20);
    EXPECT_LE(o.largest_lag_ms, control.largest_lag_ms + 20);
  }
}

// The stream's own frames held back on the path (one in four, 200 ms longer
// than the rest) come behind the playout point, the frames they stood for
// concealed: the estimate learns from them and the target grows to hold them.
TEST(LateFrames, TheStreamsOwnLateFramesStillRaiseTheTarget) {
  const Outcome control = Play({"the stream alone", 0, 0, 0, 0, 0});
  const Outcome o = Play({"one frame in four 200 ms late", 0, 0, 0, 4, 200});
  std::printf("late frames: target %d ms (alone %d)\n", o.largest_target_ms,
              control.largest_target_ms);
  EXPECT_GE(o.largest_target_ms, control.largest_target_ms + 100);
}

}  // namespace
}  // namespace TavixRTC
