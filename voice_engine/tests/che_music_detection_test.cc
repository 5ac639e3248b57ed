// The voice engine's switch and query of the near end's music detection.
#include <gtest/gtest.h>

#include "modules/audio_processing/include/audio_processing.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

class MusicDetectionViewTest : public test::EngineFixture<> {
 protected:
  // The base fixture is built first, so engine_ is ready here, and the destructor releases the
  // view before the fixture goes.
  MusicDetectionViewTest() : view_(ChEAudioProcessing::GetInterface(engine_)) {}
  ~MusicDetectionViewTest() override { view_->Release(); }

  ChEAudioProcessing* view_;
};

TEST_F(MusicDetectionViewTest, SwitchesTheNearEndDetectorAndAnswersItsState) {
  ASSERT_EQ(0, Init());
  AudioProcessing* near = engine_->audio_processing();
  // The detector is off after Init(), so the true answer further down can come only from the
  // switch.
  EXPECT_FALSE(view_->IsNearEndMusicDetectionEnabled());
  EXPECT_EQ(0.f, near->music_detection()->musicProbability());
  ASSERT_EQ(0, view_->EnableNearEndMusicDetection(true));
  EXPECT_TRUE(view_->IsNearEndMusicDetectionEnabled());
  EXPECT_TRUE(near->music_detection()->is_enabled());
  // The far-end instance has a detector of its own, which the near-end switch must leave off.
  EXPECT_FALSE(engine_->farend_audio_processing()->music_detection()->is_enabled());
  ASSERT_EQ(0, view_->EnableNearEndMusicDetection(false));
  EXPECT_FALSE(view_->IsNearEndMusicDetectionEnabled());
}

}  // namespace
}  // namespace TavixRTC
