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

}  // namespace
}  // namespace TavixRTC
