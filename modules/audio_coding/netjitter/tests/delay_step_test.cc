// A step in the delay the jitter buffer must hold, inside speech: the minimum
// playout delay rising (100 -> 300 ms, as a tactic asks when it packs more
// frames) and the packet length growing (20 -> 40 -> 80 ms). The buffer grows
// by stretching what it plays and by concealment a little at a time; it must
// never fall silent for longer than 60 ms while the talker talks, also under
// random loss and jitter.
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
constexpr int kBlock = 160;  // 10 ms
constexpr int kPerMs = kRate / 1000;
constexpr int kFrame = 20 * kPerMs;

// Voiced speech's stand-in: a 200 Hz buzz with its harmonics, at a syllable
// rate swing of level (never below a fifth), so stretching has periods to
// repeat and the output has no natural silence.
int16_t Talk(uint32_t n) {
  const double t = static_cast<double>(n) / kRate;
  double v = 0;
  for (int h = 1; h <= 6; ++h) v += std::sin(2 * M_PI * 200 * h * t) / h;
  const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 4 * t);
  return static_cast<int16_t>(5000 * envelope * v / 2.45);
}

struct Step {
  int at_ms;             // when the step is made
  int min_delay_ms;      // the minimum playout delay from then (-1: kept)
  int frames;            // 20 ms frames per packet from then
  int interleave;        // of which this many were in the packet before
};

struct Heard {
  int longest_concealment_ms = 0;  // of blocks concealed or comfort noise in a row
  int longest_silence_ms = 0;
  int longest_at_ms = 0;
  int delay_before_ms = 0;  // the playout delay just before the last step
  int delay_after_ms = 0;   // ... and at the end
};

// The network between: each packet is lost with a chance of |loss_pct| per
// cent, or waits a further random 0..|jitter_ms| (packets keep their order),
// drawn from |seed|; nothing is lost from |outage_from_ms| to |outage_to_ms|
// of the sender's time but everything sent then.
struct Network {
  int loss_pct = 0;
  int jitter_ms = 0;
  uint32_t seed = 1;
  int outage_from_ms = -1;
  int outage_to_ms = -1;
};

// What the talker says: the buzz, with |stop_ms| of nothing every |every_ms|
// from |first_ms| on (0: none), as a talker's stops and the spaces between
// words are; with |vad| the buffer runs its post-decode detector, as the
// receiver does.
struct Voice {
  int every_ms = 0;
  int stop_ms = 0;
  int first_ms = 0;
  bool vad = false;
  int16_t operator()(uint32_t n) const {
    const int ms = static_cast<int>(n / kPerMs);
    if (every_ms > 0 && ms >= first_ms && (ms - first_ms) % every_ms < stop_ms) return 0;
    return Talk(n);
  }
};

