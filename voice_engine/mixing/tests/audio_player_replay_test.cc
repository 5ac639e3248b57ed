// A remote user's 16 kHz talk and a replay of 2 s of it that a member of
// the channel recorded and sends again, verbatim, 15 s later: the same
// numbers, the same timestamps, the same audio, at fifty times the rate it
// was spoken at or at its own. Such copies lie hundreds of numbers and many
// seconds behind the stream; none may reach the jitter buffer, its delay
// estimate or its statistics, nor keep the stream's own frames out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/audio_player.h"

namespace TavixRTC {
namespace {

// L16 at 16 kHz: 20 ms frames of 320 samples, big-endian.
constexpr int kL16Wb = 108;
constexpr int kRate = 16000;
constexpr uint32_t kFrame = 320;
constexpr int kPerMs = kRate / 1000;

// Voiced talk with a faint noise floor in its pauses: its audio is never an
// exact zero for longer than a few samples, so any run of digital silence in
// the playout is audio the player did not play.
int16_t Talk(uint32_t n) {
  const double t = static_cast<double>(n) / kRate;
  const uint32_t hash = (n * 2654435761u) >> 16;
  const int floor = static_cast<int>(hash % 7) - 3 == 0 ? 1 : static_cast<int>(hash % 7) - 3;
  if (std::fmod(t, 1.2) > 1.0) return static_cast<int16_t>(floor);
  double v = 0;
  for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 160 * h * t) / h;
  const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
  return static_cast<int16_t>(5000 * envelope * v / 2.45 + floor);
}

struct Packet {
  uint16_t seq;
  uint32_t ts;
  std::vector<uint8_t> payload;
};

Packet Make(uint16_t seq, uint32_t ts) {
  Packet p{seq, ts, std::vector<uint8_t>(2 * kFrame)};
  for (uint32_t i = 0; i < kFrame; ++i) {
    const uint16_t v = static_cast<uint16_t>(Talk(ts + i));
    p.payload[2 * i] = static_cast<uint8_t>(v >> 8);
    p.payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
  }
  return p;
}

struct Outcome {
  size_t longest_silence_ms = 0;  // the longest run of exact zeros after the first second
  int delay_before_ms = 0;        // the playout's median lag behind the talk before the replay
  int worst_delay_ms = 0;         // its largest lag from the replay's start to the end
  int delay_after_ms = 0;         // its median lag over the last 3 s
  int delay_after_loss_ms = 0;    // its median lag over the second after the loss's end and 500 ms
  uint64_t refused = 0;
  uint32_t received_sequence_numbers = 0;  // the last statistics' count
  uint16_t loss_rate = 0;
};

// |seconds| of talk, a packet every 20 ms; 2 s of it (from 2 s on) replayed
// from |replay_from_ms| for 10 s at |rate| times its pace (none at 0); the
// stream's packets sent from |lost_from_ms| for |lost_ms| are lost.
Outcome PlayWithReplay(int seconds, int replay_from_ms, int rate, int lost_from_ms = -1, int lost_ms = 0) {
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 7, &clock);
  std::vector<Packet> recorded;
  uint16_t seq = 41000;
  const uint32_t first_ts = 123456789;
  uint32_t ts = first_ts;
  std::vector<int16_t> out;
  std::vector<int> lag;  // per 10 ms
  size_t replayed = 0;
  double replay_credit = 0;
  int next_arrival_ms = 0;
  Outcome o;
  for (int ms = 0; ms < seconds * 1000; ms += 10) {
    // The stream's packets due by now.
    while (next_arrival_ms <= ms) {
      Packet p = Make(seq++, ts);
      ts += kFrame;
      const bool lost = next_arrival_ms >= lost_from_ms && next_arrival_ms < lost_from_ms + lost_ms;
      if (!lost) player.PushPayload(p.payload.data(), static_cast<uint16_t>(p.payload.size()), kL16Wb, p.ts, p.seq);
      if (next_arrival_ms >= 2000 && next_arrival_ms < 4000) recorded.push_back(std::move(p));
      next_arrival_ms += 20;
    }
    if (ms >= replay_from_ms && ms < replay_from_ms + 10000 && !recorded.empty()) {
      replay_credit += rate * 0.5;  // one packet per 20 ms at its own pace
      while (replay_credit >= 1) {
        const Packet& p = recorded[replayed++ % recorded.size()];
        player.PushPayload(p.payload.data(), static_cast<uint16_t>(p.payload.size()), kL16Wb, p.ts, p.seq);
        replay_credit -= 1;
      }
    }
    clock.AdvanceTimeMilliseconds(10);
    AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    player.PullFrame(&frame);
    out.insert(out.end(), frame.samples_, frame.samples_ + frame.SampleCount());
    uint32_t playout = 0;
    const uint32_t spoken = first_ts + static_cast<uint32_t>((ms + 10) * kPerMs);
    lag.push_back(player.PlayoutTSNir(&playout) == 0 ? static_cast<int32_t>(spoken - playout) / kPerMs : -1);
    if (player.statistics().extra5_to_8[0] != 0) {
      o.received_sequence_numbers = player.statistics().extra5_to_8[0];
    }
    o.loss_rate = std::max(o.loss_rate, static_cast<uint16_t>(player.statistics().loss_rate));
  }
  size_t run = 0;
  for (size_t i = kRate; i < out.size(); ++i) {
    run = out[i] == 0 ? run + 1 : 0;
    o.longest_silence_ms = std::max(o.longest_silence_ms, run / kPerMs);
  }
  auto median = [&](size_t from, size_t to) {
    std::vector<int> v(lag.begin() + from, lag.begin() + to);
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const size_t start = static_cast<size_t>(replay_from_ms / 10);
  o.delay_before_ms = median(start - 300, start);
  o.worst_delay_ms = *std::max_element(lag.begin() + start, lag.end());
  o.delay_after_ms = median(lag.size() - 300, lag.size());
  if (lost_ms > 0) {
    const size_t back = static_cast<size_t>((lost_from_ms + lost_ms + 500) / 10);
    o.delay_after_loss_ms = median(back, std::min(back + 100, lag.size()));
  }
  o.refused = player.refused();
  return o;
}

// While the replay comes, the path loses a stretch of the stream (600 ms, as
// the same path carries the flood; or nothing). The replay's packets follow
// each other as the stream's did, and they arrive while the stream is
// quiet: before, they took the stream, the jitter buffer played them as
// audio 15 s late and then nothing (7.9 s of digital silence at 50 times
// their pace, the delay 16 s; at their own pace 8.3 s of silence and the talk
// 1.3 s late afterwards instead of 25 ms). Every replayed packet is refused
// now, and the playout is what the same loss alone makes of it.
TEST(AudioPlayerReplay, AReplayOfTheTalkIsNeverPlayed) {
  for (int lost_ms : {0, 600}) {
    const Outcome control = PlayWithReplay(40, 17000, 0, 18000, lost_ms);
    for (int rate : {50, 1}) {
      SCOPED_TRACE(testing::Message() << "replay at " << rate << " times its pace, " << lost_ms << " ms lost");
      const Outcome o = PlayWithReplay(40, 17000, rate, 18000, lost_ms);
      EXPECT_EQ(static_cast<uint64_t>(10000 / 20 * rate), o.refused);
      EXPECT_LE(o.longest_silence_ms, control.longest_silence_ms + 20);
      EXPECT_LE(o.worst_delay_ms, control.worst_delay_ms + 20);
      EXPECT_LE(o.delay_after_ms, control.delay_after_ms + 20);
      EXPECT_LE(o.loss_rate, control.loss_rate);
      EXPECT_EQ(o.received_sequence_numbers, control.received_sequence_numbers);
    }
  }
}

// While the replay comes at its own pace, the path loses the stream for
// longer than the door waits before it takes a run of the stream's past (a
// sender starting again from lower numbers looks the same): the replay is
// played then, as such a sender would be. Once the stream's own packets come
// again, the door takes them back at once, and they must play at once too
// (the jitter buffer, on the replay's timeline then, starts again at frames
// that far ahead): from half a second after the loss the talk is as late as
// without the replay.
TEST(AudioPlayerReplay, TheStreamBackAfterAReplayTookItPlaysAtOnce) {
  const Outcome control = PlayWithReplay(40, 17000, 0, 18000, 1500);
  const Outcome o = PlayWithReplay(40, 17000, 1, 18000, 1500);
  EXPECT_LT(o.refused, static_cast<uint64_t>(10000 / 20)) << "the door never took the replay";
  EXPECT_LE(o.delay_after_loss_ms, control.delay_after_loss_ms + 20);
  EXPECT_LE(o.delay_after_ms, control.delay_after_ms + 20);
}

// How long after a sender's new stream began its own audio plays: the old
// stream of |talk_ms| (a first process's, its clock from 0) stopped |gap_ms|
// before, and the new one numbers from 1 and times from |first_ts| (a new
// process's clock, from 0 or from wherever its sender starts it). Frames of
// 20 ms, |per_packet| of them sharing a packet's number and arriving with
// it, pulled every 10 ms; -1 when it never plays.
int RestartHeardAfterMs(int talk_ms, int gap_ms, uint32_t first_ts, uint16_t old_first_seq, int per_packet) {
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 7, &clock);
  uint16_t seq = old_first_seq;
  uint32_t ts = 0;
  const int restart_ms = talk_ms + gap_ms;
  int next_arrival_ms = 0;
  bool restarted = false;
  for (int ms = 0; ms < restart_ms + 8000; ms += 10) {
    while (next_arrival_ms <= ms) {
      if (next_arrival_ms >= talk_ms && next_arrival_ms < restart_ms) next_arrival_ms = restart_ms;
      if (next_arrival_ms >= restart_ms && !restarted) {
        restarted = true;
        seq = 1;
        ts = first_ts;
      }
      if (next_arrival_ms > ms) break;
      for (int f = 0; f < per_packet; ++f) {
        const Packet p = Make(seq, ts);
        ts += kFrame;
        player.PushPayload(p.payload.data(), static_cast<uint16_t>(p.payload.size()), kL16Wb, p.ts, p.seq);
      }
      ++seq;
      next_arrival_ms += 20 * per_packet;
    }
    clock.AdvanceTimeMilliseconds(10);
    AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    player.PullFrame(&frame);
    // Played: the playout point on the new timeline, within a second of what
    // was sent of it.
    uint32_t playout = 0;
    if (ms >= restart_ms && player.PlayoutTSNir(&playout) == 0) {
      const uint32_t sent = first_ts + static_cast<uint32_t>((ms + 10 - restart_ms) * kPerMs);
      const int32_t behind = static_cast<int32_t>(sent - playout);
      if (behind >= 0 && behind <= 1000 * kPerMs) return ms + 10 - restart_ms;
    }
  }
  return -1;
}

