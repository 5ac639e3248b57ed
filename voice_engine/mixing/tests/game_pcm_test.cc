/*
 * Tests the game audio that pcmCallback queues and MixGameAudioPCM adds to a frame: refused
 * arguments, gain, channel choice and draining, then a long seeded run of random formats. The
 * queue belongs to no object and outlives a test, so each test resets it on entry and on exit.
 */
#include "voice_engine/mixing/effects/game_pcm.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"

namespace TavixRTC {
namespace {

void Silent(AudioFrame& f, int rate, int channels) {
  f.sample_rate_hz_ = rate;
  f.num_channels_ = channels;
  f.length_per_channel_ = rate / 100;
  for (int i = 0; i < f.SampleCount(); i++) f.samples_[i] = 0;
}

TEST(GamePcmTest, RefusalsAndMixing) {
  ResetGameAudioPCM();
  std::vector<int16_t> data(960, 1000);
  // Each call spoils one argument: the rate, the channel count, the sample count or the pointer. A
  // refused push must queue nothing, as the false from the first mix shows.
  EXPECT_EQ(pcmCallback(data.data(), 160, 11025, 1, 10), -1);
  EXPECT_EQ(pcmCallback(data.data(), 160, 16000, 0, 10), -1);
  EXPECT_EQ(pcmCallback(data.data(), -1, 16000, 1, 10), -1);
  EXPECT_EQ(pcmCallback(nullptr, 160, 16000, 1, 10), -1);
  AudioFrame f;
  Silent(f, 16000, 1);
  EXPECT_FALSE(MixGameAudioPCM(f));
  // Stereo at volume 20 (gain 2): the first channel, doubled.
  for (size_t i = 0; i < data.size(); i += 2) data[i + 1] = -7;
  EXPECT_EQ(pcmCallback(data.data(), 320, 16000, 2, 20), 0);
  Silent(f, 16000, 1);
  EXPECT_TRUE(MixGameAudioPCM(f));
  // 1000 * 2 = 2000 from the first channel alone; averaging with the -7 of the second would give
  // about 993.
  EXPECT_NEAR(f.samples_[100], 2000, 20);
  Silent(f, 16000, 1);
  EXPECT_TRUE(MixGameAudioPCM(f));
  Silent(f, 16000, 1);
  EXPECT_FALSE(MixGameAudioPCM(f));  // two blocks were pending
  ResetGameAudioPCM();
}

TEST(GamePcmTest, SeededRandomPushesStayInBounds) {
  ResetGameAudioPCM();
  std::mt19937 rng(7);
  const int rates[] = {8000, 16000, 22050, 32000, 44100, 48000};
  std::vector<int16_t> data(20000);
  for (auto& v : data) v = static_cast<int16_t>(rng());
  AudioFrame f;
  for (int i = 0; i < 3000; i++) {
    const int rate = rates[rng() % 6];
    const int channels = 1 + static_cast<int>(rng() % 2);
    // The count is per channel, so count * channels stays within the 20000 samples.
    const int count = static_cast<int>(rng() % (20000 / channels));
    pcmCallback(data.data(), count, rate, channels, static_cast<int>(rng() % 40));
    Silent(f, rates[rng() % 6] == 22050 ? 48000 : 32000, 1 + static_cast<int>(rng() % 2));
    MixGameAudioPCM(f);
  }
  ResetGameAudioPCM();
}

}  // namespace
}  // namespace TavixRTC
