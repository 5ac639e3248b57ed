// Replays through the coding module and its jitter buffer: a 500 Hz tone
// whose amplitude grows with every frame tells, block by block, which
// moment of the stream is playing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"

namespace TavixRTC {
namespace {

double Amplitude(int frame) { return 1000.0 + 4.0 * frame; }

std::vector<uint8_t> ToneFrame(int frame) {
  std::vector<uint8_t> bytes(640);
  for (int i = 0; i < 320; ++i) {
    const int n = frame * 320 + i;
    const int16_t s = int16_t(std::lround(Amplitude(frame) * std::sin(2 * M_PI * 500.0 * n / 16000)));
    bytes[2 * i] = uint8_t(uint16_t(s) >> 8);
    bytes[2 * i + 1] = uint8_t(s & 0xFF);
  }
  return bytes;
}

double BlockAmplitude(const AudioFrame& frame) {
  double e = 0;
  for (int i = 0; i < frame.length_per_channel_; ++i) e += double(frame.samples_[i]) * frame.samples_[i];
  return std::sqrt(2 * e / std::max(1, frame.length_per_channel_));
}

// Seconds of replay after 8 s of stream, with frames still arriving or not.
double ReplaySeconds(bool live) {
  SimulatedClock clock(int64_t(1) << 30);
  tavix::media::MediaEngineParameterCollection parameters;
  tavix::media::MediaEngineContext context(&parameters);
  Config config;
  config.SetContext(&context);
  std::unique_ptr<AudioCodingModule> acm(AudioCodingModule::Create(&config, 1, &clock));
  CodecInst codec;
  EXPECT_EQ(AudioCodingModule::Codec("L16", &codec, 16000, 1, -1), 0);
  EXPECT_EQ(acm->RegisterReceiveCodec(codec), 0);
  EXPECT_EQ(acm->SetRecapFunctionEnable(true), 0);
  AudioFrame frame;
  int next_frame = 0, newest = -1;
  const int start_block = 800;
  int replay_blocks = -1;
  for (int block = 0; block < 4000 && replay_blocks < 0; ++block) {
    const double t = 10.0 * block;
    // Frame f is sent at 20 f ms and arrives 40 ms later.
    while ((live || block < start_block) && 20.0 * next_frame + 40 <= t) {
      const auto payload = ToneFrame(next_frame);
      acm->IncomingPayload(payload.data(), int32_t(payload.size()), uint8_t(codec.pltype),
                           uint32_t(next_frame * 320), uint16_t(next_frame));
      newest = next_frame++;
    }
    clock.AdvanceTimeMilliseconds(10);
    if (block == start_block) {
      EXPECT_EQ(acm->StartRecapPlaying(), 0);
    }
    if (acm->PlayoutData10Ms(16000, &frame) != 0) continue;
    if (block <= start_block + 25) continue;  // the beep
    // The replay has caught up when the block is as loud as the newest
    // frame still to be played (the live point, or the last kept frame).
    uint32_t playout = 0;
    double target = Amplitude(newest);
    if (live && acm->PlayoutTimestamp(&playout) == 0) target = Amplitude(int(playout / 320));
    if (BlockAmplitude(frame) >= target - 24) replay_blocks = block - start_block;
  }
  return replay_blocks / 100.0;
}

TEST(RecapModuleTest, ReplayOfFourSecondsCatchesUp) {
  const double with_live = ReplaySeconds(true);
  const double without = ReplaySeconds(false);
  printf("replay through the module: %.2f s with live frames (16 s), %.2f s without (3.2 s)\n",
         with_live, without);
  EXPECT_NEAR(with_live, 16.0, 0.8);
  EXPECT_NEAR(without, 3.2, 0.16);
}

}  // namespace
}  // namespace TavixRTC
