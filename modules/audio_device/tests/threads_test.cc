// Start, stop, switch and device-event loops with other threads calling in at
// the same time; under the thread sanitizer they report unguarded sharing.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "modules/audio_device/audio_device_impl.h"
#include "modules/audio_device/mac/audio_mixer_manager_mac.h"
#include "modules/audio_device/tests/fake_transport.h"
#include "platform/coreaudio/virtual_devices.h"
#include "system_wrappers/interface/config.h"

namespace {

using TavixRTC::AudioDeviceModule;
using kolvane::test::RecordingTransport;

// One thread starts and stops both directions while another queries the module and keeps
// exchanging its callback.
TEST(AudioDeviceThreads, ExternalDeviceStartStopWhileTheApiThreadsQuery) {
  TavixRTC::Config config;
  AudioDeviceModule* adm = TavixRTC::CreateAudioDeviceModule(config, 5, AudioDeviceModule::kDummyAudio);
  ASSERT_NE(adm, nullptr);
  adm->AddRef();
  RecordingTransport transport;
  adm->RegisterAudioCallback(&transport);
  ASSERT_EQ(adm->SetExternalDevice(true), 0);
  ASSERT_EQ(adm->Init(), 0);
  std::atomic<bool> done{false};
  std::thread api([&] {
    RecordingTransport other;
    int i = 0;
    while (!done) {
      adm->Process();
      adm->Playing();
      adm->Recording();
      adm->GetRecordCount();
      adm->GetPlayoutCount();
      uint16_t delay;
      adm->PlayoutDelay(&delay);
      // The callback changes on every pass, also while audio is running, so both transports must
      // be ready for calls at any moment.
      adm->RegisterAudioCallback((i++ & 1) ? &other : &transport);
    }
    // |other| lives on this thread's stack, so the module must be given the longer-lived transport
    // before the lambda returns.
    adm->RegisterAudioCallback(&transport);
  });
  for (int round = 0; round < 15; round++) {
    ASSERT_EQ(adm->InitPlayout(), 0);
    ASSERT_EQ(adm->InitRecording(), 0);
    ASSERT_EQ(adm->StartPlayout(), 0);
    ASSERT_EQ(adm->StartRecording(), 0);
    ASSERT_EQ(adm->StopRecording(), 0);
    ASSERT_EQ(adm->StopPlayout(), 0);
    // True in rounds 4, 9 and 14.
    if (round % 5 == 4) {
      // Switching devices mid-run: the external device is stopped first.
      ASSERT_EQ(adm->InitPlayout(), 0);
      ASSERT_EQ(adm->StartPlayout(), 0);
      ASSERT_EQ(adm->SetExternalDevice(false), 0);
      ASSERT_EQ(adm->SetExternalDevice(true), 0);
      EXPECT_FALSE(adm->Playing());
    }
  }
  done = true;
  // The thread calls through |adm|, so it must have ended before the module is released.
  api.join();
  EXPECT_EQ(adm->Release(), 0);
}

TEST(AudioDeviceThreads, DeviceEventsWhileTheMixerReadsAndListenersRun) {
  using namespace platform::coreaudio;
  ResetVirtualDevices();
  std::atomic<int> notified{0};
  // The listener is a plain function, so the counter reaches it through the client pointer;
  // |client| must therefore live until the listener is removed.
  struct Client {
    std::atomic<int>* count;
    static OSStatus Listener(AudioObjectID, UInt32, const AudioObjectPropertyAddress*, void* c) {
      (*static_cast<Client*>(c)->count)++;
      return 0;
    }
  } client{&notified};
  AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, &Client::Listener, &client), 0);
  VirtualDeviceDescription d;
  d.inputChannels = 2;
  // Atomic because the reader loads the id while the main thread replaces it.
  std::atomic<AudioDeviceID> current{AddVirtualDevice(d)};
  std::atomic<bool> done{false};
  TavixRTC::AudioMixerManagerMac mixer(0);
  std::thread reader([&] {
    while (!done) {
      // The id may be removed at any point after it is loaded, so these calls can fail; their
      // results are left unchecked, as only the concurrent access matters here.
      mixer.OpenSpeaker(current);
      mixer.OpenMicrophone(current);
      uint32_t v;
      bool b;
      mixer.SpeakerVolume(v);
      mixer.SetMicrophoneVolume(100);
      mixer.SpeakerMute(b);
      mixer.CloseSpeaker();
    }
  });
  for (int i = 0; i < 200; i++) {
    // The next device is added before the current one goes, so the list is never empty during the
    // loop.
    AudioDeviceID next = AddVirtualDevice(d);
    SetVirtualDeviceFormat(current, true, 44100, 1);
    // Every third device, 67 of the 200, is made to fail before its removal.
    if (i % 3 == 0) FailVirtualDevice(current);
    // exchange publishes the new id first and returns the old one, so the reader stops picking up
    // a device before it is removed.
    RemoveVirtualDevice(current.exchange(next));
  }
  done = true;
  reader.join();
  // Flushed first so that the count below includes the notifications still waiting.
  FlushNotificationsForTesting();
  EXPECT_GE(notified, 200);
  ASSERT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &devices, &Client::Listener, &client), 0);
  ResetVirtualDevices();
}

}  // namespace