// The new stream plays once the door in front takes it (a run behind the
// stream only after the stream was not heard for StreamGate::kForgetMs) and
// the jitter buffer has its first frames; or at once, where the door lets it
// in as the old stream's late frames (an old stream numbered from 1, whose
// last numbers lie within the door's misorder of the new ones: its own
// figures never move, and nothing starts the stream again). Before, the
// buffer dropped every frame behind its playout point as late until the new
// timeline caught up with the old one, unless the coding module's own rule
// for a timeline far behind flushed it: that rule needs the playout point
// past 4 s of clock and the new frames more than 10 s behind it, or below
// 1 s of clock, 21 of them on end. So 3 s of talk and a new stream from 0 200 ms later played only
// after 6.2 s, 6 s and one from 2 s of clock not within 8 s, 2 s of talk
// numbered from 1 and one back 200 ms or 1 s later after 4.2 and 5.0 s;
// where the rule did flush, 430-450 ms went by.
TEST(AudioPlayerRestart, ASenderStartingAgainPlaysOnceTheDoorTakesIt) {
  struct Case {
    int talk_ms, gap_ms;
    uint32_t first_ts;
    uint16_t old_first_seq;
    int per_packet;
  };
  for (const Case c : {Case{3000, 200, 0, 41000, 1}, Case{3000, 1000, 0, 41000, 1}, Case{3000, 5000, 0, 41000, 1},
                       Case{6000, 200, 2 * kRate, 41000, 1}, Case{6000, 1000, 2 * kRate, 41000, 1},
                       Case{12000, 1000, 0, 41000, 1}, Case{2000, 200, 0, 1, 1}, Case{2000, 1000, 0, 1, 1},
                       Case{6000, 200, 0, 1, 4}}) {
    SCOPED_TRACE(testing::Message() << c.talk_ms << " ms of talk, back " << c.gap_ms << " ms later from "
                                    << c.first_ts << ", the old numbers from " << c.old_first_seq << ", "
                                    << c.per_packet << " frames a packet");
    const int door_ms = std::max(0, static_cast<int>(StreamGate::kForgetMs) - c.gap_ms);
    const int heard = RestartHeardAfterMs(c.talk_ms, c.gap_ms, c.first_ts, c.old_first_seq, c.per_packet);
    EXPECT_GE(heard, 0);
    EXPECT_LE(heard, door_ms + 200);
  }
}

