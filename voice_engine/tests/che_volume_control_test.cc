/*
 * Checks the volume view's conversion between its own 0 to 255 scale and whatever range the device
 * reports, in both directions. The tests set the fake device's maximum directly, call the view and
 * then read the device's raw volume, so an error in one direction cannot hide behind the opposite
 * one in the other. Failures must return -1 with a code in LastError(), and the view needs Init()
 * before it accepts a volume.
 */
#include <gtest/gtest.h>

#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

class VolumeViewTest : public test::EngineFixture<> {
 protected:
  VolumeViewTest() : view_(ChEVolumeControl::GetInterface(engine_)) {}
  ~VolumeViewTest() override { view_->Release(); }

  // Reads the volume in device steps, past the view's scaling.
  uint32_t DeviceSpeaker() {
    uint32_t v = 0;
    device_.SpeakerVolume(&v);
    return v;
  }

  ChEVolumeControl* view_;
};

TEST_F(VolumeViewTest, SpeakerRoundTripsForEveryDeviceRange) {
  ASSERT_EQ(0, Init());
  // The ranges have fewer steps than the view's scale, exactly as many, and more.
  for (uint32_t max : {1u, 100u, 255u, 65535u}) {
    device_.max_speaker_volume = max;
    uint32_t previous = 0;
    for (unsigned int volume = 0; volume <= 255; ++volume) {
      ASSERT_EQ(0, view_->SetSpeakerVolume(volume));
      const uint32_t set = DeviceSpeaker();
      // The nearest device step: within half a step of the exact value.
      EXPECT_LE(std::abs(static_cast<double>(set) - volume * static_cast<double>(max) / 255.0), 0.5 + 1e-9)
          << max << " " << volume;
      // A louder request must never give a quieter device.
      EXPECT_GE(set, previous);
      previous = set;
      unsigned int read = 999;
      ASSERT_EQ(0, view_->GetSpeakerVolume(read));
      // A device with at least 255 steps gives every volume back.
      if (max >= 255) {
        EXPECT_EQ(volume, read) << max;
      } else {
        // With a maximum of 100, device step 10 stands for 25.5, which is half a step away
        // whichever way it is rounded, so the bound has to admit 0.5.
        EXPECT_LE(std::abs(static_cast<double>(read) - set * 255.0 / max), 0.5 + 1e-9) << max << " " << volume;
      }
    }
    EXPECT_EQ(max, DeviceSpeaker());
  }
  device_.max_speaker_volume = 100;
  ASSERT_EQ(0, view_->SetSpeakerVolume(128));
  // 128 * 100 / 255 is 50.2, set as 50. Back again, 50 * 255 / 100 is 127.5, and the half rounds
  // up to 128.
  EXPECT_EQ(50u, DeviceSpeaker());
  unsigned int read = 0;
  ASSERT_EQ(0, view_->GetSpeakerVolume(read));
  EXPECT_EQ(128u, read);
  ASSERT_EQ(0, view_->SetSpeakerVolume(255));
  EXPECT_EQ(100u, DeviceSpeaker());
}

// A device range near 2^32 overflows 32-bit products.
TEST_F(VolumeViewTest, ProductsDoNotWrapForWideDeviceRanges) {
  ASSERT_EQ(0, Init());
  device_.max_speaker_volume = 4000000000u;
  ASSERT_EQ(0, view_->SetSpeakerVolume(255));
  EXPECT_EQ(4000000000u, DeviceSpeaker());
  unsigned int read = 0;
  ASSERT_EQ(0, view_->GetSpeakerVolume(read));
  EXPECT_EQ(255u, read);
  device_.max_microphone_volume = 4000000000u;
  ASSERT_EQ(0, view_->SetMicVolume(128));
  uint32_t mic = 0;
  device_.MicrophoneVolume(&mic);
  // 128 * 4000000000 / 255 is 2007843137.25, so the nearest step is the one below.
  EXPECT_EQ(2007843137u, mic);
}

TEST_F(VolumeViewTest, NoDeviceRangeIsAFailureNotADivision) {
  ASSERT_EQ(0, Init());
  device_.max_speaker_volume = 0;
  // The maximum of 0 would be the divisor on the way back. The failed call must also leave this 77
  // alone.
  unsigned int read = 77;
  EXPECT_EQ(-1, view_->GetSpeakerVolume(read));
  EXPECT_EQ(9006, LastError());
  EXPECT_EQ(77u, read);
}

TEST_F(VolumeViewTest, MicrophoneAtItsMaximum) {
  ASSERT_EQ(0, Init());
  device_.max_microphone_volume = 200;
  ASSERT_EQ(0, device_.SetMicrophoneVolume(200));
  // The direct call above is already counted, so an equal count later means the view added none.
  const int sets = device_.Calls("SetMicrophoneVolume(200)");
  EXPECT_EQ(0, view_->SetMicVolume(255));  // already there: nothing set
  EXPECT_EQ(sets, device_.Calls("SetMicrophoneVolume(200)"));
  ASSERT_EQ(0, device_.SetMicrophoneVolume(230));  // above the reported maximum
  unsigned int read = 0;
  ASSERT_EQ(0, view_->GetMicVolume(read));
  // 230 of 200 would scale to 293, so the answer is limited to 255.
  EXPECT_EQ(255u, read);
  ASSERT_EQ(0, view_->SetMicVolume(100));
  uint32_t mic = 0;
  device_.MicrophoneVolume(&mic);
  EXPECT_EQ(78u, mic);  // (200 * 100 + 127) / 255
  ASSERT_EQ(0, view_->GetMicVolume(read));
  EXPECT_EQ(99u, read);  // (78 * 255 + 100) / 200: one step of 200 is 1.3 of 255
}

TEST_F(VolumeViewTest, ArgumentsAndUninitialisedEngine) {
  unsigned int read = 0;
  EXPECT_EQ(-1, view_->SetSpeakerVolume(100));
  EXPECT_EQ(VE_NOT_INITED, LastError());
  EXPECT_EQ(-1, view_->GetMicVolume(read));
  ASSERT_EQ(0, Init());
  EXPECT_EQ(-1, view_->SetSpeakerVolume(256));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  EXPECT_EQ(-1, view_->SetMicVolume(256));
  // Cleared so that the 0 below shows that the first scaling call fails without recording
  // anything, whereas 10.5 is refused as an argument.
  engine_->SetLastError(0);
  EXPECT_EQ(-1, view_->SetChannelOutputVolumeScaling(1.0f));
  EXPECT_EQ(0, LastError());
  EXPECT_EQ(-1, view_->SetChannelOutputVolumeScaling(10.5f));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
  EXPECT_EQ(-1, view_->SetOutputVolumePan(0.5f, 0.5f));
  EXPECT_EQ(8040, LastError());  // the fake device plays mono
  device_.Script("SetSpeakerVolume", -1);
  EXPECT_EQ(-1, view_->SetSpeakerVolume(100));
  EXPECT_EQ(9002, LastError());
  bool mute = false;
  ASSERT_EQ(0, view_->SetSystemInputMute(true));
  ASSERT_EQ(0, view_->GetSystemInputMute(mute));
  EXPECT_TRUE(mute);
  ASSERT_EQ(0, view_->GetSpeechInputLevel(read));
  EXPECT_EQ(0u, read);
}

}  // namespace
}  // namespace TavixRTC
