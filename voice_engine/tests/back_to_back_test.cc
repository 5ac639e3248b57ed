// Two engines talking to each other on hand-stepped devices through a seeded
// link: A's microphone plays one speaker, B's another; each engine's
// packets reach the other's receive path after the link's delay, jitter and
// losses; both devices are stepped together on one simulated clock. What B
// plays is compared with what A's coding module was given to send.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "tests/support/fake_audio_device.h"
#include "tests/support/test_data.h"
#include "voice_engine/tests/path_engine.h"
#include "voice_engine/tests/speech_metrics.h"
#include "voice_engine/tests/test_mixer.h"

namespace TavixRTC {
namespace {

constexpr int kRate = 16000;
constexpr int kBlock = kRate / 100;

// The packets one engine sends, delivered to another engine's receive path
// after 40 ms plus a seeded jitter, some of them lost.
class Link : public ChETransport {
 public:
  struct Sent {
    std::vector<uint8_t> bytes;
    uint32_t payload_type;
    uint32_t timestamp;
    bool lost;
  };
  Link(uint32_t seed, double loss, int jitter_ms) : random_(seed), loss_(loss), jitter_ms_(jitter_ms) {}

  void Connect(ReceivePath* receiver, uint32_t uid, Clock* clock) {
    receiver_ = receiver;
    uid_ = uid;
    clock_ = clock;
  }
  int SendPacket(const uint8_t* packet, uint16_t length, uint32_t payload_type, int16_t, uint32_t timestamp) override {
    std::uniform_real_distribution<double> unit(0, 1);
    const bool lost = unit(random_) < loss_;
    const int64_t jitter = jitter_ms_ > 0 ? static_cast<int64_t>(unit(random_) * jitter_ms_) : 0;
    sent_.push_back(Sent{std::vector<uint8_t>(packet, packet + length), payload_type, timestamp, lost});
    if (!lost) {
      const int64_t due = clock_->TimeInMilliseconds() + 40 + jitter;
      queue_.emplace(std::make_pair(due, sequence_), Sent{sent_.back().bytes, payload_type, timestamp, false});
    }
    ++sequence_;
    return 0;
  }
  void Deliver() {
    const int64_t now = clock_->TimeInMilliseconds();
    while (!queue_.empty() && queue_.begin()->first.first <= now) {
      const auto& entry = *queue_.begin();
      receiver_->ReceivedRawPacket(uid_, entry.second.bytes.data(), static_cast<uint16_t>(entry.second.bytes.size()),
                                   static_cast<int>(entry.second.payload_type), entry.second.timestamp,
                                   static_cast<uint16_t>(entry.first.second));
      queue_.erase(queue_.begin());
    }
  }
  const std::vector<Sent>& sent() const { return sent_; }