// Plays |seconds| of talk sent in packets that leave as they are complete,
// with |steps| made on the way; measures the longest run of silence (5 ms
// windows far below the talk's level) in the output after the first second.
Heard PlayThrough(int seconds, int start_delay_ms, const std::vector<Step>& steps, const Network& net = {},
                  const Voice& voice = {}) {
  SimulatedClock clock(1000000);
  std::unique_ptr<NetJitterImpl> nj = test::L16NetJitter(&clock, kRate, kL16, start_delay_ms);
  if (voice.vad) nj->EnableVad();
  int frames = 1, interleave = 0;
  nj->SetOriginalPackSize(kFrame, 1, 0);
  std::mt19937 random(net.seed);
  struct InFlight {
    int arrives_ms;
    uint16_t seq;
    uint32_t first;  // timestamp of its first frame
    int frames, interleave;
  };
  std::deque<InFlight> flight;
  std::deque<uint32_t> queue;  // the packer's frames, by timestamp
  int last_arrival_ms = 0;
  size_t next_step = 0;
  uint32_t sent = 0;  // samples sent so far
  uint16_t seq = 0;
  std::vector<int16_t> out;
  std::vector<int16_t> block(5760);
  Heard heard;
  int concealed = 0;
  for (int ms = 0; ms < seconds * 1000; ms += 10) {
    while (next_step < steps.size() && steps[next_step].at_ms <= ms) {
      const Step& s = steps[next_step++];
      if (s.min_delay_ms >= 0) {
        EXPECT_TRUE(nj->SetMinimumDelay(s.min_delay_ms));
      }
      frames = s.frames;
      interleave = s.interleave;
      if (next_step == steps.size()) {
        uint32_t playout = 0;
        if (nj->GetPlayoutTimestamp(&playout)) heard.delay_before_ms = static_cast<int>(sent - playout) / kPerMs;
      }
    }
    // The sender's packer: each 20 ms frame spoken joins its queue; a packet
    // leaves as soon as the queue holds |frames| frames, carrying the oldest
    // |frames| of them, and the oldest |frames| - |interleave| leave the queue
    // (the rest go again in the next packet). When the frames per packet
    // grow, the first longer packet waits until the queue has filled.
    while (sent + static_cast<uint32_t>(kFrame) <= static_cast<uint32_t>(ms * kPerMs)) {
      queue.push_back(sent);
      sent += static_cast<uint32_t>(kFrame);
      while (queue.size() >= static_cast<size_t>(frames)) {
        const bool lost = (ms >= net.outage_from_ms && ms < net.outage_to_ms) ||
                          static_cast<int>(random() % 100) < net.loss_pct;
        if (!lost) {
          const int jitter = net.jitter_ms > 0 ? static_cast<int>(random() % (net.jitter_ms + 1)) : 0;
          last_arrival_ms = std::max(last_arrival_ms, ms + jitter);
          flight.push_back({last_arrival_ms, seq, queue.front(), frames, interleave});
        }
        ++seq;
        for (int i = 0; i < frames - interleave; ++i) queue.pop_front();
      }
    }
    // What has arrived goes in frame by frame under its packet's one number,
    // as the receive path hands it over.
    while (!flight.empty() && flight.front().arrives_ms <= ms) {
      const InFlight p = flight.front();
      flight.pop_front();
      nj->SetOriginalPackSize(p.frames * kFrame, p.frames, p.interleave);
      for (int f = 0; f < p.frames; ++f) {
        const uint32_t ts = p.first + static_cast<uint32_t>(f * kFrame);
        if (static_cast<int32_t>(ts) < 0) continue;
        // 1: it came too late to play (jitter can make it so).
        const int r = test::InsertL16Frame(nj.get(), kL16, p.seq, ts, kFrame, static_cast<uint32_t>(ms * kPerMs), voice);
        EXPECT_TRUE(r == 0 || r == 1) << r;
      }
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    concealed = type == kOutputNormal ? 0 : concealed + 10;
    if (ms >= 1000) heard.longest_concealment_ms = std::max(heard.longest_concealment_ms, concealed);
    EXPECT_EQ(kBlock, samples);
    out.insert(out.end(), block.begin(), block.begin() + samples);
    clock.AdvanceTimeMilliseconds(10);
  }
  uint32_t playout = 0;
  if (nj->GetPlayoutTimestamp(&playout)) heard.delay_after_ms = static_cast<int>(sent - playout) / kPerMs;
  // The talk's quietest 5 ms window is well above 300 RMS; silence and the
  // concealment's faded noise are below it.
  constexpr size_t kWindow = 5 * kPerMs;
  int run = 0;
  for (size_t w = static_cast<size_t>(kRate); w + kWindow <= out.size(); w += kWindow) {
    double energy = 0;
    for (size_t i = w; i < w + kWindow; ++i) energy += static_cast<double>(out[i]) * out[i];
    const bool silent = std::sqrt(energy / kWindow) < 300;
    run = silent ? run + 5 : 0;
    if (run > heard.longest_silence_ms) {
      heard.longest_silence_ms = run;
      heard.longest_at_ms = static_cast<int>((w + kWindow) / kPerMs) - run;
    }
  }
  return heard;
}

// The delay reaches the new level and no silence over 60 ms appears on the
// way, for a rise of the minimum playout delay and for growing packets.
TEST(DelayStep, TheBufferGrowsWithoutAGapInSpeech) {
  struct Case {
    const char* name;
    int start_delay_ms;
    std::vector<Step> steps;
    int reach_ms;  // the delay at the end is at least this
    Network net;
  } cases[] = {
      {"minimum 100 -> 300 ms", 100, {{4000, 300, 1, 0}}, 280, {}},
      {"packets 20 -> 40 -> 80 ms", 100, {{3000, -1, 2, 0}, {6000, -1, 4, 0}}, 100, {}},
      {"packets 20 -> 40 -> 80 ms, interleave 1 and 2", 100, {{3000, -1, 2, 1}, {6000, -1, 4, 2}}, 100, {}},
      {"packets 20 -> 40 ms, then minimum 300 ms and packets of 80 ms, interleave 2", 100,
       {{2000, -1, 2, 1}, {4000, 300, 2, 1}, {7000, 300, 4, 2}}, 280, {}},
      {"frames 6 interleave 3, minimum 300 ms", 100, {{2000, -1, 2, 1}, {5000, 300, 6, 3}}, 280, {}},
      {"minimum 100 -> 300 ms and packets 20 -> 80 ms (interleave 2) at once", 100, {{2000, 300, 4, 2}}, 280, {}},
      {"the same under jitter 60 ms", 100, {{2000, 300, 4, 2}}, 280, {0, 60, 4}},
      {"minimum 100 -> 300 ms and packets of 80 ms, 20 % loss", 100, {{2000, -1, 2, 1}, {4000, 300, 4, 2}}, 250,
       {20, 0, 1}},
      {"minimum 100 -> 300 ms and packets of 80 ms, jitter 100 ms", 100, {{2000, -1, 2, 1}, {4000, 300, 4, 2}}, 280,
       {0, 100, 2}},
      {"minimum 100 -> 300 ms and packets of 80 ms, 5 % loss, jitter 50 ms", 100,
       {{2000, -1, 2, 1}, {4000, 300, 4, 2}}, 280, {5, 50, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard h = PlayThrough(12, c.start_delay_ms, c.steps, c.net);
    std::printf("%s: longest silence %d ms at %d ms, longest concealment %d ms; delay %d ms before the last step, "
                "%d ms at the end\n",
                c.name, h.longest_silence_ms, h.longest_at_ms, h.longest_concealment_ms, h.delay_before_ms,
                h.delay_after_ms);
    EXPECT_LE(h.longest_silence_ms, 60);
    // Without loss the growth is all stretching: nothing is concealed for
    // longer than a step may take.
    if (c.net.loss_pct == 0) {
      EXPECT_LE(h.longest_concealment_ms, 60);
    }
    EXPECT_GE(h.delay_after_ms, c.reach_ms);
  }
}

// Talk with stops of 50 ms in it, the receiver's detector on, through the
// call's steps: the stops are quiet enough for the detector to call them
// silence, and the buffer, far below its new target, may lengthen them with
// comfort noise. A stop is not a pause: none may become a silence over 60 ms
// (they became 85-120 ms, comfort noise put in at every hold-off), and the
// delay still reaches the new minimum.
TEST(DelayStep, AStopInsideSpeechStaysShort) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Voice voice;
  } cases[] = {
      {"minimum 100 -> 300 ms, a stop every 300 ms", {{4000, 300, 1, 0}}, {300, 50, 130, true}},
      {"minimum 100 -> 300 ms and packets 20 -> 80 ms (interleave 2), a stop every 300 ms",
       {{2000, 300, 4, 2}}, {300, 50, 130, true}},
      {"the same, a stop every 170 ms", {{2000, 300, 4, 2}}, {170, 50, 75, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Heard h = PlayThrough(12, 100, c.steps, {}, c.voice);
    std::printf("%s: longest silence %d ms at %d ms; delay %d ms before the last step, %d ms at the end\n", c.name,
                h.longest_silence_ms, h.longest_at_ms, h.delay_before_ms, h.delay_after_ms);
    EXPECT_LE(h.longest_silence_ms, 60);
    EXPECT_GE(h.delay_after_ms, 280);
  }
}

// A pause, quiet for longer than a stop, still takes comfort noise after the
// rise, but one pause takes at most 60 ms of it, as a comfort-noise period
// does: the first pause after the rise comes out longer by more than the
// pitch-period method gives (5-15 ms) and by no more than the noise's 60 ms
// and a pitch period or two. (It took 40 ms at every hold-off: 200 and 400 ms
// pauses came out 350 and 560 ms long.)
TEST(DelayStep, APauseTakesAtMost60MsOfComfortNoise) {
  for (int pause_ms : {200, 400}) {
    SCOPED_TRACE(pause_ms);
    const Heard h = PlayThrough(12, 100, {{2000, 300, 4, 2}}, {}, {1400, pause_ms, 2100, true});
    std::printf("pauses of %d ms: longest silence %d ms at %d ms; delay %d ms at the end\n", pause_ms,
                h.longest_silence_ms, h.longest_at_ms, h.delay_after_ms);
    EXPECT_GE(h.longest_silence_ms, pause_ms + 40);
    EXPECT_LE(h.longest_silence_ms, pause_ms + 80);
    EXPECT_NEAR(2200, h.longest_at_ms, 100);
    EXPECT_GE(h.delay_after_ms, 280);
  }
}

// The measure sees a gap: half a second of packets lost inside speech is
// concealed and then faded to silence.
TEST(DelayStep, AnOutageInSpeechIsMeasuredAsSilence) {
  Network outage;
  outage.outage_from_ms = 3000;
  outage.outage_to_ms = 3500;
  const Heard h = PlayThrough(6, 100, {}, outage);
  std::printf("outage of 500 ms: longest silence %d ms at %d ms\n", h.longest_silence_ms, h.longest_at_ms);
  EXPECT_GT(h.longest_silence_ms, 200);
  EXPECT_NEAR(3100, h.longest_at_ms, 200);
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// Talk in spurts of one second with |pause_ms| between them, the pauses sent as
// one comfort-noise frame (SID) at their start and nothing after; the minimum
// playout delay rises from 100 to 300 ms at 2 s, inside the second spurt.
// Returns the pauses the output has (ms, in order) and the delay at the end.
std::vector<int> PausesHeard(int pause_ms, int* delay_at_end_ms) {
  constexpr uint8_t kCng = 98;
  SimulatedClock clock(1000000);
  NetJitter::Config config;
  config.sample_rate_hz = kRate;
  config.clock = &clock;
  std::unique_ptr<NetJitterImpl> nj(static_cast<NetJitterImpl*>(NetJitter::Create(config)));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderPCM16Bwb, kL16));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGwb, kCng));
  EXPECT_TRUE(nj->SetMinimumDelay(100));
  const int period_ms = 1000 + pause_ms;
  auto speaking = [&](uint32_t ts) { return static_cast<int>(ts / kPerMs) % period_ms < 1000; };
  uint16_t seq = 0;
  uint32_t sent = 0;
  bool was_speaking = true;
  std::vector<int16_t> out, block(5760);
  for (int ms = 0; ms < 9000; ms += 10) {
    if (ms == 2000) {
      EXPECT_TRUE(nj->SetMinimumDelay(300));
    }
    while (sent + static_cast<uint32_t>(kFrame) <= static_cast<uint32_t>(ms * kPerMs)) {
      TavixRtcRTPHeader h;
      h.header.sequenceNumber = seq++;
      h.header.timestamp = sent;
      h.header.ssrc = 0x1234;
      const bool speaks = speaking(sent);
      if (speaks) {
        std::vector<uint8_t> payload(static_cast<size_t>(kFrame) * 2);
        for (int i = 0; i < kFrame; ++i) {
          const uint16_t v = static_cast<uint16_t>(Talk(sent + static_cast<uint32_t>(i)));
          payload[2 * i] = static_cast<uint8_t>(v >> 8);
          payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
        }
        h.header.payloadType = kL16;
        EXPECT_EQ(0, nj->InsertPacket(h, payload.data(), static_cast<int>(payload.size()),
                                      static_cast<uint32_t>(ms * kPerMs)));
      } else if (was_speaking) {
        const uint8_t sid[9] = {60, 10, 20, 30, 40, 50, 60, 70, 80};
        h.header.payloadType = kCng;
        EXPECT_EQ(0, nj->InsertPacket(h, sid, sizeof(sid), static_cast<uint32_t>(ms * kPerMs)));
      }
      was_speaking = speaks;
      sent += static_cast<uint32_t>(kFrame);
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    out.insert(out.end(), block.begin(), block.begin() + samples);
    clock.AdvanceTimeMilliseconds(10);
  }
  uint32_t playout = 0;
  *delay_at_end_ms = nj->GetPlayoutTimestamp(&playout) ? static_cast<int>(sent - playout) / kPerMs : -1;
  // The runs of quiet 5 ms windows between loud ones.
  constexpr size_t kWindow = 5 * kPerMs;
  std::vector<int> pauses;
  int quiet = 0;
  bool heard = false;
  for (size_t w = 0; w + kWindow <= out.size(); w += kWindow) {
    double energy = 0;
    for (size_t i = w; i < w + kWindow; ++i) energy += static_cast<double>(out[i]) * out[i];
    if (std::sqrt(energy / kWindow) < 300) {
      quiet += 5;
    } else {
      if (heard && quiet > 0) pauses.push_back(quiet);
      heard = true;
      quiet = 0;
    }
  }
  return pauses;
}

// A pause between words after a rise of the minimum delay: the buffer takes
// at most 60 ms of the rise in comfort noise, and pre-emptive expand in the
// speech the rest. (Taking the whole deficit in one comfort-noise period made
// a 60 ms pause 215 ms long.) A long pause grows by no more either, and the
// delay reaches the new minimum all the same.
TEST(DelayStep, APauseAfterTheRiseStaysShort) {
  for (int pause_ms : {60, 300}) {
    int delay = 0;
    const std::vector<int> pauses = PausesHeard(pause_ms, &delay);
    std::printf("pauses of %d ms heard as:", pause_ms);
    for (int p : pauses) std::printf(" %d", p);
    std::printf(" ms; delay %d ms at the end\n", delay);
    ASSERT_GE(pauses.size(), 5u) << pause_ms;
    for (int p : pauses) EXPECT_LE(p, pause_ms + 60) << pause_ms;
    EXPECT_GE(delay, 280) << pause_ms;
  }
}

}  // namespace
}  // namespace TavixRTC

