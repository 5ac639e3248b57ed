// The voice-following gain on a real processing module's routing.
#include "modules/audio_processing/pitch_smoother.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "common_audio/audio_frame/audio_frame.h"
#include "modules/audio_processing/audio_buffer.h"
#include "modules/audio_processing/include/audio_processing.h"

namespace TavixRTC {
namespace {

// Feeds constant-level 10 ms blocks to the smoother and reads its gain from the scaled samples, or
// from gain() where the input is silent and the output shows nothing. The fixture meets the
// conditions for it to run: speakerphone routing and the enabled flag, with echo control passed on
// each call. Gain, hold count and the previous block's inputs persist between calls, so the order
// of blocks within a test matters.
class PitchSmootherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apm_.reset(AudioProcessing::Create(nullptr, 0));
    ASSERT_TRUE(apm_ != nullptr);
    apm_->set_magicId_routing(0, kSpeakerphone);
    smoother_.reset(new PitchSmoother(apm_.get()));
    smoother_->set_enabled(true);
  }

  // One 10 ms block at 16 kHz of a constant level on each channel.
  void Fill(AudioBuffer* buffer, int channels, int16_t level) {
    AudioFrame frame;
    frame.num_channels_ = channels;
    frame.length_per_channel_ = 160;
    frame.sample_rate_hz_ = 16000;
    for (int i = 0; i < 160 * channels; ++i) frame.samples_[i] = level;
    frame.frame_energy_ = 1;
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(buffer->DeinterleaveFrom(&frame));
  }

  std::unique_ptr<AudioProcessing> apm_;
  // Declared after apm_ so that it is destroyed first, since it was built on that module's raw
  // pointer.
  std::unique_ptr<PitchSmoother> smoother_;
};

TEST_F(PitchSmootherTest, FullProbabilityOpensTheGainToOne) {
  AudioBuffer buffer(1, 160);
  Fill(&buffer, 1, 10000);
  smoother_->ProcessStream(&buffer, 1.0f, true, false);
  // Each sample closes a fifth of the distance to 1: from 0, 0.2, 0.36, ...
  const int16_t* out = buffer.data(0);
  EXPECT_EQ(2000, out[0]);
  EXPECT_EQ(3600, out[1]);
  EXPECT_EQ(4880, out[2]);
  // After 160 steps the remaining distance is 0.8^160, about 3e-16, so the sample rounds to full
  // level.
  EXPECT_EQ(10000, out[159]);
  for (int b = 0; b < 5; ++b) {
    Fill(&buffer, 1, 10000);
    smoother_->ProcessStream(&buffer, 1.0f, true, false);
  }
  EXPECT_FLOAT_EQ(1.0f, smoother_->gain());
  // The first sample is already at full level, not 2000 again: the gain carries over from the
  // previous block.
  EXPECT_EQ(10000, buffer.data(0)[0]);
}

TEST_F(PitchSmootherTest, ZeroProbabilityHoldsTheFloor) {
  AudioBuffer buffer(1, 160);
  Fill(&buffer, 1, 10000);
  smoother_->ProcessStream(&buffer, 0.0f, true, false);
  // The floor of 0.1 applies from the first sample, although the gain starts at 0.
  for (int i = 0; i < 160; ++i) ASSERT_EQ(1000, buffer.data(0)[i]) << i;
}

TEST_F(PitchSmootherTest, NearendOnsetHoldsThisBlockAndTheNextEight) {
  AudioBuffer buffer(1, 160);
  std::vector<float> gains;
  for (int b = 0; b < 12; ++b) {
    Fill(&buffer, 1, 0);  // silence: never rising
    smoother_->ProcessStream(&buffer, 0.0f, true, /*nearend=*/b >= 1);
    gains.push_back(smoother_->gain());
  }
  EXPECT_FLOAT_EQ(0.1f, gains[0]);
  // Held at 0.8 from the onset (block 1) for nine blocks in all.
  for (int b = 1; b <= 9; ++b) EXPECT_NEAR(0.8f, gains[b], 1e-4) << b;
  // The near-end flag is still true here, so its onset starts the hold, not its presence.
  EXPECT_LT(gains[10], 0.8f);
  // A strict drop in two successive blocks means the gain falls more slowly than it opens; at a
  // fifth per sample it would reach the floor within block 10.
  EXPECT_LT(gains[11], gains[10]);
}

