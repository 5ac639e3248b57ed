/*
 * Drives the hardware view against a fake audio device and checks both the view's answers and the
 * exact calls the device receives. A test notes the length of the device's record, calls the view
 * and compares only what was added since. The fixture is a template over the device type, so
 * devices with unusual answers can stand behind the same view. Streams are started through the
 * base view, and switching the device of a running stream must stop it, select the new device and
 * set it up again before restarting.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "voice_engine/engine_errors.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

using kolvane::test::FakeAudioDevice;

// A device whose names fill their whole 128 bytes without a terminator.
class LongNamedDevice : public FakeAudioDevice {
 public:
  // A string function applied to these buffers as they are would run past their end, so whoever
  // calls this has to add the terminator.
  int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize], char guid[kAdmMaxGuidSize]) override {
    if (index != 0) return -1;
    std::memset(name, 'n', kAdmMaxDeviceNameSize);
    std::memset(guid, 'g', kAdmMaxGuidSize);
    return 0;
  }
};

template <typename Device = FakeAudioDevice>
class HardwareFixture : public test::EngineFixture<Device> {
 protected:
  // The base class depends on the template parameter, so its members must be named through this->;
  // a plain engine_ would not be looked up there.
  HardwareFixture() : view_(ChEHardware::GetInterface(this->engine_)) {}
  ~HardwareFixture() override { view_->Release(); }

  // The device calls made from |from| on, device-control and queries left out.
  std::vector<std::string> CallsSince(size_t from) {
    // One local copy serves both iterators, which must come from the same vector. |from| may not
    // exceed its length.
    const std::vector<std::string> record = this->device_.Record();
    return std::vector<std::string>(record.begin() + static_cast<long>(from), record.end());
  }

  ChEHardware* view_;
};

using HardwareViewTest = HardwareFixture<>;

TEST_F(HardwareViewTest, RecordingDeviceSwitchStopsSwitchesAndRestarts) {
  ASSERT_EQ(0, Init());
  // Recording must be running, or the switch below would have nothing to stop and restart.
  ASSERT_EQ(0, base_->StartSend());
  device_.SetStereoAvailable(false, true);
  size_t from = device_.Record().size();
  ASSERT_EQ(0, view_->SetRecordingDevice(0, kStereoRight));
  // The order is the point. The stream stops before anything is selected, and the microphone and
  // stereo are set up for the new device before recording is initialised and started.
  EXPECT_EQ(std::vector<std::string>({"StopRecording", "SetRecordingChannel(1)", "SetRecordingDevice(0)",
                                      "InitMicrophone", "SetStereoRecording", "InitRecording", "StartRecording"}),
            CallsSince(from));
  EXPECT_TRUE(device_.Recording());
  bool stereo = false;
  ASSERT_EQ(0, device_.StereoRecording(&stereo));
  EXPECT_TRUE(stereo);  // re-queried for the new device
  // The default-device selectors go as such; deferStart leaves it stopped.
  from = device_.Record().size();
  // A channel value of 7 is not refused but reaches the device as 2. With the last argument true
  // everything after the selection is left out, the microphone setup included.
  ASSERT_EQ(0, view_->SetRecordingDevice(-2, static_cast<StereoChannel>(7), false, true));
  EXPECT_EQ(std::vector<std::string>({"StopRecording", "SetRecordingChannel(2)", "SetRecordingDevice(-2)"}),
            CallsSince(from));
  EXPECT_FALSE(device_.Recording());
  // ... and the base view restarts it later.
  ASSERT_EQ(0, base_->StartSend());
  EXPECT_TRUE(device_.Recording());
}

TEST_F(HardwareViewTest, PlayoutDeviceSwitchAndNoDevice) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, base_->StartPlayout());
  size_t from = device_.Record().size();
  // Refused before the device is touched: nothing is recorded and the running stream plays on.
  // This differs from a refusal by the device itself, checked further down.
  EXPECT_EQ(-1, view_->SetPlayoutDevice(ChEHardware::kNoDevice));
  EXPECT_EQ(-1, view_->SetRecordingDevice(ChEHardware::kNoDevice));
  EXPECT_TRUE(CallsSince(from).empty());
  EXPECT_TRUE(device_.Playing());
  ASSERT_EQ(0, view_->SetPlayoutDevice("fake-speaker-guid"));
  EXPECT_EQ(std::vector<std::string>(
                {"StopPlayout", "SetPlayoutDevice", "InitSpeaker", "SetStereoPlayout", "InitPlayout", "StartPlayout"}),
            CallsSince(from));
  EXPECT_TRUE(device_.Playing());
  // A refused selection leaves the stream stopped.
  device_.Script("SetPlayoutDevice", -1);
  // The stop comes before the selection, so the device's refusal finds playout already down, and
  // the view does not start it again on the old device.
  EXPECT_EQ(-1, view_->SetPlayoutDevice(0));
  EXPECT_EQ(VE_SOUNDCARD_WARNING, LastError());
  EXPECT_FALSE(device_.Playing());
  EXPECT_EQ(-1, view_->SetPlayoutDevice(static_cast<const char*>(nullptr)));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
}

TEST_F(HardwareViewTest, ARefusedChannelIsOnlyAWarning) {
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, base_->StartSend());
  device_.Script("SetRecordingChannel", -1);
  EXPECT_EQ(0, view_->SetRecordingDevice(0, kStereoLeft));
  EXPECT_EQ(VE_ADM_ERROR, LastError());
  EXPECT_TRUE(device_.Recording());
  device_.Script("StopRecording", -1);
  // A failed stop ends the switch, while a refused channel does not. Both leave VE_ADM_ERROR, so
  // only the return value tells them apart.
  EXPECT_EQ(-1, view_->SetRecordingDevice(0));
  EXPECT_EQ(VE_ADM_ERROR, LastError());
}

// Beyond 32767 an index would wrap in the device's 16-bit index and choose
// or name another device.
TEST_F(HardwareViewTest, IndicesBeyondTheDevicesRangeAreRefused) {
  ASSERT_EQ(0, Init());
  char name[128], guid[128];
  const size_t from = device_.Record().size();
  // In 16 bits 65536 would become 0 and pick the first device, and 32768 is the first value past
  // the limit. Of the negative values, -2 is accepted as a selector in the switching test, but -3
  // is not.
  for (int index : {32768, 65536, -3, -11}) {
    EXPECT_EQ(-1, view_->SetRecordingDevice(index)) << index;
    EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
    EXPECT_EQ(-1, view_->SetPlayoutDevice(index)) << index;
    EXPECT_EQ(-1, view_->GetRecordingDeviceName(index, name, guid)) << index;
    EXPECT_EQ(-1, view_->GetPlayoutDeviceName(index, name, guid)) << index;
  }
  EXPECT_TRUE(CallsSince(from).empty());
  ASSERT_EQ(0, view_->GetPlayoutDeviceName(0, name, guid));
  EXPECT_STREQ("Fake speaker", name);
  EXPECT_STREQ("Fake speaker-guid", guid);
  // The null guid is not what fails here: the code is 9013 for the missing device 1, not
  // VE_INVALID_ARGUMENT as for the null name below.
  EXPECT_EQ(-1, view_->GetPlayoutDeviceName(1, name, nullptr));
  EXPECT_EQ(9013, LastError());
  EXPECT_EQ(-1, view_->GetPlayoutDeviceName(0, nullptr, guid));
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
}

using LongNamedHardwareTest = HardwareFixture<LongNamedDevice>;

// A device whose current-device answer is an identifier, not a name.
class IdAnsweringDevice : public FakeAudioDevice {
 public:
  int32_t CurrentPlayoutDevice(char* buffer) override { return Answer(buffer, "spk-2"); }
  int32_t CurrentRecordingDevice(char* buffer) override { return Answer(buffer, "mic-2"); }

 private:
  static int32_t Answer(char* buffer, const char* text) {
    // strncpy fills the rest of the buffer with zeros, so the buffer must hold
    // kAdmMaxDeviceNameSize bytes however short the text is.
    std::strncpy(buffer, text, kAdmMaxDeviceNameSize);
    return 0;
  }
};

// The current device is whatever the device module answers, handed back
// unchanged: the platform device answers the selected device's name (the
// fake one does the same), another module may answer an identifier.
void ExpectCurrentDevices(ChEHardware* view, const char* playout, const char* recording) {
  char current[128];
  // With 'x' in every byte, the comparisons below succeed only if the answer brings its own
  // terminator.
  std::memset(current, 'x', sizeof(current));
  ASSERT_EQ(0, view->GetCurrentPlayoutDevice(current));
  EXPECT_STREQ(playout, current);
  ASSERT_EQ(0, view->GetCurrentRecordingDevice(current));
  EXPECT_STREQ(recording, current);
  // Kept as the last call, because the caller may check the error code it leaves.
  EXPECT_EQ(-1, view->GetCurrentPlayoutDevice(nullptr));
}

TEST_F(HardwareViewTest, CurrentDeviceIsTheDevicesAnswer) {
  // There is no Init() before this: asking for the current device works without it.
  ExpectCurrentDevices(view_, "Fake speaker", "Fake microphone");
  EXPECT_EQ(VE_INVALID_ARGUMENT, LastError());
}

using IdAnsweringHardwareTest = HardwareFixture<IdAnsweringDevice>;

TEST_F(IdAnsweringHardwareTest, CurrentDeviceIsTheDevicesAnswer) {
  ExpectCurrentDevices(view_, "spk-2", "mic-2");
}

TEST_F(LongNamedHardwareTest, NamesAreTerminatedWithin128Bytes) {
  // One byte longer than the view may fill. The 127 characters expected below and their terminator
  // use up the 128 bytes, and the last byte shows any write beyond them.
  char name[129], guid[129];
  std::memset(name, 'x', sizeof(name));
  std::memset(guid, 'x', sizeof(guid));
  ASSERT_EQ(0, view_->GetRecordingDeviceName(0, name, guid));
  EXPECT_EQ(std::string(127, 'n'), std::string(name));
  EXPECT_EQ(std::string(127, 'g'), std::string(guid));
  EXPECT_EQ('x', name[128]);  // nothing written past the 128 bytes
}

TEST_F(HardwareViewTest, DeviceLayerOnlyBeforeInit) {
  const AudioDeviceModule* module = engine_->audio_device();
  // Layer 3 asks for device layer 4, which the factory cannot build.
  EXPECT_EQ(0, view_->SetAudioDeviceLayer(kAudioLinuxAlsa));
  // The address is compared: the layer that could not be built left the present module in place,
  // although the call returned 0.
  EXPECT_EQ(module, engine_->audio_device());
  AudioLayers layer = kAudioWindowsWave;
  // The fake device reports the dummy layer, which the view has no number for.
  engine_->SetLastError(0);
  // The call succeeds without writing |layer|, so a caller learns only from LastError() that the
  // value is still its own.
  EXPECT_EQ(0, view_->GetAudioDeviceLayer(layer));
  EXPECT_EQ(VE_UNKNOWN_AUDIO_LAYER, LastError());
  EXPECT_EQ(kAudioWindowsWave, layer);
  ASSERT_EQ(0, Init());
  EXPECT_EQ(-1, view_->SetAudioDeviceLayer(kAudioPlatformDefault));
  EXPECT_EQ(VE_CANNOT_CHANGE_LAYER, LastError());
}

TEST_F(HardwareViewTest, InitialisedOnlyAndUnsupportedOperations) {
  // The output reference needs an object to bind to. The temporary pointer keeps its bool alive
  // until the call is over.
  EXPECT_EQ(-1, view_->GetLoudspeakerStatus(*std::make_unique<bool>()));
  // Reported even before Init(), so for this call lack of support is found ahead of the missing
  // initialisation.
  EXPECT_EQ(VE_FUNC_NOT_SUPPORTED, LastError());
  EXPECT_FALSE(view_->BuiltInAECIsEnabled());
  EXPECT_EQ(VE_NOT_INITED, LastError());
  EXPECT_EQ(-1, view_->NotifyLoudspeakerStatus(true));
  bool available = false;
  EXPECT_EQ(-1, view_->GetRecordingDeviceStatus(available));
  ASSERT_EQ(0, Init());
  EXPECT_EQ(0, view_->NotifyLoudspeakerStatus(true));
  EXPECT_EQ(-1, view_->ResetAudioDevice());
  EXPECT_EQ(VE_FUNC_NOT_SUPPORTED, LastError());
  EXPECT_EQ(0, view_->GetRecordingDeviceStatus(available));
  EXPECT_TRUE(available);
  device_.Script("PlayoutIsAvailable", -1);
  EXPECT_EQ(-1, view_->GetPlayoutDeviceStatus(available));
  EXPECT_EQ(10001, LastError());
  int devices = 0;
  ASSERT_EQ(0, view_->GetNumOfRecordingDevices(devices));
  EXPECT_EQ(1, devices);
  ASSERT_EQ(0, view_->SetPlayoutSampleRate(48000));
  unsigned int rate = 0;
  ASSERT_EQ(0, view_->PlayoutSampleRate(&rate));
  EXPECT_EQ(48000u, rate);
  // Raw volumes are on the device's own scale.
  device_.max_speaker_volume = 1000;
  // 700 lies above 255 and comes back as 700, so this view neither limits nor scales the volume to
  // the 0 to 255 range that the volume control view uses.
  ASSERT_EQ(0, view_->SetSpeakerVolume(700));
  unsigned int volume = 0;
  ASSERT_EQ(0, view_->GetSpeakerVolume(&volume));
  EXPECT_EQ(700u, volume);
}

}  // namespace
}  // namespace TavixRTC