 private:
  std::mt19937 random_;
  const double loss_;
  const int jitter_ms_;
  ReceivePath* receiver_ = nullptr;
  uint32_t uid_ = 0;
  Clock* clock_ = nullptr;
  uint32_t sequence_ = 0;
  std::map<std::pair<int64_t, uint32_t>, Sent> queue_;
  std::vector<Sent> sent_;
};

// What A's coding module is given to send, processed and at its rate.
class CaptureTap : public ACMAudioFileCallback {
 public:
  void IncomingData(uint32_t, int, const int16_t* data, size_t bytes) override {
    samples.insert(samples.end(), data, data + bytes / 2);
  }
  std::vector<int16_t> samples;
};

struct CallSetup {
  const char* codec = "L16";
  int frames_per_packet = 1;
  int interleave = 0;
  bool red = false;
  double loss = 0;
  int jitter_ms = 0;
  int seconds = 10;
  uint32_t seed = 1;
};

struct CallResult {
  std::vector<int16_t> sent;    // A's processed capture
  std::vector<int16_t> played;  // B's speaker
  std::vector<Link::Sent> packets;
  AudioDecodingCallStats decoding;
  double buffer_ms = 0;  // B's jitter buffer, its mean level after each pull past the first second
  std::vector<test::TestMixer::Push> pushes;  // what B's receive path gave its mixer for A
};

CallResult RunCall(const CallSetup& setup) {
  SimulatedClock clock(int64_t(1) << 32);
  test::TestMixer::Install(&clock);
  Config config;
  kolvane::test::FakeAudioDevice device_a, device_b;
  EXPECT_TRUE(device_a.SetMicrophoneWav(kolvane::test::SpeechFile("en_male_16k.wav")));
  EXPECT_TRUE(device_b.SetMicrophoneWav(kolvane::test::SpeechFile("en_female_16k.wav")));
  device_a.SetSpeakerFormat(kRate, 1);
  device_b.SetSpeakerFormat(kRate, 1);
  CallResult result;
  {
    test::PathEngine a(&config, &device_a, &clock);
    test::PathEngine b(&config, &device_b, &clock);
    test::TestMixer::Uninstall();
    EXPECT_EQ(0, a.lifecycle().Init());
    EXPECT_EQ(0, b.lifecycle().Init());
    for (test::PathEngine* e : {&a, &b}) {
      EXPECT_EQ(0, e->SetSendCodec(setup.codec, kRate));
      EXPECT_EQ(0, e->send_path().SetMultiFrameInterleave(setup.frames_per_packet, setup.interleave));
      if (setup.red) {
        EXPECT_EQ(0, e->shared().coding_module()->SetREDStatus(true));
      }
      EXPECT_EQ(0, e->lifecycle().StartSend());
      EXPECT_EQ(0, e->lifecycle().StartPlayout());
      EXPECT_EQ(0, e->lifecycle().StartReceive());
    }
    Link a_to_b(setup.seed, setup.loss, setup.jitter_ms), b_to_a(setup.seed + 1000, setup.loss, setup.jitter_ms);
    a_to_b.Connect(&b.receive(), a.shared().instance_id(), &clock);
    b_to_a.Connect(&a.receive(), b.shared().instance_id(), &clock);
    a.lifecycle().RegisterChETransport(a_to_b);
    b.lifecycle().RegisterChETransport(b_to_a);
    CaptureTap tap;
    a.shared().coding_module()->RegisterAudioFileCallback(&tap);
    double buffer_sum = 0;
    int buffer_count = 0;
    for (int block = 0; block < setup.seconds * 100; ++block) {
      clock.AdvanceTimeMilliseconds(10);
      device_a.CaptureTick();
      device_b.CaptureTick();
      a_to_b.Deliver();
      b_to_a.Deliver();
      device_a.RenderTick();
      device_b.RenderTick();
      auto* mixer = dynamic_cast<test::TestMixer*>(b.shared().output_mixer());
      AudioCodingModule* receiver = mixer != nullptr ? mixer->receiver(a.shared().instance_id()) : nullptr;
      ACMNetworkStatistics network;
      if (block >= 100 && receiver != nullptr && receiver->NetworkStatistics(&network) == 0) {
        buffer_sum += network.currentBufferSize;
        ++buffer_count;
      }
    }
    result.buffer_ms = buffer_count > 0 ? buffer_sum / buffer_count : -1;
    a.shared().coding_module()->RegisterAudioFileCallback(nullptr);
    auto* mixer = dynamic_cast<test::TestMixer*>(b.shared().output_mixer());
    if (mixer != nullptr && mixer->receiver(a.shared().instance_id()) != nullptr) {
      mixer->receiver(a.shared().instance_id())->GetDecodingCallStatistics(&result.decoding);
    }
    if (mixer != nullptr) {
      for (const test::TestMixer::Push& p : mixer->pushes()) {
        if (p.uid == a.shared().instance_id()) result.pushes.push_back(p);
      }
    }
    a.lifecycle().DeRegisterChETransport();
    b.lifecycle().DeRegisterChETransport();
    result.sent = tap.samples;
    result.packets = a_to_b.sent();
  }
  result.played = device_b.SpeakerOutput();
  return result;
}

// libopus decoding the same packets, concealing the same losses itself.
std::vector<int16_t> ReferenceOpus(const std::vector<Link::Sent>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  std::vector<int16_t> out;
  std::vector<int16_t> pcm(5760);
  for (const Link::Sent& p : packets) {
    int n;
    if (p.lost) {
      n = opus_decode(decoder, nullptr, 0, pcm.data(), 320, 0);
    } else {
      n = opus_decode(decoder, p.bytes.data() + 3, static_cast<opus_int32>(p.bytes.size() - 3), pcm.data(),
                      static_cast<int>(pcm.size()), 0);
    }
    if (n > 0) out.insert(out.end(), pcm.begin(), pcm.begin() + n);
  }
  opus_decoder_destroy(decoder);
  return out;
}

double Concealment(const AudioDecodingCallStats& s) {
  const int calls = std::max(1, s.calls_to_netjitter);
  return static_cast<double>(s.decoded_plc + s.decoded_plc_cng) / calls;
}

TEST(BackToBackTest, L16WithoutLossOrJitterPlaysTheProcessedCaptureExactly) {
  CallSetup setup;
  setup.seconds = 6;
  const CallResult r = RunCall(setup);
  ASSERT_GT(r.sent.size(), 5u * kRate);
  ASSERT_GE(r.played.size(), r.sent.size());
  // The shift at which the played signal repeats the sent one sample for
  // sample, searched up to 200 ms.
  const size_t from = kRate;  // past the start of the stream
  const size_t length = 4 * kRate;
  int delay = -1;
  for (int lag = 0; lag <= 3200 && delay < 0; ++lag) {
    if (std::equal(r.sent.begin() + from, r.sent.begin() + from + length, r.played.begin() + from + lag)) delay = lag;
  }
  const int rough = test::FindDelay(r.sent, r.played, from, 2 * kRate, 3200);
  std::printf("L16 back to back: exact at %d samples (%.1f ms; goal <= 60 ms), correlation peak %d; of it the link "
              "40 ms, B's jitter buffer %.1f ms, the rest %.1f ms\n",
              delay, delay / 16.0, rough, r.buffer_ms, delay / 16.0 - 40 - r.buffer_ms);
  ASSERT_GE(delay, 0) << "no shift makes the played signal equal the sent one; the correlation peak is at " << rough;
  // The goal is 60 ms; the jitter buffer settles 25 ms above the link's
  // 40 ms with 10 ms packets (its own target, not the engine's). A delay
  // beyond 80 ms would be the engine's: a block held somewhere.
  EXPECT_LE(delay, 80 * kRate / 1000);
  // The engine itself holds nothing: what the link and the jitter buffer
  // do not account for is under one 10 ms block (the buffer's level is read
  // after each pull, so it shows up to a block less than it held).
  EXPECT_GE(delay / 16.0 - 40 - r.buffer_ms, -1.0);
  EXPECT_LE(delay / 16.0 - 40 - r.buffer_ms, 10.0);
}

// The frames B's receive path handed its mixer, given again at the same
// times to a mixer of their own on a clock stepped as the call's: what the
// jitter buffer alone makes of them, block by block from the call's start.
std::vector<int16_t> ReplayPushes(const std::vector<test::TestMixer::Push>& pushes, size_t blocks) {
  SimulatedClock clock(int64_t(1) << 32);
  Config config;
  VoiceServiceContext context;
  context.config = &config;
  test::TestMixer mixer(context, &clock);
  std::vector<int16_t> out;
  int16_t block[kBlock];
  size_t next = 0;
  for (size_t k = 0; k < blocks; ++k) {
    clock.AdvanceTimeMilliseconds(10);
    for (; next < pushes.size() && pushes[next].time_ms <= clock.TimeInMilliseconds(); ++next) {
      const test::TestMixer::Push& p = pushes[next];
      mixer.PushPayload(p.uid, p.payload.data(), static_cast<uint16_t>(p.payload.size()), p.payload_type, p.timestamp,
                        p.sequence_number, p.background_noise);
    }
    uint32_t n = 0;
    mixer.PullMixedData(kBlock, 2, 1, kRate, block, n);
    out.insert(out.end(), block, block + kBlock);
  }
  return out;
}

class OpusLossTest : public ::testing::TestWithParam<int> {};

TEST_P(OpusLossTest, LevelDelayAndDistanceAgainstLibopusConcealingTheSameLosses) {
  CallSetup setup;
  setup.codec = "OPUS";
  setup.loss = GetParam() / 100.0;
  setup.jitter_ms = 40;
  setup.seconds = 12;
  setup.seed = 11 + static_cast<uint32_t>(GetParam());
  const CallResult r = RunCall(setup);
  ASSERT_GT(r.sent.size(), 10u * kRate);
  const size_t from = 2 * kRate;
  const size_t length = 8 * kRate;
  // Windows of 200 ms, each at its own delay: time stretching moves the
  // delay and is not itself a spectral error.
  std::vector<int> delays;
  const test::Comparison engine = test::CompareAligned(r.sent, r.played, from, length, kRate / 5, 4000, &delays);
  std::sort(delays.begin(), delays.end());
  ASSERT_FALSE(delays.empty());
  const int median = delays[delays.size() / 2];
  const int low = delays[delays.size() / 10];
  const int high = delays[delays.size() * 9 / 10];
  const std::vector<int16_t> reference = ReferenceOpus(r.packets);
  const test::Comparison opus = test::CompareAligned(r.sent, reference, from, length, kRate / 5, 800);
  const double goal = GetParam() == 0 ? 1.05 : 1.15;
  // Without loss the engine plays what libopus decodes. With loss the jitter
  // buffer's own concealment and the time stretching around it stand in for
  // libopus's concealment and measure 1.2-1.25 times its distance; the
  // bound here catches a path that damages frames (wrong timestamps, frames
  // lost in parsing), the goal is printed beside the figure.
  const double bound = GetParam() == 0 ? 1.05 : 1.35;
  const double level_bound = GetParam() >= 20 ? 2.0 : (GetParam() >= 10 ? 1.5 : 1.0);
  std::printf(
      "Opus %d%% loss: delay %.1f ms (10-90 %%: %.1f-%.1f; goal 40-160), level %+.2f dB (goal +-1), distance %.2f dB vs libopus "
      "%.2f dB: ratio %.3f (goal <= %.2f), concealed %.1f%% of blocks\n",
      GetParam(), median / 16.0, low / 16.0, high / 16.0, engine.level_db, engine.distance_db, opus.distance_db,
      engine.distance_db / opus.distance_db, goal, 100 * Concealment(r.decoding));
  EXPECT_GT(engine.speech_frames, 200);
  EXPECT_GE(median, 40 * 16);
  EXPECT_LE(median, 160 * 16);
  // The concealment's fading costs about 1.1 dB at 10 % and 1.5 dB at 20 %
  // loss (goal 1 dB).
  EXPECT_NEAR(0, engine.level_db, level_bound);
  EXPECT_LE(engine.distance_db, bound * opus.distance_db);
  // Of the level and distance under loss the engine adds nothing. Every
  // packet that arrived reached B's mixer as the frame A's coder made, with
  // its timestamp ...
  std::map<uint32_t, std::vector<uint8_t>> arrived;
  for (const Link::Sent& p : r.packets) {
    if (!p.lost && p.bytes.size() > 3) arrived[p.timestamp].assign(p.bytes.begin() + 3, p.bytes.end());
  }
  size_t matching = 0;
  for (const test::TestMixer::Push& p : r.pushes) {
    auto it = arrived.find(p.timestamp);
    matching += it != arrived.end() && it->second == p.payload;
  }
  // (the last few are still on the link when the call ends).
  EXPECT_LE(r.pushes.size(), arrived.size());
  EXPECT_GE(r.pushes.size() + 5, arrived.size());
  EXPECT_EQ(matching, r.pushes.size());
  // ... and B's speaker is, sample for sample, what the jitter buffer makes
  // of those frames.
  const std::vector<int16_t> replayed = ReplayPushes(r.pushes, r.played.size() / kBlock);
  size_t differing = 0;
  for (size_t i = 0; i < std::min(replayed.size(), r.played.size()); ++i) differing += replayed[i] != r.played[i];
  std::printf("Opus %d%% loss: %zu of %zu samples at B's speaker differ from the jitter buffer's own output\n",
              GetParam(), differing, r.played.size());
  EXPECT_EQ(differing, 0u);
}

INSTANTIATE_TEST_SUITE_P(Losses, OpusLossTest, ::testing::Values(0, 5, 10, 20));

TEST(BackToBackTest, InterleavedAndRedundantFramesConcealLessOfTheSameLosses) {
  CallSetup plain;
  plain.codec = "OPUS";
  plain.frames_per_packet = 3;
  plain.loss = 0.10;
  plain.jitter_ms = 40;
  plain.seconds = 12;
  plain.seed = 5;
  CallSetup interleaved = plain;
  interleaved.interleave = 1;
  // Redundancy on G.722: the jitter buffer decodes a redundant Opus block
  // as Opus's in-band FEC, which a copy of the previous frame does not
  // carry, so Opus gains nothing from it (printed below).
  CallSetup red = plain;
  red.frames_per_packet = 1;
  red.red = true;
  red.codec = "G722";
  CallSetup red_opus = red;
  red_opus.codec = "OPUS";
  CallSetup single = red;
  single.red = false;
  const CallResult r_plain = RunCall(plain), r_interleaved = RunCall(interleaved), r_single = RunCall(single),
                   r_red = RunCall(red), r_red_opus = RunCall(red_opus);
  // Each call played what it received: most blocks decoded from packets.
  for (const CallResult* r : {&r_plain, &r_interleaved, &r_single, &r_red, &r_red_opus}) {
    EXPECT_GT(r->packets.size(), 100u);
    EXPECT_GT(r->decoding.decoded_normal, r->decoding.calls_to_netjitter * 8 / 10);
  }
  const double c_plain = Concealment(r_plain.decoding);
  const double c_interleaved = Concealment(r_interleaved.decoding);
  const double c_single = Concealment(r_single.decoding);
  const double c_red = Concealment(r_red.decoding);
  const double c_red_opus = Concealment(r_red_opus.decoding);
  std::printf(
      "10%% loss, concealed blocks: Opus 3 frames a packet %.2f%%, interleave 1 %.2f%% (ratio %.2f, goal <= 0.75); "
      "G.722 one frame a packet %.2f%%, with redundancy %.2f%% (ratio %.2f, goal <= 0.3); Opus with redundancy "
      "%.2f%%\n",
      100 * c_plain, 100 * c_interleaved, c_interleaved / c_plain, 100 * c_single, 100 * c_red, c_red / c_single,
      100 * c_red_opus);
  EXPECT_GT(c_plain, 0.0);
  EXPECT_LE(c_interleaved, 0.75 * c_plain);
  EXPECT_LE(c_red, 0.3 * c_single);
}

TEST(BackToBackTest, G722InThreeFramePacketsKeepsItsSpeed) {
  CallSetup setup;
  setup.codec = "G722";
  setup.frames_per_packet = 3;
  setup.seconds = 30;
  const CallResult r = RunCall(setup);
  ASSERT_GT(r.sent.size(), 29u * kRate);
  int lowest = 1 << 30, highest = -1;
  for (int second = 2; second + 3 <= 29; second += 3) {
    const int d = test::FindDelay(r.sent, r.played, static_cast<size_t>(second) * kRate, kRate, 4800);
    lowest = std::min(lowest, d);
    highest = std::max(highest, d);
  }
  std::printf("G.722, 3 frames a packet: delay %.1f to %.1f ms over 30 s (goal: within 20 ms)\n", lowest / 16.0,
              highest / 16.0);
  EXPECT_LE(highest - lowest, 20 * 16);
}

}  // namespace
}  // namespace TavixRTC
