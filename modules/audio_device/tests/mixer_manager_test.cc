/*
 * Runs AudioMixerManagerMac against virtual devices, so volume, mute, channel count and hog
 * ownership can be checked without sound hardware. A test describes a device, adds it, opens its
 * id through the mixer, then compares what the mixer reports with what the device holds. The
 * virtual devices are shared by the whole process, so the fixture resets them around each test.
 * Mixer calls return 0 or -1 and hand results back through reference arguments.
 */
#include "modules/audio_device/mac/audio_mixer_manager_mac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "modules/audio_device/tests/trace_collector.h"
#include "platform/coreaudio/virtual_devices.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioMixerManagerMac;

class MixerManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetVirtualDevices(); }
  void TearDown() override { ResetVirtualDevices(); }
};

TEST_F(MixerManagerTest, PerChannelVolumeIsTheRoundedMean) {
  VirtualDeviceDescription d;
  d.volume = ControlPlacement::kPerChannel;
  AudioDeviceID id = AddVirtualDevice(d);
  SetVirtualDeviceVolume(id, false, 1, 0.5f);
  SetVirtualDeviceVolume(id, false, 2, 1.0f);
  AudioMixerManagerMac mixer(0);
  ASSERT_EQ(mixer.OpenSpeaker(id), 0);
  uint32_t volume = 0;
  ASSERT_EQ(mixer.SpeakerVolume(volume), 0);
  // The mean of 0.5 and 1.0 is 0.75, and 0.75 * 255 = 191.25, which reads back as 191.
  EXPECT_EQ(volume, 191u);
  // Setting writes every channel.
  ASSERT_EQ(mixer.SetSpeakerVolume(51), 0);
  // 51 / 255 is 0.2, and both channels get it, so the earlier 0.5 to 1.0 balance is not kept.
  EXPECT_FLOAT_EQ(VirtualDeviceVolume(id, false, 1), 0.2f);
  EXPECT_FLOAT_EQ(VirtualDeviceVolume(id, false, 2), 0.2f);
  ASSERT_EQ(mixer.SpeakerVolume(volume), 0);
  EXPECT_EQ(volume, 51u);
}

TEST_F(MixerManagerTest, VolumesAbove255AreRefusedInBothDirections) {
  VirtualDeviceDescription d;
  d.inputChannels = 1;
  AudioDeviceID id = AddVirtualDevice(d);
  AudioMixerManagerMac mixer(0);
  ASSERT_EQ(mixer.OpenSpeaker(id), 0);
  ASSERT_EQ(mixer.OpenMicrophone(id), 0);
  ASSERT_EQ(mixer.SetSpeakerVolume(128), 0);
  ASSERT_EQ(mixer.SetMicrophoneVolume(64), 0);
  EXPECT_EQ(mixer.SetSpeakerVolume(256), -1);
  EXPECT_EQ(mixer.SetMicrophoneVolume(256), -1);
  // The refused 256 must leave the earlier levels in place, neither clamped to 255 nor wrapped to
  // 0.
  EXPECT_FLOAT_EQ(VirtualDeviceVolume(id, false, 0), 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(VirtualDeviceVolume(id, true, 0), 64.0f / 255.0f);
  uint32_t v = 0;
  ASSERT_EQ(mixer.SpeakerVolume(v), 0);
  EXPECT_EQ(v, 128u);
}

TEST_F(MixerManagerTest, HoggedDeviceIsNotOpenedButCountsAsInitialized) {
  kolvane::test::TraceCollector trace;
  VirtualDeviceDescription d;
  // Any pid other than this process's own marks the device as hogged by someone else.
  d.hogOwner = getpid() + 1;
  AudioDeviceID hogged = AddVirtualDevice(d);
  d.hogOwner = getpid();
  AudioDeviceID ours = AddVirtualDevice(d);
  AudioMixerManagerMac mixer(0);
  EXPECT_FALSE(mixer.SpeakerIsInitialized());
  uint32_t v;
  EXPECT_EQ(mixer.SpeakerVolume(v), -1);
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning, "  device ID has not been set"));
  EXPECT_EQ(mixer.OpenSpeaker(hogged), -1);
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning, "has hogged the input device"));
  // Initialized means a device id has been set, not that an open succeeded: the refused open is
  // enough to turn it true, and closing does not turn it back.
  EXPECT_TRUE(mixer.SpeakerIsInitialized());
  EXPECT_EQ(mixer.OpenSpeaker(ours), 0);
  EXPECT_EQ(mixer.CloseSpeaker(), 0);
  EXPECT_TRUE(mixer.SpeakerIsInitialized());
}

TEST_F(MixerManagerTest, PerChannelMuteIsOnlyTrueWhenEveryChannelIsMuted) {
  VirtualDeviceDescription d;
  d.mute = ControlPlacement::kPerChannel;
  AudioDeviceID id = AddVirtualDevice(d);
  AudioMixerManagerMac mixer(0);
  ASSERT_EQ(mixer.OpenSpeaker(id), 0);
  bool available = false;
  ASSERT_EQ(mixer.SpeakerMuteIsAvailable(available), 0);
  EXPECT_TRUE(available);
  ASSERT_EQ(mixer.SetSpeakerMute(true), 0);
  bool muted = false;
  ASSERT_EQ(mixer.SpeakerMute(muted), 0);
  EXPECT_TRUE(muted);
  EXPECT_TRUE(VirtualDeviceMute(id, false, 1));
  EXPECT_TRUE(VirtualDeviceMute(id, false, 2));
  // Unmute one channel through the device's own controls.
  AudioObjectPropertyAddress a = {kAudioDevicePropertyMute, kAudioDevicePropertyScopeOutput, 2};
  UInt32 off = 0;
  // This write bypasses the mixer, so the next SpeakerMute is right only if it reads the device
  // again; channel 1 is still muted.
  ASSERT_EQ(AudioObjectSetPropertyData(id, &a, 0, nullptr, sizeof(off), &off), 0);
  ASSERT_EQ(mixer.SpeakerMute(muted), 0);
  EXPECT_FALSE(muted);
}

TEST_F(MixerManagerTest, StereoNeedsExactlyTwoChannelsAndControlsMayBeMissing) {
  VirtualDeviceDescription d;
  d.outputChannels = 6;
  d.volume = ControlPlacement::kNone;
  d.mute = ControlPlacement::kNone;
  AudioDeviceID six = AddVirtualDevice(d);
  AudioMixerManagerMac mixer(0);
  ASSERT_EQ(mixer.OpenSpeaker(six), 0);
  // Starts as true so that the false below has to come from the call.
  bool available = true;
  ASSERT_EQ(mixer.StereoPlayoutIsAvailable(available), 0);
  EXPECT_FALSE(available);
  EXPECT_EQ(mixer.SpeakerVolumeIsAvailable(available), -1);
  EXPECT_FALSE(available);
  uint32_t v;
  EXPECT_EQ(mixer.SpeakerVolume(v), -1);
  bool muted;
  EXPECT_EQ(mixer.SpeakerMute(muted), -1);
  EXPECT_EQ(mixer.SetMicrophoneBoost(true), -1);
  // Asking about a missing boost succeeds and answers false, while setting it fails; the volume
  // query above returns -1 instead.
  ASSERT_EQ(mixer.MicrophoneBoostIsAvailable(available), 0);
  EXPECT_FALSE(available);
}

}  // namespace