namespace TavixRTC {
namespace {

// A call moves to another speech codec (a new payload type, which flushes the
// buffer) and to a higher minimum playout delay at |change_ms|; the new
// encoder sends one comfort-noise frame (SID) at |sid_ms| and then, after
// |pause_ms| of nothing (0: none, the talk goes on), talks again. Frames of
// 20 ms arrive as they are spoken, |frames| of them under one packet number
// from the change on.
struct CodecChange {
  int first_min_delay_ms;
  int change_ms;
  int min_delay_ms;  // from the change on
  int frames;        // per packet of the new codec
  int sid_ms;
  int pause_ms;
  bool dtx_rules;
  bool new_codec;  // the change also moves to another payload type
};

struct CodecChangeHeard {
  int longest_silence_ms = 0;  // after the change, outside the pause
  int noise_over_waiting_speech_ms = 0;  // longest run of comfort noise while speech waited
  int delay_at_resumption_ms = -1;  // playout delay of the first normal block after the pause
  int delay_at_end_ms = -1;
};

CodecChangeHeard PlayCodecChange(const CodecChange& c) {
  constexpr uint8_t kOld = 96, kNew = 97, kCng = 98;
  SimulatedClock clock(1000000);
  std::unique_ptr<NetJitterImpl> nj = test::L16NetJitter(&clock, kRate, kOld, c.first_min_delay_ms);
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderPCM16Bwb, kNew));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGwb, kCng));
  if (c.dtx_rules) {
    EXPECT_EQ(0, nj->SetDtxMode(kDtxOn));
  }
  nj->SetOriginalPackSize(kFrame, 1, 0);
  const int end_ms = c.sid_ms + c.pause_ms + 6000;
  const int pause_end_ms = c.sid_ms + kFrame / kPerMs + c.pause_ms;
  uint16_t seq = 0;
  uint32_t sent = 0;
  std::vector<uint32_t> packer;
  std::vector<int16_t> out, block(5760);
  std::vector<bool> after_pause;  // per output block
  CodecChangeHeard heard;
  int noise_run = 0;
  bool resumed = false;
  for (int ms = 0; ms < end_ms; ms += 10) {
    if (ms == c.change_ms) {
      EXPECT_TRUE(nj->SetMinimumDelay(c.min_delay_ms));
    }
    while (sent + static_cast<uint32_t>(kFrame) <= static_cast<uint32_t>(ms * kPerMs)) {
      const int at_ms = static_cast<int>(sent / kPerMs);
      sent += static_cast<uint32_t>(kFrame);
      const bool fresh = c.new_codec && at_ms >= c.change_ms;
      const uint32_t receive = static_cast<uint32_t>(ms * kPerMs);
      if (at_ms == c.sid_ms) {
        TavixRtcRTPHeader h;
        h.header.payloadType = kCng;
        h.header.sequenceNumber = seq++;
        h.header.timestamp = static_cast<uint32_t>(at_ms * kPerMs);
        h.header.ssrc = 0x1234;
        const uint8_t sid[9] = {60, 10, 20, 30, 40, 50, 60, 70, 80};
        EXPECT_EQ(0, nj->InsertPacket(h, sid, sizeof(sid), receive));
        continue;
      }
      if (at_ms > c.sid_ms && at_ms < pause_end_ms) continue;  // the pause sends nothing
      packer.push_back(static_cast<uint32_t>(at_ms * kPerMs));
      const int frames = fresh ? c.frames : 1;
      if (static_cast<int>(packer.size()) < frames) continue;
      nj->SetOriginalPackSize(frames * kFrame, frames, 0);
      for (uint32_t ts : packer) {
        const int r = test::InsertL16Frame(nj.get(), fresh ? kNew : kOld, seq, ts, kFrame, receive, Talk);
        EXPECT_EQ(0, r) << ms;
      }
      packer.clear();
      ++seq;
    }
    int waiting = 0, capacity = 0;
    nj->PacketBufferStatistics(&waiting, &capacity);
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    EXPECT_EQ(0, nj->GetAudio(block.size(), block.data(), &samples, &channels, &type));
    EXPECT_EQ(kBlock, samples);
    out.insert(out.end(), block.begin(), block.begin() + samples);
    // Speech waits when the buffer holds packets after the SID was taken.
    noise_run = type == kOutputCNG && waiting > 0 ? noise_run + 10 : 0;
    heard.noise_over_waiting_speech_ms = std::max(heard.noise_over_waiting_speech_ms, noise_run);
    uint32_t playout = 0;
    if (c.pause_ms > 0 && !resumed && ms >= pause_end_ms && type == kOutputNormal &&
        nj->GetPlayoutTimestamp(&playout)) {
      resumed = true;
      heard.delay_at_resumption_ms = static_cast<int>(static_cast<uint32_t>(ms * kPerMs) - playout) / kPerMs;
    }
    after_pause.push_back(!(c.pause_ms > 0) || resumed);
    clock.AdvanceTimeMilliseconds(10);
  }
  uint32_t playout = 0;
  if (nj->GetPlayoutTimestamp(&playout)) heard.delay_at_end_ms = static_cast<int>(sent - playout) / kPerMs;
  // Silence: 5 ms windows far below the talk's level, from the change on, not
  // counting the pause itself and the wait that ends it.
  constexpr size_t kWindow = 5 * kPerMs;
  int run = 0;
  for (size_t w = static_cast<size_t>(c.change_ms) * kPerMs; w + kWindow <= out.size(); w += kWindow) {
    if (!after_pause[w / kBlock]) {
      run = 0;
      continue;
    }
    double energy = 0;
    for (size_t i = w; i < w + kWindow; ++i) energy += static_cast<double>(out[i]) * out[i];
    run = std::sqrt(energy / kWindow) < 300 ? run + 5 : 0;
    heard.longest_silence_ms = std::max(heard.longest_silence_ms, run);
  }
  return heard;
}