// The largest lag of the playout behind the talk from 3 s on: a stream of
// 20 ms frames for 10 s and, from 3 s, |copies| copies after each of its
// frames, numbered |numbers_behind| behind it and timed |ms_behind| behind,
// each one on from the one before (a member's frames of the stream's past,
// which the door lets pass as late ones).
int WorstLagWithLateCopiesMs(int copies, int numbers_behind, int ms_behind) {
  SimulatedClock clock(1000000);
  AudioPlayer player(nullptr, 7, &clock);
  uint16_t seq = 30000;
  const uint32_t first_ts = 5000000;
  uint32_t ts = first_ts;
  int worst = 0;
  for (int ms = 0; ms < 10000; ms += 10) {
    if (ms % 20 == 0) {
      const Packet p = Make(seq, ts);
      player.PushPayload(p.payload.data(), static_cast<uint16_t>(p.payload.size()), kL16Wb, p.ts,
                         p.seq);
      for (int k = 0; ms >= 3000 && k < copies; ++k) {
        const Packet c =
            Make(static_cast<uint16_t>(seq - numbers_behind + k),
                 ts - static_cast<uint32_t>(ms_behind * kPerMs) + static_cast<uint32_t>(k));
        player.PushPayload(c.payload.data(), static_cast<uint16_t>(c.payload.size()), kL16Wb, c.ts,
                           c.seq);
      }
      ++seq;
      ts += kFrame;
    }
    clock.AdvanceTimeMilliseconds(10);
    AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    player.PullFrame(&frame);
    uint32_t playout = 0;
    if (ms >= 3000 && player.PlayoutTSNir(&playout) == 0) {
      const uint32_t spoken = first_ts + static_cast<uint32_t>((ms + 10) * kPerMs);
      worst = std::max(worst, static_cast<int32_t>(spoken - playout) / kPerMs);
    }
  }
  return worst;
}

