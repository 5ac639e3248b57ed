/*
 * Drives the engine's microphone and speaker tests over the hand-stepped device. InitHWTest(false)
 * prepares the microphone test and InitHWTest(true) the speaker test; start and stop calls follow,
 * and TerminateTest ends it. While a test is set up, the device's audio callback belongs to the
 * test engine, and a later Init hands it back to the engine.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/test_data.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

using DeviceTestOpsTest = test::EngineFixture<>;

TEST_F(DeviceTestOpsTest, MicrophoneTestTakesTheDevicesCallback) {
  ASSERT_EQ(0, base_->InitHWTest(false));
  // The test engine, not the engine, takes the device's blocks.
  AudioTransport* test_callback = device_.audio_callback();
  ASSERT_NE(nullptr, test_callback);
  EXPECT_NE(static_cast<AudioTransport*>(engine_), test_callback);
  EXPECT_TRUE(engine_->statistics().Initialized());
  ASSERT_EQ(0, base_->StartTestSend(100));
  EXPECT_TRUE(device_.Recording());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, device_.CaptureTick());
  ASSERT_EQ(0, base_->StopTestSend());
  EXPECT_FALSE(device_.Recording());
  device_.Script("StopRecording", -1);
  // Recording has already stopped, yet this call still reaches the device, so the scripted failure
  // shows.
  EXPECT_EQ(-1, base_->StopTestSend());
  EXPECT_EQ(VE_TEST_STOP_RECORDING_FAILED, LastError());
  device_.Script("StopRecording", 0);
  ASSERT_EQ(0, base_->TerminateTest());
  EXPECT_FALSE(engine_->statistics().Initialized());
  EXPECT_EQ(nullptr, device_.audio_callback());
  // A call afterwards gets the engine's own callback back.
  ASSERT_EQ(0, Init());
  EXPECT_EQ(static_cast<AudioTransport*>(engine_), device_.audio_callback());
}

TEST_F(DeviceTestOpsTest, SpeakerTestPlaysTheFileAndKeepsThePlayingFlag) {
  const std::string file = kolvane::test::SpeechFile("en_male_16k.wav");
  // Noted before InitHWTest, which is where the device gets chosen.
  ASSERT_EQ(0, base_->NotifyPlayoutDevice("fake-speaker-guid"));
  ASSERT_EQ(0, base_->InitHWTest(true));
  EXPECT_EQ(1, device_.Calls("SetPlayoutDevice"));  // chosen by the noted name
  // A file that cannot be opened gives 1, not -1, and the device is not started.
  EXPECT_EQ(1, base_->StartTestPlayout("/nonexistent.wav", -1));
  EXPECT_FALSE(device_.Playing());
  ASSERT_EQ(0, base_->StartTestPlayout(file.c_str(), -1));
  EXPECT_TRUE(device_.Playing());
  EXPECT_TRUE(engine_->lifecycle().playing());
  for (int i = 0; i < 50; ++i) ASSERT_EQ(0, device_.RenderTick());
  const std::vector<int16_t> out = device_.SpeakerOutput();
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](int16_t s) { return s != 0; }));
  // Playing already: the base view's start does nothing more.
  const int starts = device_.Calls("StartPlayout");
  ASSERT_EQ(0, base_->StartPlayout());
  // The count is unchanged because the speaker test had already set the playing flag that
  // StartPlayout goes by.
  EXPECT_EQ(starts, device_.Calls("StartPlayout"));
  ASSERT_EQ(0, base_->StopTestPlayout(false));
  EXPECT_FALSE(device_.Playing());
  EXPECT_FALSE(engine_->lifecycle().playing());
  EXPECT_EQ(0, base_->StopTestPlayout(false));
  ASSERT_EQ(0, base_->TerminateTest());
}

}  // namespace
}  // namespace TavixRTC