// The new encoder's early SID inside speech, at a rise of the minimum delay:
// the frames after it are already waiting, or come a block after the noise
// began, so the noise lasts about its own frame and the buffer reaches the
// new level by pre-emptive expand in the speech. (The noise was stretched by
// 60 ms over the speech that had come: 60-80 ms of it, 75 ms of silence.)
TEST(DelayStep, AnEarlySidAfterACodecChangeDoesNotHoldWaitingSpeech) {
  struct Case {
    const char* name;
    CodecChange change;
  } cases[] = {
      {"SID 60 ms into the new codec, minimum 100 -> 400 ms, DTX rules", {100, 3000, 400, 1, 3060, 0, true, true}},
      {"the same without the DTX rules", {100, 3000, 400, 1, 3060, 0, false, true}},
      {"minimum 200 -> 400 ms, the next frame comes after the noise began", {200, 3000, 400, 1, 3060, 0, true, true}},
      {"SID 80 ms in, packets of 40 ms, minimum 200 -> 400 ms, DTX rules", {200, 3000, 400, 2, 3080, 0, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CodecChangeHeard h = PlayCodecChange(c.change);
    std::printf("%s: comfort noise over waiting speech %d ms, longest silence %d ms; delay %d ms at the end\n",
                c.name, h.noise_over_waiting_speech_ms, h.longest_silence_ms, h.delay_at_end_ms);
    EXPECT_LE(h.noise_over_waiting_speech_ms, 30);
    EXPECT_LE(h.longest_silence_ms, 60);
    EXPECT_GE(h.delay_at_end_ms, c.change.min_delay_ms - 20);
  }
}

// A real pause (one SID, then nothing for seconds) keeps the DTX rules' noise
// timeline: the speech after it waits until the buffer holds the optimum,
// and no longer even when the buffer held more before the pause (the minimum
// lowered from 600 to 100 ms at the SID).
TEST(DelayStep, AfterARealPauseTheSpeechWaitsForTheOptimum) {
  const CodecChangeHeard h = PlayCodecChange({600, 3000, 100, 1, 3000, 2000, true, false});
  std::printf("after a 2 s pause: playout delay %d ms when speech resumes, comfort noise over waiting speech %d ms, "
              "longest silence after it %d ms\n",
              h.delay_at_resumption_ms, h.noise_over_waiting_speech_ms, h.longest_silence_ms);
  EXPECT_NEAR(100, h.delay_at_resumption_ms, 20);
  // It waits (it is not played the moment it comes), for no more than the
  // optimum of 100 ms: without the timeline's jump it waited 200 ms.
  EXPECT_GE(h.noise_over_waiting_speech_ms, 60);
  EXPECT_LE(h.noise_over_waiting_speech_ms, 100);
  EXPECT_LE(h.longest_silence_ms, 20);
}

}  // namespace
}  // namespace TavixRTC
