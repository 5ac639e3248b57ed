// The door of a received stream: what an honest stream does passes (steps,
// wraps, reordering, loss, silence, a blackout, a sender starting again),
// packets it cannot have sent are refused and counted, and a flood of random
// packets stamped with the stream's id neither gets through nor keeps the
// honest packets out.
#include "system_wrappers/interface/stream_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/system_wrappers/stream_gate_inputs.h"

namespace TavixRTC {
namespace {

// 20 ms packets of a 16 kHz clock.
constexpr uint32_t kStep = 320;
constexpr int kPacketMs = 20;

struct Packet {
  int seq_step;     // from the previous packet
  int64_t ts_step;  // timestamp units from the previous packet
  int ms_step;      // arrival, ms after the previous packet
  bool admitted;
};

struct Case {
  const char* name;
  std::vector<Packet> after;  // after 10 steady packets
};

TEST(StreamGate, HonestStreamsPassAndImpossibleJumpsDoNot) {
  const Case cases[] = {
      {"steady", {{1, kStep, kPacketMs, true}, {1, kStep, kPacketMs, true}}},
      {"late by five", {{-5, -5 * static_cast<int64_t>(kStep), kPacketMs, true}, {6, 6 * kStep, 0, true}}},
      {"a lost stretch of 40", {{41, 41 * kStep, 41 * kPacketMs, true}}},
      {"silence: time moves, numbers do not", {{1, 250 * kStep, 5000, true}}},
      {"a 5 s blackout", {{250, 250 * kStep, 5000, true}}},
      {"a repeat", {{0, 0, 1, true}}},
      {"numbered far ahead", {{5000, kStep, kPacketMs, false}, {-4999, kStep, kPacketMs, true}}},
      {"numbered far back", {{-3000, kStep, kPacketMs, false}, {3001, kStep, kPacketMs, true}}},
      {"timed a minute ahead", {{1, 16000 * 60, kPacketMs, false}, {1, kStep - 16000 * 60, kPacketMs, true}}},
      {"timed a minute back", {{1, -16000 * 60, kPacketMs, false}, {1, 16000 * 60 + kStep, kPacketMs, true}}},
  };
  for (const Case& c : cases) {
    StreamGate gate;
    uint16_t seq = 65530;  // the numbers and the clock wrap on the way
    uint32_t ts = 0xFFFFF000u;
    int64_t now = 1000;
    for (int i = 0; i < 10; ++i, ++seq, ts += kStep, now += kPacketMs) ASSERT_TRUE(gate.Admit(seq, ts, now)) << c.name;
    --seq;
    ts -= kStep;
    now -= kPacketMs;
    int refused = 0;
    for (size_t i = 0; i < c.after.size(); ++i) {
      const Packet& p = c.after[i];
      seq = static_cast<uint16_t>(seq + p.seq_step);
      ts = static_cast<uint32_t>(ts + p.ts_step);
      now += p.ms_step;
      EXPECT_EQ(p.admitted, gate.Admit(seq, ts, now)) << c.name << ", packet " << i;
      refused += !p.admitted;
    }
    EXPECT_EQ(static_cast<uint64_t>(refused), gate.dropped()) << c.name;
  }
}

// A sender that starts again numbers and times anew: once its old numbers
// stopped, its first packet is refused and the next, which follows it,
// starts the stream again. While the old numbers still come, a pair that
// follows itself (forged) does not take the stream.
TEST(StreamGate, ASenderStartingAgainIsTakenFromItsSecondPacket) {
  StreamGate gate;
  int64_t now = 0;
  for (uint16_t i = 0; i < 50; ++i, now += kPacketMs) ASSERT_TRUE(gate.Admit(1000 + i, 500000 + i * kStep, now));
  EXPECT_FALSE(gate.Admit(20000, 44444444, now));
  EXPECT_FALSE(gate.Admit(20001, 44444444 + kStep, now + 1));
  EXPECT_TRUE(gate.Admit(1050, 500000 + 50 * kStep, now));
  now += StreamGate::kQuietMs;
  EXPECT_FALSE(gate.Admit(40000, 77777777, now));
  now += kPacketMs;
  EXPECT_TRUE(gate.Admit(40001, 77777777 + kStep, now));
  EXPECT_EQ(1u, gate.restarts());
  for (uint16_t i = 2; i < 20; ++i) {
    now += kPacketMs;
    EXPECT_TRUE(gate.Admit(40000 + i, 77777777 + i * kStep, now)) << i;
  }
  // The old numbers are past now.
  EXPECT_FALSE(gate.Admit(1051, 500000 + 51 * kStep, now));
}

// Frame numbers may step back (an encoder started again numbers from 0) but
// not leap ahead of what the stream can show in the time.
TEST(StreamGate, FramesLeapingAheadAreRefused) {
  StreamGate gate;
  EXPECT_TRUE(gate.Admit(1, 90000, 0, 100));
  EXPECT_TRUE(gate.Admit(2, 96000, 66, 101));
  EXPECT_FALSE(gate.Admit(3, 99000, 100, 500000));
  EXPECT_TRUE(gate.Admit(3, 99000, 100, 102));
  EXPECT_TRUE(gate.Admit(4, 102000, 133, 0));  // a new run of the encoder
  EXPECT_TRUE(gate.Admit(5, 105000, 5166, 1 + 5000 * 100 / 1000));  // 5 s on: that many frames
}

// 10 000 random packets a second stamped with the stream's id, beside the
// honest 50: every honest packet passes, nearly no random one does, and once
// the flood ends the stream is where it was.
TEST(StreamGate, AFloodOfRandomPacketsNeitherPassesNorKeepsTheStreamOut) {
  StreamGate gate;
  std::mt19937 random(7);
  uint16_t seq = 100;
  uint32_t ts = 123456;
  int honest_refused = 0, garbage_admitted = 0, garbage = 0;
  for (int64_t ms = 0; ms < 10000; ++ms) {
    if (ms % kPacketMs == 0) {
      honest_refused += !gate.Admit(seq++, ts, ms);
      ts += kStep;
    }
    for (int i = 0; i < 10; ++i, ++garbage) {
      garbage_admitted += gate.Admit(static_cast<uint16_t>(random()), static_cast<uint32_t>(random()), ms);
    }
  }
  EXPECT_EQ(0, honest_refused);
  EXPECT_LE(garbage_admitted, garbage / 10000) << "of " << garbage;
  EXPECT_GE(gate.dropped(), static_cast<uint64_t>(garbage - garbage_admitted));
  EXPECT_TRUE(gate.Admit(seq, ts, 10000));
}

// A member of the channel sees the user's packets and floods copies near
// them: numbered just after the newest with any time, or timed just after it
// with any number, beside plain garbage, 10 000 a second for 10 s. A few of
// those near the stream pass, as they must (they could be its own), but none
// may take the stream's place: every honest packet passes, during the flood
// and after it. Admitted copies numbered up to 100 ahead moved the door's
// figures on one after another, away from the stream, which was then kept
// out for the rest of the flood.
TEST(StreamGate, CopiesNearTheStreamDoNotTakeItsPlace) {
  struct Stream {
    const char* name;
    StreamGate::Limits limits;
    int packet_ms;
    uint32_t ts_step;
    int packets_a_frame;  // 0: no frame numbers
  };
  const Stream streams[] = {
      {"audio, 20 ms packets of a 16 kHz clock", StreamGate::AudioLimits(), 20, 320, 0},
      {"audio, 40 ms packets of a 48 kHz clock", StreamGate::AudioLimits(), 40, 1920, 0},
      {"audio, 80 ms packets of a 16 kHz clock", StreamGate::AudioLimits(), 80, 1280, 0},
      {"audio, 120 ms packets of a 16 kHz clock", StreamGate::AudioLimits(), 120, 1920, 0},
      {"video, 7 packets a frame", StreamGate::VideoLimits(), 10, 0, 7},
  };
  for (const Stream& st : streams) for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(st.name);
    SCOPED_TRACE(seed);
    StreamGate gate(st.limits);
    std::mt19937 random(seed);
    uint16_t seq = 40000;
    uint32_t ts = 77777;
    int64_t frame = 1000;
    int honest = 0, refused = 0, near_admitted = 0;
    uint16_t newest_seq = seq;
    uint32_t newest_ts = ts;
    for (int64_t ms = 0; ms < 14000; ++ms) {
      if (ms % st.packet_ms == 0) {
        ++honest;
        refused += !gate.Admit(seq, ts, ms, st.packets_a_frame ? frame : -1);
        newest_seq = seq++;
        newest_ts = ts;
        if (st.packets_a_frame == 0 || seq % st.packets_a_frame == 0) {
          ts += st.packets_a_frame ? 3000 : st.ts_step;
          ++frame;
        }
      }
      if (ms < 2000 || ms >= 12000) continue;
      for (int i = 0; i < 10; ++i) {
        uint16_t s = static_cast<uint16_t>(random());
        uint32_t t = static_cast<uint32_t>(random());
        const uint32_t form = random() % 3;
        if (form == 0) s = static_cast<uint16_t>(newest_seq + 1 + random() % 8);
        if (form == 1) t = newest_ts + static_cast<uint32_t>(random() % 2000);
        const int64_t f = st.packets_a_frame ? (random() % 2 ? frame : static_cast<int64_t>(random() & 0xFFFFFF)) : -1;
        near_admitted += gate.Admit(s, t, ms, f) && form != 2;
      }
    }
    std::printf("%s, seed %u: %d of %d honest packets refused, %d copies near the stream admitted\n", st.name, seed,
                refused, honest, near_admitted);
    EXPECT_EQ(0, refused) << "of " << honest;
  }
}

// A new stream (another stream type of the user) starts afresh after Reset.
TEST(StreamGate, ResetTakesAnyNextPacket) {
  StreamGate gate;
  EXPECT_TRUE(gate.Admit(10, 1000, 0));
  EXPECT_FALSE(gate.Admit(30000, 900000000, 20));
  gate.Reset();
  EXPECT_TRUE(gate.Admit(30000, 900000000, 40));
  EXPECT_TRUE(gate.Admit(30001, 900000000 + kStep, 60));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// The media-server link judges video by number and frame alone (its header
// carries no media time): a flood of random numbers and frames stamped with
// the sender's id beside 100 honest packets a second (7 a frame).
TEST(StreamGate, VideoByNumberAndFrameThroughAFlood) {
  StreamGate gate(StreamGate::VideoLimits());
  std::mt19937 random(11);
  uint16_t seq = 500;
  int64_t frame = 1000;
  int honest_refused_after = 0, honest_after = 0;
  for (int64_t ms = 0; ms < 8000; ++ms) {
    if (ms % 10 == 0) {
      const bool admitted = gate.Admit(seq, 0, ms, frame);
      if (ms >= 5000) {
        ++honest_after;
        honest_refused_after += !admitted;
      }
      ++seq;
      if (seq % 7 == 0) ++frame;
    }
    if (ms >= 1000 && ms < 5000) {
      for (int i = 0; i < 4; ++i) gate.Admit(static_cast<uint16_t>(random()), 0, ms, random() & 0xFFFFFF);
    }
  }
  EXPECT_LE(honest_refused_after, 60) << "of " << honest_after << " honest packets after the flood";
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// On trial a new stream is taken from its second packet, one that follows
// the first; lone packets start nothing.
TEST(StreamGate, OnTrialANewStreamIsTakenFromItsSecondPacket) {
  StreamGate::Limits limits;
  limits.probation = true;
  StreamGate gate(limits);
  EXPECT_FALSE(gate.Admit(30000, 5000, 0));
  EXPECT_FALSE(gate.Admit(12, 900000000, 10));
  EXPECT_FALSE(gate.started());
  EXPECT_TRUE(gate.Admit(30001, 5000 + 320, 20));
  EXPECT_TRUE(gate.started());
  EXPECT_TRUE(gate.Admit(30002, 5000 + 640, 40));
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// A member of the channel walks the door away from the stream: copies each
// numbered and timed a little after the copy before (each one near the
// door's run), a burst at once and then one every 50 ms. The run may move
// no further and no faster than a stream can, and the stream's own packets
// take it back: every honest packet passes, during the walk and after it.
// Before, the run followed the copies away and the honest packets were
// refused for as long as the copies went on (most of them over 10 s), and
// eight video copies numbered ahead with frames behind kept the stream out
// a second after them (the frame figure had moved back with them).
TEST(StreamGate, CopiesWalkingAheadDoNotTakeTheStreamAway) {
  struct Walk {
    const char* name;
    StreamGate::Limits limits;
    int packet_ms;
    uint32_t ts_step;     // per packet (audio) or per frame (video)
    int packets_a_frame;  // 0: no frame numbers
    bool timed;           // false: the media-server link's video, no media time
    int burst;            // copies at once
    int every_ms;         // then one copy every so often (0: none)
    int frame_back;       // how far a copy's frame lies behind the stream's
    int at_once = 1;      // the stream's packets arriving together
  };
  const Walk walks[] = {
      {"audio, 20 ms packets of a 16 kHz clock", StreamGate::AudioLimits(), 20, 320, 0, true, 33, 50, 0},
      {"audio, 60 ms packets of a 48 kHz clock", StreamGate::AudioLimits(), 60, 2880, 0, true, 33, 50, 0},
      {"video, 7 packets a frame", StreamGate::VideoLimits(), 10, 3000, 7, true, 33, 50, 0},
      {"video without media time, 7 packets a frame", StreamGate::VideoLimits(), 10, 0, 7, false, 33, 50, 0},
      {"video, eight copies at once framed behind", StreamGate::VideoLimits(), 10, 3000, 7, true, 8, 0, 1000},
      {"video without media time, eight copies framed behind", StreamGate::VideoLimits(), 10, 0, 7, false, 8, 0,
       1000},
      {"video, frames of 14 packets at once, eight copies framed behind", StreamGate::VideoLimits(), 66, 6000, 14,
       true, 8, 0, 1000, 14},
      {"video without media time, frames of 14 packets at once, eight copies framed behind",
       StreamGate::VideoLimits(), 66, 0, 14, false, 8, 0, 1000, 14},
      {"video, frames of 14 packets at once, walked", StreamGate::VideoLimits(), 66, 6000, 14, true, 33, 50, 0, 14},
  };
  for (const Walk& w : walks) for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(w.name);
    SCOPED_TRACE(seed);
    StreamGate gate(w.limits);
    std::mt19937 random(seed);
    uint16_t seq = 30000;
    uint32_t ts = 5555;
    int64_t frame = 300;
    int honest = 0, refused = 0;
    uint16_t copy_seq = 0;
    uint32_t copy_ts = 0;
    int64_t copy_frame = 0;
    auto copy = [&](int64_t ms) {
      copy_seq = static_cast<uint16_t>(copy_seq + 3 + random() % 4);
      if (w.timed) copy_ts += w.ts_step * static_cast<uint32_t>(3 + random() % 4);
      copy_frame = w.frame_back > 0 ? frame - w.frame_back : copy_frame + 1 + random() % 2;
      gate.Admit(copy_seq, w.timed ? copy_ts : 0, ms, w.packets_a_frame ? copy_frame : -1);
    };
    const int64_t walk_from = 2000, walk_to = w.every_ms ? 12000 : 2001;
    for (int64_t ms = 0; ms < 15000; ++ms) {
      for (int k = 0; k < w.at_once && ms % w.packet_ms == 0; ++k) {
        ++honest;
        refused += !gate.Admit(seq, w.timed ? ts : 0, ms, w.packets_a_frame ? frame : -1);
        if (ms - ms % w.packet_ms == walk_from - walk_from % w.packet_ms && k == 0) {
          copy_seq = seq;
          copy_ts = ts;
          copy_frame = frame;
          for (int i = 0; i < w.burst; ++i) copy(ms);
        }
        ++seq;
        if (w.packets_a_frame == 0 || seq % w.packets_a_frame == 0) {
          ts += w.ts_step;
          ++frame;
        }
      }
      if (w.every_ms && ms > walk_from && ms < walk_to && (ms - walk_from) % w.every_ms == 0) copy(ms);
    }
    std::printf("%s, seed %u: %d of %d honest packets refused\n", w.name, seed, refused, honest);
    EXPECT_EQ(0, refused) << "of " << honest;
  }
}

// A member records the stream's packets and sends them again, verbatim, 15 s
// later: hundreds of numbers and many seconds behind it. While they come, the
// stream loses a stretch of 600 ms (the same path carries the flood): the
// copies, which follow each other as the stream did, must not start the
// stream again from its own past, and the stream's packets after the stretch
// pass. Before, the replay took the stream and kept it for as long as it
// went on and for a while after.
TEST(StreamGate, AReplayOfTheStreamsPastNeverTakesIt) {
  for (int rate : {50, 1}) {
    SCOPED_TRACE(rate);
    StreamGate gate;
    struct Sent {
      uint16_t seq;
      uint32_t ts;
    };
    std::vector<Sent> recorded;
    uint16_t seq = 65000;
    uint32_t ts = 0xFFFF0000u;
    int honest_refused = 0, replay_admitted = 0;
    size_t next = 0;
    double credit = 0;
    for (int64_t ms = 0; ms < 40000; ms += 10) {
      if (ms % kPacketMs == 0) {
        const bool lost = ms >= 18000 && ms < 18600;
        if (!lost) honest_refused += !gate.Admit(seq, ts, ms);
        if (ms >= 2000 && ms < 4000) recorded.push_back({seq, ts});
        ++seq;
        ts += kStep;
      }
      if (ms >= 17000 && ms < 27000) {
        for (credit += rate * 0.5; credit >= 1; credit -= 1) {
          const Sent& r = recorded[next++ % recorded.size()];
          replay_admitted += gate.Admit(r.seq, r.ts, ms);
        }
      }
    }
    EXPECT_EQ(0, honest_refused);
    EXPECT_EQ(0, replay_admitted);
    EXPECT_EQ(0u, gate.restarts());
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// The sender starts again (new numbers and clock) while a member trickles
// copies next to the numbers it left, one every 300 ms, each a little after
// the one before. Before, each copy admitted held the start again off, and
// the sender's new stream was refused for as long as the trickle went on.
// A trickle is not a stream: the new stream is taken within a second and
// keeps the door from then on.
TEST(StreamGate, ATrickleOfCopiesDoesNotHoldOffAStartAgain) {
  StreamGate gate;
  int64_t now = 0;
  uint16_t old_seq = 1000;
  uint32_t old_ts = 500000;
  for (int i = 0; i < 100; ++i, now += kPacketMs) ASSERT_TRUE(gate.Admit(old_seq++, old_ts += kStep, now));
  uint16_t copy_seq = old_seq;
  uint32_t copy_ts = old_ts;
  uint16_t new_seq = 20000;
  uint32_t new_ts = 44444444;
  int64_t taken_at = -1;
  for (int64_t ms = now; ms < now + 5000; ms += 10) {
    if ((ms - now) % 300 == 0) gate.Admit(copy_seq += 2, copy_ts += 2 * kStep, ms);
    if ((ms - now) % kPacketMs == 0) {
      const bool admitted = gate.Admit(new_seq++, new_ts += kStep, ms);
      if (admitted && taken_at < 0) taken_at = ms - now;
      if (taken_at >= 0) {
        EXPECT_TRUE(admitted) << ms - now;
      }
    }
  }
  EXPECT_GE(taken_at, 0);
  EXPECT_LE(taken_at, 1000);
  EXPECT_EQ(1u, gate.restarts());
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// A sender that starts again numbers and times from lower figures (its
// engine starts from 0), which lie behind its old stream like a replay of
// it. Once nothing was admitted for kForgetMs (a second: before, three) its
// new stream is taken, and from then on every packet of it passes.
TEST(StreamGate, ASenderStartingAgainFromLowerNumbersIsTakenOnceItsOldStreamIsPast) {
  StreamGate gate;
  int64_t now = 0;
  for (uint16_t i = 0; i < 3000; ++i, now += kPacketMs) ASSERT_TRUE(gate.Admit(i, 1000000 + i * kStep, now));
  const int64_t stopped = now - kPacketMs;
  int64_t taken_at = -1;
  for (uint16_t i = 0; i < 400; ++i, now += kPacketMs) {
    const bool admitted = gate.Admit(i, i * kStep, now);
    if (admitted && taken_at < 0) taken_at = now;
    if (taken_at >= 0) {
      EXPECT_TRUE(admitted) << i;
    }
  }
  EXPECT_GE(taken_at - stopped, StreamGate::kForgetMs);
  EXPECT_LE(taken_at - stopped, StreamGate::kForgetMs + 3 * kPacketMs);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// What a stream of one kind sends, sent from |from_ms| for |for_ms| with the
// path's delay |delay(sent)| and up to |jitter_ms| more; |kind| marks the packets.
struct Sent {
  int64_t at;
  uint16_t seq;
  uint32_t ts;
  int64_t frame;
  int kind;  // 0 the stream, 1 a member's copy, 2 the stream's slow path draining
};
struct Kind {
  const char* name;
  int packet_ms;  // audio; 0: video of |per_frame| packets a frame at 30 fps
  int ticks_per_ms;
  int per_frame;
};
template <typename Delay>
void Send(std::vector<Sent>& out, const Kind& k, int64_t from_ms, int64_t for_ms, uint16_t seq, uint32_t ts,
          Delay delay, std::mt19937& random, int jitter_ms) {
  int64_t frame = 100;
  const int every = k.packet_ms ? k.packet_ms : 33;
  for (int64_t sent = from_ms; sent < from_ms + for_ms; sent += every, ++frame) {
    const int64_t at = sent + delay(sent) + static_cast<int64_t>(random() % (jitter_ms + 1));
    const uint32_t t = ts + static_cast<uint32_t>((sent - from_ms) * k.ticks_per_ms);
    for (int i = 0; i < std::max(1, k.per_frame); ++i) {
      out.push_back({at + i / 4, seq++, t, k.per_frame ? frame : -1, 0});
    }
  }
}

struct Outcome {
  int stream = 0, refused = 0;
  int64_t longest_ms = 0;  // the longest row of the stream's packets refused
  int copies_admitted = 0;
  int64_t taken_at = -1;  // the first of the stream's packets admitted at or after |taken_from|
};
Outcome Offer(std::vector<Sent> sent, const Kind& k, int64_t taken_from = 0) {
  std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.at < b.at; });
  StreamGate gate(k.per_frame ? StreamGate::VideoLimits() : StreamGate::AudioLimits());
  Outcome o;
  int64_t refused_since = -1;
  for (const Sent& p : sent) {
    const bool admitted = gate.Admit(p.seq, p.ts, p.at, p.frame);
    if (p.kind == 1) o.copies_admitted += admitted;
    if (p.kind != 0) continue;
    ++o.stream;
    if (admitted && p.at >= taken_from && o.taken_at < 0) o.taken_at = p.at;
    if (!admitted) {
      ++o.refused;
      if (refused_since < 0) refused_since = p.at;
    } else if (refused_since >= 0) {
      o.longest_ms = std::max(o.longest_ms, p.at - refused_since);
      refused_since = -1;
    }
  }
  if (refused_since >= 0) o.longest_ms = std::max(o.longest_ms, sent.back().at - refused_since);
  return o;
}

// Each scenario for audio of 20, 40, 80 and 120 ms packets and video of 1 to
// 12 packets a frame at 30 fps. Before, a replay during a cut of 3.5 s kept
// the stream out 6.4 s after the cut, a path whose delay fell by 2.5 s or 4 s
// lost 2.7 to 4.5 s of the fast path, a sender starting again from lower
// numbers 1 s after it stopped was taken 2 s later than that, and bursts each
// 8 numbers and 24 000 ticks on kept video out for up to 14.7 s.
TEST(StreamGate, ScenariosForEveryKindOfStream) {
  std::vector<Kind> kinds = {{"audio, 20 ms packets of 16 kHz", 20, 16, 0},
                             {"audio, 40 ms packets of 48 kHz", 40, 48, 0},
                             {"audio, 80 ms packets of 16 kHz", 80, 16, 0},
                             {"audio, 120 ms packets of 48 kHz", 120, 48, 0},
                             {"audio, 120 ms packets of 16 kHz", 120, 16, 0}};
  static const char* kVideo[] = {"video, 1 packet a frame",   "video, 2 packets a frame",  "video, 3 packets a frame",
                                 "video, 4 packets a frame",  "video, 5 packets a frame",  "video, 6 packets a frame",
                                 "video, 7 packets a frame",  "video, 8 packets a frame",  "video, 9 packets a frame",
                                 "video, 10 packets a frame", "video, 11 packets a frame", "video, 12 packets a frame"};
  for (int n = 1; n <= 12; ++n) kinds.push_back({kVideo[n - 1], 0, 90, n});
  auto fixed = [](int64_t) { return int64_t{40}; };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    std::mt19937 random(5);
    const uint32_t step = k.packet_ms ? static_cast<uint32_t>(k.packet_ms * k.ticks_per_ms) : 3000;
    {
      SCOPED_TRACE("the stream alone, 120 ms of jitter");
      std::vector<Sent> sent;
      Send(sent, k, 0, 30000, 40000, 123456, fixed, random, 120);
      EXPECT_EQ(0, Offer(sent, k).refused);
    }
    // A copy just after the newest packet, then every 100 ms 32 copies each 8
    // numbers and 24 000 ticks on: from the copy before, or from the newest.
    for (bool from_newest : {false, true}) {
      SCOPED_TRACE(from_newest ? "bursts from the newest packet" : "bursts walking on");
      std::vector<Sent> sent;
      Send(sent, k, 0, 26000, 40000, 123456, fixed, random, 20);
      std::vector<Sent> by_arrival = sent;
      std::stable_sort(by_arrival.begin(), by_arrival.end(), [](const Sent& a, const Sent& b) { return a.at < b.at; });
      size_t arrived = 0;
      uint16_t seq = 0;
      uint32_t ts = 0;
      int64_t frame = -1;
      for (int64_t t = 2000; t < 20000; t += 100) {
        while (arrived < by_arrival.size() && by_arrival[arrived].at <= t) ++arrived;
        const Sent& newest = by_arrival[arrived - 1];
        if (t == 2000 || from_newest) {
          seq = static_cast<uint16_t>(newest.seq + 1);
          ts = newest.ts + step;
          frame = newest.frame;
          sent.push_back({t, seq, ts, frame, 1});
        }
        for (int i = 0; i < 32; ++i) {
          seq = static_cast<uint16_t>(seq + 8);
          ts += 24000;
          sent.push_back({t, seq, ts, frame, 1});
        }
      }
      EXPECT_EQ(0, Offer(sent, k).refused);
    }
    // A member replays 2 s it recorded, 15 s later and on for 10 s, while the
    // sender's uplink is cut from 15.5 s for 0, 1, 3.5 or 10 s.
    for (int cut : {0, 1000, 3500, 10000}) {
      SCOPED_TRACE(cut);
      std::vector<Sent> stream, sent, recorded;
      Send(stream, k, 0, 40000, 40000, 123456, fixed, random, 20);
      for (const Sent& p : stream) {
        if (p.at >= 2000 && p.at < 4000) recorded.push_back(p);
        if (p.at < 15500 || p.at >= 15500 + cut) sent.push_back(p);
      }
      for (int64_t base = 15000; base < 25000; base += 2000) {
        for (Sent p : recorded) {
          p.at += base - recorded.front().at;
          p.kind = 1;
          sent.push_back(p);
        }
      }
      const Outcome o = Offer(sent, k, 15500 + cut);
      // Back after the cut at once: its first packets show it is the stream
      // going on (a replay may have taken the door while nothing was heard).
      EXPECT_LE(o.longest_ms, 500) << o.refused << " of " << o.stream << " refused";
      EXPECT_LE(o.taken_at - (15500 + cut), 500);
      // A replay passes only once nothing was heard for kForgetMs.
      if (cut < StreamGate::kForgetMs) {
        EXPECT_EQ(0, o.copies_admitted);
      }
    }
    {
      SCOPED_TRACE("a sender starting again from lower numbers 1 s after it stopped");
      std::vector<Sent> sent;
      Send(sent, k, 0, 20000, 1000, 1234567, fixed, random, 20);
      Send(sent, k, 21000, 9000, 0, 0, fixed, random, 20);
      const Outcome o = Offer(sent, k, 21000);
      EXPECT_LE(o.taken_at - 21000, 500);
      EXPECT_LE(o.longest_ms, 500);
    }
    // The path's delay falls by 0.5 to 4 s at 10 s: the fast path's packets
    // pass within 0.5 s while the slow one drains.
    for (int fall : {500, 1000, 2500, 4000}) {
      SCOPED_TRACE(fall);
      std::vector<Sent> sent;
      auto delay = [fall](int64_t sent) { return sent < 10000 ? int64_t{100} + fall : int64_t{100}; };
      Send(sent, k, 0, 30000, 40000, 123456, delay, random, 20);
      int slow = 0;
      for (Sent& p : sent) {
        const int64_t sent_at = p.at - 100 - fall;  // roughly: the slow path's packets arriving after the fast one began
        if (sent_at < 10000 && p.at >= 10100) {
          p.kind = 2;
          ++slow;
        }
      }
      const Outcome o = Offer(sent, k);
      EXPECT_LE(o.longest_ms, 500) << o.refused << " of " << o.stream << " refused (" << slow << " drained)";
      EXPECT_LE(o.refused, 2 * std::max(1, k.per_frame));
    }
  }
}

// Every input the door's fuzz target found: while the honest stream flows no
// packet of it is refused for more than half a second in a row, and none once
// the copies stopped.
TEST(StreamGate, WhatTheFuzzerFoundHolds) {
  const std::filesystem::path folder = std::filesystem::path(KOLVANE_SOURCE_DIR) / "fuzz/regressions/stream_gate";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const kolvane::fuzz::StreamGateRun run = kolvane::fuzz::RunStreamGateInput(bytes.data(), bytes.size());
    EXPECT_LE(run.longest_refusal_ms, kolvane::fuzz::kLongestRefusalMs) << entry.path().filename();
    EXPECT_EQ(0, run.refused_after_copies) << entry.path().filename();
    ++inputs;
  }
  EXPECT_GT(inputs, 0);
}

}  // namespace
}  // namespace TavixRTC
