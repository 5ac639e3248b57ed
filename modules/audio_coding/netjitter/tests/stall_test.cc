// A stall of the sender or of the path: nothing arrives for 3 s, then the
// whole backlog at once. The buffer then holds the 3 s on top of its target
// and must come back to it; and the delay the buffer reports must be what
// the audio it plays has really waited, before, during and after.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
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
constexpr int kFrame = 20 * kPerMs;

int16_t Talk(uint32_t n) { return TavixRTC::test::VoicedTalk(n, kRate); }

struct Played {
  std::vector<int> delay_ms;     // per 10 ms block: how long the audio arriving then waits to be played
  std::vector<int> played_ms;    // per block: how long the audio played then waited since it was spoken (the
                                 // playout position only moves forward: after a backlog it stands still a while)
  std::vector<int> reported_ms;  // per block: the buffer's own largest-delay figure (-1 while it gives none)
  int stall_end_index = 0;       // the block at which the backlog arrived
};

// |frames| 20 ms frames per packet (the newest |frames| - |interleave| new in
// each), a minimum playout delay of |min_delay_ms|; nothing arrives from
// |stall_from_ms| to |stall_to_ms|, when every packet sent meanwhile arrives.
// Every other packet arrives as it is complete.
// With |stray_at_ms| >= 0 one packet stamped a minute ahead of the stream
// arrives then (as a hostile member can send).
// |signal| gives the talk's sample at each timestamp (the synthetic voice
// when empty).
Played Play(int seconds, int frames, int interleave, int min_delay_ms, int stall_from_ms, int stall_to_ms,
            int stray_at_ms = -1, std::function<int16_t(uint32_t)> signal = nullptr) {
  if (!signal) signal = Talk;
  SimulatedClock clock(1000000);
  std::unique_ptr<NetJitterImpl> nj = test::L16NetJitter(&clock, kRate, kL16, min_delay_ms);
  nj->SetOriginalPackSize(frames * kFrame, frames, interleave);
  struct Packet {
    uint16_t seq;
    uint32_t first;
  };
  std::deque<Packet> held;  // sent during the stall
  std::deque<uint32_t> queue;
  uint32_t sent = 0;
  uint16_t seq = 0;
  std::vector<int16_t> block(5760);
  Played run;
  uint32_t newest_end = 0;  // the end of the newest frame arrived
  auto insert = [&](const Packet& p, int ms) {
    newest_end = std::max(newest_end, p.first + static_cast<uint32_t>(frames * kFrame));
    for (int f = 0; f < frames; ++f) {
      const uint32_t ts = p.first + static_cast<uint32_t>(f * kFrame);
      const int r = test::InsertL16Frame(nj.get(), kL16, p.seq, ts, kFrame, static_cast<uint32_t>(ms * kPerMs), signal);
      EXPECT_TRUE(r == 0 || r == 1) << r;
    }
  };
  for (int ms = 0; ms < seconds * 1000; ms += 10) {
    while (sent + static_cast<uint32_t>(kFrame) <= static_cast<uint32_t>(ms * kPerMs)) {
      queue.push_back(sent);
      sent += static_cast<uint32_t>(kFrame);
      while (queue.size() >= static_cast<size_t>(frames)) {
        const Packet p{seq++, queue.front()};
        if (ms >= stall_from_ms && ms < stall_to_ms) {
          held.push_back(p);
        } else {
          insert(p, ms);
        }
        for (int i = 0; i < frames - interleave; ++i) queue.pop_front();
      }
    }
    if (ms >= stall_to_ms && !held.empty()) {
      run.stall_end_index = static_cast<int>(run.delay_ms.size());
      for (const Packet& p : held) insert(p, ms);
      held.clear();
    }
    if (ms == stray_at_ms) {
      const Packet stray{static_cast<uint16_t>(seq + 1), sent + 60u * kRate};
      const uint32_t keep = newest_end;
      insert(stray, ms);
      newest_end = keep;
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    // What arrives next waits behind all the buffer holds, and the newest
    // audio arrived has been on its way since its end was spoken.
    NetJitterNetworkStatistics st;
    nj->NetworkStatistics(&st);
    run.delay_ms.push_back(st.current_buffer_size_ms + (ms * kPerMs - static_cast<int>(newest_end)) / kPerMs);
    uint32_t playout = 0;
    run.played_ms.push_back(nj->GetPlayoutTimestamp(&playout) ? (ms * kPerMs - static_cast<int>(playout)) / kPerMs
                                                               : -1);
    uint32_t reported = 0;
    nj->GetMaxDelayInJitter(&reported);
    run.reported_ms.push_back(reported == 0 ? -1 : static_cast<int>(reported) / kPerMs);
    clock.AdvanceTimeMilliseconds(10);
  }
  return run;
}

// The median of |v| over blocks [from, to).
int Median(const std::vector<int>& v, int from, int to) {
  std::vector<int> s(v.begin() + from, v.begin() + to);
  std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
  return s[s.size() / 2];
}

// After the backlog of a 3 s stall the buffer holds about 3.3 s, all of it
// audio to play (nothing is lost). It comes back to its target by accelerate
// alone: on every block while the smoothed level lies at four times the upper
// limit (the target plus 20 ms: 4 x 320 ms here) or more, one pitch period
// (6.25 ms of this 160 Hz voice) each, about 0.6 s a second; nearer the
// target only after each hold-off of six blocks, about 0.09 s a second, more
// in the quiet between words, where it drops all of a block but 2.5 ms. That
// is about 3 s down to 1.28 s and 9 s from there to within 20 % of the level
// before: 12 s (longer for recorded talk, below). Nothing flushes a buffer this far under its capacity (300
// packets), so no faster way is taken, and the buffer does not overshoot
// below its target on the way.
TEST(Stall, TheBufferReturnsToItsTargetAfterTheBacklog) {
  struct Case {
    const char* name;
    int frames, interleave;
    const char* speech;  // a recorded talker instead of the synthetic voice
    double at_least_s, at_most_s;
  } cases[] = {
      {"packets of one 20 ms frame", 1, 0, nullptr, 9.0, 13.5},
      {"packets of 80 ms, interleave 2", 4, 2, nullptr, 9.0, 13.5},
      // Recorded talk: accelerate finds a period to drop less often (it
      // leaves voiced speech whose correlation is 0.9 or less as it is), so
      // the same rule takes longer: 14.2 s for the male talker, 19.9 s for
      // the female one (the two the whole-call test hears).
      {"packets of 80 ms, interleave 2, a male talker", 4, 2, "en_male_16k.wav", 11.0, 17.0},
      {"packets of 80 ms, interleave 2, a female talker", 4, 2, "en_female_16k.wav", 16.0, 24.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::function<int16_t(uint32_t)> signal;
    std::vector<int16_t> speech;
    if (c.speech != nullptr) {
      speech = test::LoadSpeech(c.speech, kRate);
      if (speech.empty()) {
        std::printf("%s: no test speech, left out\n", c.name);
        continue;
      }
      signal = [&speech](uint32_t n) { return speech[n % speech.size()]; };
    }
    const Played r = Play(45, c.frames, c.interleave, 300, 8000, 11000, -1, signal);
    const int before = Median(r.delay_ms, 600, 800);
    const int peak = *std::max_element(r.delay_ms.begin() + r.stall_end_index, r.delay_ms.end());
    int back = -1;  // the first block from which the delay stays within 20 % of before
    for (int i = static_cast<int>(r.delay_ms.size()) - 1; i >= r.stall_end_index; --i) {
      if (r.delay_ms[i] > before * 1.2) break;
      back = i;
    }
    const double recovery_s = back < 0 ? -1 : (back - r.stall_end_index) / 100.0;
    std::printf("%s: delay %d ms before the stall, %d ms at most after the backlog, back within 20 %% after %.2f s\n",
                c.name, before, peak, recovery_s);
    EXPECT_GT(peak, before + 2500);
    ASSERT_GE(back, 0);
    EXPECT_GE(recovery_s, c.at_least_s);
    EXPECT_LE(recovery_s, c.at_most_s);
    EXPECT_GE(*std::min_element(r.delay_ms.begin() + r.stall_end_index, r.delay_ms.end()), before * 0.8);
  }
}

// The buffer's delay figure is what the audio waits: its largest over each
// 2 s (the statistics' interval) within 20 % of the largest true wait, in the
// steady state, while the backlog drains and when it is back; and a packet
// stamped a minute ahead (a hostile member's) does not count (it made the
// figure 60 s).
TEST(Stall, TheReportedDelayIsTheDelayTheAudioWaits) {
  const Played stalled = Play(30, 4, 2, 300, 8000, 11000);
  const Played stray = Play(14, 4, 2, 300, -1, -1, 5000);
  for (const Played* r : {&stalled, &stray}) {
    for (int from = 200; from + 200 <= static_cast<int>(r->delay_ms.size()); from += 200) {
      if (r == &stalled && from < 1200 && from + 200 > 800) continue;  // the stall and the backlog's arrival
      // The stray packet is in the buffer's level, not in what is played.
      const std::vector<int>& waited = r == &stalled ? r->delay_ms : r->played_ms;
      const int truth = *std::max_element(waited.begin() + from, waited.begin() + from + 200);
      const int reported = *std::max_element(r->reported_ms.begin() + from, r->reported_ms.begin() + from + 200);
      std::printf("%s %2d-%2d s: the audio waited %d ms at most, the buffer reported %d ms at most\n",
                  r == &stalled ? "stall" : "stray packet", from / 100, from / 100 + 2, truth, reported);
      // The figure is the newest frame's first sample's wait: a frame less
      // than the wait of its end, which the truth takes.
      EXPECT_NEAR(reported, truth - 20, 0.2 * truth) << from / 100 << " s";
    }
  }
}

}  // namespace
}  // namespace TavixRTC
