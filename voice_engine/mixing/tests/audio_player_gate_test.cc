// A remote user's player fed frames a third member forged with that user's
// id: numbered or timed where the user's stream cannot be, they are refused
// and counted, and the honest stream's frames are still taken.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/audio_player.h"

namespace TavixRTC {
namespace {

// G.722: 20 ms frames, 160 units of its 8 kHz clock.
constexpr int kG722 = 9;
constexpr uint32_t kStep = 160;

class Stream {
 public:
  Stream() : player_(nullptr, 3, &clock_), payload_(160, 0x55) {}
  // One honest frame, then 20 ms of pulls.
  void Honest() {
    ASSERT_GE(player_.PushPayload(payload_.data(), static_cast<uint16_t>(payload_.size()), kG722, ts_, seq_), 0);
    ++seq_;
    ts_ += kStep;
    AudioFrame frame;
    for (int k = 0; k < 2; ++k) {
      clock_.AdvanceTimeMilliseconds(10);
      player_.PullFrame(&frame);
    }
  }
  int Forged(uint16_t seq, uint32_t ts) {
    return player_.PushPayload(payload_.data(), static_cast<uint16_t>(payload_.size()), kG722, ts, seq);
  }
  uint16_t seq() const { return seq_; }
  uint32_t ts() const { return ts_; }
  AudioPlayer& player() { return player_; }

 private:
  SimulatedClock clock_{1000000};
  AudioPlayer player_;
  std::vector<uint8_t> payload_;
  uint16_t seq_ = 1000;
  uint32_t ts_ = 4000000;
};

// Before any forged frame reached it, every frame the jitter buffer took
// (its push answered 0 or more) moved its delay and its playout clock.
TEST(AudioPlayerGate, ForgedFramesAreRefusedAndTheHonestOnesStillTaken) {
  Stream s;
  for (int i = 0; i < 150; ++i) s.Honest();
  std::mt19937 random(3);
  int forged = 0;
  for (int i = 0; i < 100; ++i) {
    // Next in number but a minute ahead in time; random in both; a number
    // far off at the stream's own time.
    EXPECT_EQ(-1, s.Forged(static_cast<uint16_t>(s.seq() + 1 + i % 3), s.ts() + 8000 * 60)) << i;
    EXPECT_EQ(-1, s.Forged(static_cast<uint16_t>(random()), static_cast<uint32_t>(random()) | 0x80000000u)) << i;
    EXPECT_EQ(-1, s.Forged(static_cast<uint16_t>(s.seq() + 20000), s.ts())) << i;
    forged += 3;
    s.Honest();
  }
  EXPECT_EQ(static_cast<uint64_t>(forged), s.player().refused());
  for (int i = 0; i < 100; ++i) s.Honest();
}

}  // namespace
}  // namespace TavixRTC
