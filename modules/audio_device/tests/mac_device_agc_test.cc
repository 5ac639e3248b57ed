// The engine turns the gain control on and off (at each call's start) while
// the device's capture thread reads the setting for every block.
#include <gtest/gtest.h>

#include "modules/audio_device/include/audio_device.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/virtual_pair.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"

namespace {

using namespace platform::coreaudio;
using kolvane::test::RecordingTransport;
using TavixRTC::AudioDeviceModule;

// Blocks keep coming while the setting flips under the capture thread (the
// thread sanitizer reported the plain flag's writes against its reads).
TEST(MacDeviceAgcTest, GainControlSetWhileTheCaptureThreadRuns) {
  ResetVirtualDevices();
  UseSteppedVirtualClock(false);
  ASSERT_NE(kolvane::test::AddDefaultVirtualPair().mic, 0u);
  TavixRTC::Config config;
  AudioDeviceModule* adm = TavixRTC::CreateAudioDeviceModule(config, 2, AudioDeviceModule::kPlatformDefaultAudio);
  ASSERT_NE(adm, nullptr);
  adm->AddRef();
  RecordingTransport transport;
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(adm->Init(), 0);
  ASSERT_EQ(adm->SetRecordingDevice(uint16_t{0}), 0);
  ASSERT_EQ(adm->InitRecording(), 0);
  ASSERT_EQ(adm->StartRecording(), 0);
  bool on = false;
  for (size_t seen = 0; seen < 60;) {
    on = !on;
    EXPECT_EQ(adm->SetAGC(on), 0);
    EXPECT_EQ(adm->AGC(), on);
    const size_t before = seen;
    ASSERT_TRUE(transport.WaitFor([&](RecordingTransport& t) { return t.RecordedCountLocked() > before; }));
    seen = transport.RecordedCount();
  }
  EXPECT_EQ(adm->StopRecording(), 0);
  adm->Release();
  ResetVirtualDevices();
}

}  // namespace
