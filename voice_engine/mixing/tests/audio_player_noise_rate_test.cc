// A remote user's 32 kHz stream and one comfort-noise frame of another
// rate stamped with that user's id, numbered and timed next to the stream,
// as a hostile member of the channel sends copies with a random payload
// type: the noise frame of the 8 kHz type made the jitter buffer run at
// 8 kHz while the 32 kHz frames went on being decoded into it, until the
// sender's own next noise frame (in a whole-call flood: 8.7 s). Each 20 ms
// frame then lasted 80 ms, the audio fell seconds behind, and the delay the
// player reported rose with it (4.8 s beside 400 ms before).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "system_wrappers/interface/clock.h"
#include "voice_engine/mixing/audio_player.h"

namespace TavixRTC {
namespace {

// L16 at 32 kHz: 20 ms frames of 640 samples, big-endian.
constexpr int kL16Swb = 109;
constexpr int kRate = 32000;
constexpr uint32_t kFrame = 640;
// Comfort noise of the 8 and 16 kHz rows.
constexpr int kNoiseNb = 13;
constexpr int kNoiseWb = 98;
constexpr int kNoiseSwb = 99;

class Stream {
 public:
  Stream() : player_(nullptr, 5, &clock_) {}
  // One frame of a steady tone, then 20 ms of pulls.
  void Honest() {
    std::vector<uint8_t> payload(2 * kFrame);
    for (uint32_t i = 0; i < kFrame; ++i) {
      const int16_t v = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 300.0 * (ts_ + i) / kRate));
      payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
      payload[2 * i + 1] = static_cast<uint8_t>(v & 0xFF);
    }
    ASSERT_GE(player_.PushPayload(payload.data(), static_cast<uint16_t>(payload.size()), kL16Swb, ts_, seq_), 0);
    ++seq_;
    ts_ += kFrame;
    for (int k = 0; k < 2; ++k) Pull();
  }
  void Pull() {
    clock_.AdvanceTimeMilliseconds(10);
    AudioFrame frame;
    frame.sample_rate_hz_ = kRate;
    player_.PullFrame(&frame);
    if (++pulls_ % 200 == 0) reports_.push_back(static_cast<int>(player_.statistics().average_delay_ms));
  }
  // A pause in the talk: the sender's own 32 kHz noise frame, then 200 ms
  // without frames.
  void Pause() {
    const uint8_t sid[9] = {40, 130, 120, 128, 126, 129, 127, 128, 128};
    ASSERT_GE(player_.PushPayload(sid, sizeof(sid), kNoiseSwb, ts_, seq_), 0);
    ++seq_;
    ts_ += 10 * kFrame;
    for (int k = 0; k < 20; ++k) Pull();
  }
  // A noise frame next to the stream in number and time.
  void Noise(int payload_type) {
    const uint8_t sid[9] = {40, 130, 120, 128, 126, 129, 127, 128, 128};
    player_.PushPayload(sid, sizeof(sid), payload_type, ts_ - kFrame / 2, static_cast<uint16_t>(seq_ + 2));
  }
  const std::vector<int>& reports() const { return reports_; }

 private:
  SimulatedClock clock_{1000000};
  AudioPlayer player_;
  uint16_t seq_ = 700;
  uint32_t ts_ = 9000000;
  int pulls_ = 0;
  std::vector<int> reports_;
};

void Check(int noise_type) {
  Stream s;
  for (int i = 0; i < 100; ++i) s.Honest();
  s.Pause();
  for (int i = 0; i < 190; ++i) s.Honest();  // 6 s in all: three reports
  const int before = s.reports().back();
  ASSERT_GT(before, 0);
  s.Noise(noise_type);
  for (int i = 0; i < 400; ++i) s.Honest();  // 8 s more
  // Every report after the stray noise frame says what the stream's audio
  // waits, as before it (a report's figures are 10 ms apart: one block more).
  for (size_t i = 3; i < s.reports().size(); ++i) {
    EXPECT_LE(s.reports()[i], before + 20) << "report " << i << " (before: " << before << " ms)";
  }
}

TEST(AudioPlayerNoiseRate, NoiseOfAnotherRateLeavesTheStreamsRate) {
  Check(kNoiseNb);
  Check(kNoiseWb);
}

}  // namespace
}  // namespace TavixRTC