// A run of frames far behind empties the buffer only once the stream's own
// frames stopped (a sender that started again), and each of them is dropped
// as late: copies of the stream's past between each two of a flowing
// stream's frames, 1 to 8 of them, 0.5 to 3 s behind, leave its playout
// where it was. Before, each copy of a frame already played counted in the
// jitter buffer's delay estimate as a frame as many packets late as it lay
// behind, and two or more after each frame raised the target to that
// distance: copies 1 s behind held the talk 1 s late (51 ms alone).
TEST(AudioPlayerRestart, LateCopiesAmongAFlowingStreamsFramesLeaveItsPlayout) {
  const int control = WorstLagWithLateCopiesMs(0, 0, 0);
  int largest = 0;
  for (int copies : {1, 2, 3, 5, 8}) {
    for (int numbers_behind : {1, 50, 100}) {
      for (int ms_behind : {500, 1000, 2000, 3000}) {
        const int worst = WorstLagWithLateCopiesMs(copies, numbers_behind, ms_behind);
        largest = std::max(largest, worst);
        EXPECT_LE(worst, control + 20) << copies << " copies, numbered " << numbers_behind
                                       << " and timed " << ms_behind << " ms behind";
      }
    }
  }
  std::printf("the playout's worst lag: %d ms alone, %d ms with copies of its past\n", control,
              largest);
}

}  // namespace
}  // namespace TavixRTC