TEST_F(PitchSmootherTest, SilenceNeverCountsAsRising) {
  AudioBuffer buffer(1, 160);
  Fill(&buffer, 1, 0);
  smoother_->ProcessStream(&buffer, 0.05f, true, false);
  Fill(&buffer, 1, 0);
  smoother_->ProcessStream(&buffer, 0.5f, true, false);  // higher, but silent
  EXPECT_NEAR(0.5f, smoother_->gain(), 1e-4) << "not raised to 0.8";
  Fill(&buffer, 1, 1000);
  smoother_->ProcessStream(&buffer, 0.6f, true, false);  // higher and heard
  // An audible rise from 0.5 to 0.6 lifts the gain to 0.8, above the probability itself.
  EXPECT_NEAR(0.8f, smoother_->gain(), 1e-4);
}

TEST_F(PitchSmootherTest, HoldCountStopsBelowZero) {
  AudioBuffer buffer(1, 160);
  for (int b = 0; b < 100; ++b) {
    Fill(&buffer, 1, 0);
    smoother_->ProcessStream(&buffer, 0.0f, true, false);
  }
  // The count rests at -1 however many quiet blocks follow.
  EXPECT_EQ(-1, smoother_->hold_count());
}

TEST_F(PitchSmootherTest, StereoChannelsGetEqualGains) {
  AudioBuffer buffer(2, 160);
  Fill(&buffer, 2, 8000);
  smoother_->ProcessStream(&buffer, 0.3f, true, false);
  // Both channels must see the same gain sequence; if the second started where the first ended,
  // the early samples would differ.
  for (int i = 0; i < 160; ++i) ASSERT_EQ(buffer.data(0)[i], buffer.data(1)[i]) << i;
  // Equality alone would also hold if neither channel had been scaled.
  EXPECT_LT(buffer.data(1)[159], 8000);
}

TEST_F(PitchSmootherTest, IdleUnlessEnabledOnASpeakerphoneWithEchoControl) {
  struct Case {
    bool enabled, aec;
    RoutingMode routing;
  } cases[] = {{false, true, kSpeakerphone},
               {true, false, kSpeakerphone},
               {true, true, kLoudSpeakerphone},
               {true, true, kEarpiece}};
  // Each case breaks just one condition. If the smoother ran, probability 0 would turn 5000 into
  // 500 and the gain would leave its initial 0.
  for (const Case& c : cases) {
    apm_->set_magicId_routing(0, c.routing);
    PitchSmoother smoother(apm_.get());
    smoother.set_enabled(c.enabled);
    AudioBuffer buffer(1, 160);
    Fill(&buffer, 1, 5000);
    EXPECT_EQ(0, smoother.ProcessStream(&buffer, 0.0f, c.aec, false));
    EXPECT_EQ(5000, buffer.data(0)[80]);
    EXPECT_EQ(0.0f, smoother.gain());
  }
}

TEST_F(PitchSmootherTest, LoudSamplesSaturate) {
  AudioBuffer buffer(1, 160);
  Fill(&buffer, 1, -32768);
  for (int b = 0; b < 3; ++b) {
    Fill(&buffer, 1, -32768);
    smoother_->ProcessStream(&buffer, 1.0f, true, false);
  }
  // At a gain of about 1 the lowest int16_t value must stay at the limit and not wrap to positive.
  EXPECT_EQ(-32768, buffer.data(0)[159]);
}

}  // namespace
}  // namespace TavixRTC
