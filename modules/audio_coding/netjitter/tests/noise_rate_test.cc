// A jitter buffer made at 8 kHz that plays a 16 kHz talk with its own
// comfort noise in a pause, handed one comfort-noise packet of another rate
// later in the talk, numbered and timed next to it (what a forged copy with
// another payload type is). A noise packet of another payload type than the
// stream's flushes the buffer, which then takes the noise's rate; the talk's
// decoder, still the active one, went on decoding into it: 16 kHz frames
// played at 8 kHz fell 9 s behind within 20 s, at 32 kHz the buffer ran dry
// and played the talk at twice its speed. Whatever the packet, the buffer
// goes back to the talk's rate with its next frame, and the delay to where it
// was.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/netjitter/netjitter.h"
#include "modules/audio_coding/netjitter/netjitter_impl.h"
#include "modules/audio_coding/netjitter/tests/netjitter_test_util.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

constexpr uint8_t kL16Wb = 96;
constexpr int kTalkRate = 16000;
constexpr int kPerMs = kTalkRate / 1000;
constexpr int kFrame = 20 * kPerMs;
constexpr uint8_t kNoiseNb = 13, kNoiseWb = 98, kNoiseSwb = 99, kNoiseFb = 100;

int16_t Talk(uint32_t n) { return test::VoicedTalk(n, kTalkRate); }

struct Outcome {
  int failed_pulls = 0;
  int pulls = 0;
  int delay_before_ms = 0;  // the largest delay the buffer held before the noise packet
  int worst_delay_ms = 0;   // and from 1 s after it on
  int rate_after = 0;       // the output rate at the end
  int talk_blocks_after = 0;  // 10 ms blocks played at the talk's rate from 1 s after it on
  int blocks_after = 0;
};

// 20 s of talk in 20 ms packets, each arriving as it is complete, with a
// pause of 200 ms at 3 s announced by the sender's own 16 kHz noise frame
// (when |pause|); the noise packet of |noise_type| (none when 0) at 5 s,
// numbered and timed as the next packet of the talk, which then goes on.
Outcome Play(uint8_t noise_type, bool pause) {
  SimulatedClock clock(1000000);
  NetJitter::Config config;
  config.sample_rate_hz = 8000;
  config.clock = &clock;
  std::unique_ptr<NetJitterImpl> nj(static_cast<NetJitterImpl*>(NetJitter::Create(config)));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderPCM16Bwb, kL16Wb));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGnb, kNoiseNb));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGwb, kNoiseWb));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGswb32kHz, kNoiseSwb));
  EXPECT_EQ(0, nj->RegisterPayloadType(kDecoderCNGswb48kHz, kNoiseFb));
  const uint8_t sid[9] = {40, 130, 120, 128, 126, 129, 127, 128, 128};
  Outcome o;
  uint16_t seq = 500;
  uint32_t ts = 777000;
  std::vector<int16_t> block(5760);
  for (int ms = 0; ms < 20000; ms += 10) {
    if (ms % 20 == 0) {
      const uint32_t receive = static_cast<uint32_t>(ms * kPerMs);
      if (pause && ms >= 3000 && ms < 3200) {
        if (ms == 3000) {
          EXPECT_EQ(0, nj->InsertPacket(test::RtpHeader(kNoiseWb, seq++, ts), sid, sizeof(sid), receive));
        }
      } else {
        EXPECT_GE(test::InsertL16Frame(nj.get(), kL16Wb, seq++, ts, kFrame, receive, Talk), 0);
      }
      ts += kFrame;
      if (ms == 5000 && noise_type != 0) nj->InsertPacket(test::RtpHeader(noise_type, seq + 1, ts), sid, sizeof(sid), receive);
    }
    int samples = 0, channels = 0;
    NetJitterOutputType type = kOutputNormal;
    ++o.pulls;
    if (nj->GetAudio(block.size(), block.data(), &samples, &channels, &type) != 0) ++o.failed_pulls;
    NetJitterNetworkStatistics st;
    nj->NetworkStatistics(&st);
    if (ms >= 1000 && ms < 5000) o.delay_before_ms = std::max(o.delay_before_ms, static_cast<int>(st.current_buffer_size_ms));
    if (ms >= 6000) {
      o.worst_delay_ms = std::max(o.worst_delay_ms, static_cast<int>(st.current_buffer_size_ms));
      ++o.blocks_after;
      o.talk_blocks_after += nj->fs_hz_for_test() == kTalkRate;
    }
    clock.AdvanceTimeMilliseconds(10);
  }
  o.rate_after = nj->fs_hz_for_test();
  return o;
}

TEST(NoiseOfAnotherRate, TheTalkPlaysOnAtItsOwnRate) {
  for (bool pause : {true, false}) {
    const Outcome control = Play(0, pause);
    ASSERT_EQ(0, control.failed_pulls);
    ASSERT_EQ(kTalkRate, control.rate_after);
    for (uint8_t type : {kNoiseNb, kNoiseWb, kNoiseSwb, kNoiseFb}) {
      SCOPED_TRACE(testing::Message() << "noise type " << static_cast<int>(type) << (pause ? " after a pause" : ""));
      const Outcome o = Play(type, pause);
      EXPECT_EQ(0, o.failed_pulls) << "of " << o.pulls;
      EXPECT_EQ(o.blocks_after, o.talk_blocks_after);
      EXPECT_EQ(kTalkRate, o.rate_after);
      EXPECT_LE(o.worst_delay_ms, control.delay_before_ms + 40) << "before " << o.delay_before_ms;
    }
  }
}

}  // namespace
}  // namespace TavixRTC
