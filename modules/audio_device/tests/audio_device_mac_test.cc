/*
 * Runs AudioDeviceMac against virtual CoreAudio devices, so devices can be added, removed and made
 * default without hardware. The fixture builds the same three devices for each test, and tests
 * then select by index, where entry 0 is the default device. Hardware events follow one path:
 * change the virtual devices, flush the notifications, then poll the module for its flags, errors
 * or change records. The virtual devices, the device model and the clock live outside the fixture
 * and are shared between tests, which is why TearDown puts them back.
 */
#include "modules/audio_device/mac/audio_device_mac.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "platform/coreaudio/virtual_devices.h"
#include "platform/foundation/foundation.h"
#include "system_wrappers/interface/tick_time.h"

namespace {

using namespace platform::coreaudio;
using TavixRTC::AudioDeviceMac;
using TavixRTC::DeviceChangeRecord;
using TavixRTC::kDeviceChangeKindQuery;
using TavixRTC::kDeviceChangePendingKind;
using TavixRTC::kDeviceChangePlayoutPending;
using TavixRTC::kDeviceChangePlayoutRecord;
using TavixRTC::kDeviceChangeRecordingPending;
using TavixRTC::kDeviceChangeRecordingRecord;
using TavixRTC::kDeviceKindPlayout;
using TavixRTC::kDeviceKindRecording;
using TavixRTC::kDeviceStateRemoved;

// Sets only what the tests vary. A channel count of 0 keeps a device out of that direction's list,
// as with the speakers, which never appear among the recording devices.
VirtualDeviceDescription Device(const char* name, UInt32 in, UInt32 out, UInt32 transport) {
  VirtualDeviceDescription d;
  d.name = name;
  d.inputChannels = in;
  d.outputChannels = out;
  d.transport = transport;
  return d;
}

// The setup gives these lists, which the indexes in the tests rely on. Playout: 0 is the headset
// as default, 1 the speakers. Recording: 0 is the microphone as default, 1 the headset. The
// headset is the only device in both.
class MacDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetVirtualDevices();
    speakers = AddVirtualDevice(Device("Speakers", 0, 2, kAudioDeviceTransportTypeBuiltIn));
    headset = AddVirtualDevice(Device("Headset", 1, 2, kAudioDeviceTransportTypeUSB));
    // A transport code that the module has no name for, used to reach the UNKNOWN answer.
    mic = AddVirtualDevice(Device("Microphone", 2, 0, AudioFourCC("xxxx")));
    // The flag picks the direction: false is playout, true is recording.
    SetDefaultVirtualDevice(false, headset);
    SetDefaultVirtualDevice(true, mic);
  }
  void TearDown() override {
    // Destroys the module first, while the virtual devices it may still be using exist.
    device.reset();
    ResetVirtualDevices();
    platform::SetDeviceModelForTesting("");
    // The fake clock is static, so leaving it on would stop time for the tests that follow.
    TavixRTC::TickTime::UseRealClock();
  }
  AudioDeviceID speakers = 0, headset = 0, mic = 0;
  std::unique_ptr<AudioDeviceMac> device{new AudioDeviceMac(4)};
};

// Two devices can play, and two entries are listed: the default takes entry 0 with its real name
// in brackets and is not repeated further down.
TEST_F(MacDeviceTest, DefaultDeviceIsListedOnceFirstWithItsIdAsGuid) {
  ASSERT_EQ(device->Init(), 0);
  EXPECT_EQ(device->PlayoutDevices(), 2);
  EXPECT_EQ(device->RecordingDevices(), 2);
  char name[128], guid[128];
  ASSERT_EQ(device->PlayoutDeviceName(0, name, guid), 0);
  EXPECT_STREQ(name, "default (Headset)");
  // The guid is the CoreAudio device id in decimal, the same text that SetPlayoutDevice accepts.
  EXPECT_EQ(std::string(guid), std::to_string(headset));
  ASSERT_EQ(device->PlayoutDeviceName(1, name, guid), 0);
  EXPECT_STREQ(name, "Speakers");
  // Index 2 is the first one past the list.
  EXPECT_EQ(device->PlayoutDeviceName(2, name, guid), -1);
  // A caller that does not want the guid may pass null.
  ASSERT_EQ(device->RecordingDeviceName(1, name, nullptr), 0);
  EXPECT_STREQ(name, "Headset");
  EXPECT_EQ(device->Terminate(), 0);
}

TEST_F(MacDeviceTest, SelectionByGuidOrNameAndOutOfRange) {
  kolvane::test::TraceCollector trace;
  ASSERT_EQ(device->Init(), 0);
  EXPECT_EQ(device->SetPlayoutDevice(std::to_string(speakers).c_str()), 0);
  char name[128];
  ASSERT_EQ(device->CurrentPlayoutDevice(name), 0);
  EXPECT_STREQ(name, "Speakers");
  // A name must be given as listed, including the "default (...)" wrapping, and the selection then
  // stays on the default entry rather than the bare headset.
  EXPECT_EQ(device->SetPlayoutDevice("default (Headset)"), 0);
  ASSERT_EQ(device->CurrentPlayoutDevice(name), 0);
  EXPECT_STREQ(name, "default (Headset)");
  // A text that matches neither a guid nor a name ends in the same out of range error as a bad
  // index.
  EXPECT_EQ(device->SetPlayoutDevice("nothing like it"), -1);
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceError, "  device index is out of range [0,1]"));
  EXPECT_EQ(device->SetPlayoutDevice(uint16_t{2}), -1);
  ASSERT_EQ(device->CurrentPlayoutDevice(name), 0);
  EXPECT_STREQ(name, "default (Headset)");  // the previous selection stays
}

// The type follows the selected entry of each direction, so the USB headset is found at playout 0
// and recording 1.
TEST_F(MacDeviceTest, TransportTypesAreNamed) {
  ASSERT_EQ(device->Init(), 0);
  struct Case {
    bool input;
    uint16_t index;
    const char* text;
  } cases[] = {{false, 0, "USB"}, {false, 1, "Built-in"}, {true, 0, "UNKNOWN"}, {true, 1, "USB"}};
  for (const Case& c : cases) {
    if (c.input) {
      ASSERT_EQ(device->SetRecordingDevice(c.index), 0);
    } else {
      ASSERT_EQ(device->SetPlayoutDevice(c.index), 0);
    }
    // Filled beforehand so that a call which returns 0 without writing a type fails the
    // comparison.
    char type[64] = "unchanged";
    ASSERT_EQ(c.input ? device->CurrentRecordingDeviceType(type) : device->CurrentPlayoutDeviceType(type), 0);
    EXPECT_STREQ(type, c.text) << c.index;
  }
}

TEST_F(MacDeviceTest, ZeroVolumeMutesAndProbesNeedADevice) {
  ASSERT_EQ(device->Init(), 0);
  bool available = false;
  ASSERT_EQ(device->SpeakerIsAvailable(available), 0);
  EXPECT_TRUE(available);
  ASSERT_EQ(device->InitSpeaker(), 0);
  // Volume 0 also sets the device's mute, and a later non-zero volume has to lift it again, or the
  // speaker would stay silent at 128.
  ASSERT_EQ(device->SetSpeakerVolume(0), 0);
  EXPECT_TRUE(VirtualDeviceMute(headset, false, 0));
  ASSERT_EQ(device->SetSpeakerVolume(128), 0);
  EXPECT_FALSE(VirtualDeviceMute(headset, false, 0));
  uint32_t v = 0;
  ASSERT_EQ(device->SpeakerVolume(v), 0);
  EXPECT_EQ(v, 128u);
  // Takes all devices away, so the module created next starts on a machine without any. Init still
  // succeeds, and the probe returns 0 with the answer false: having no device is a result, not a
  // failure.
  ResetVirtualDevices();
  AudioDeviceMac lonely(5);
  ASSERT_EQ(lonely.Init(), 0);
  ASSERT_EQ(lonely.MicrophoneIsAvailable(available), 0);
  EXPECT_FALSE(available);
  EXPECT_EQ(lonely.PlayoutDevices(), 0);
}

// The engine learns of a removed device in use through the change records:
// which direction (recording first), then each record, then nothing more.
TEST_F(MacDeviceTest, RemovedDevicesInUseAreHandedOutAsChangeRecords) {
  ASSERT_EQ(device->Init(), 0);
  // Using the headset in both directions makes one removal produce two records, one per direction.
  ASSERT_EQ(device->SetRecordingDevice(uint16_t{1}), 0);  // the headset
  ASSERT_EQ(device->InitMicrophone(), 0);
  // The index is typed because a plain 0 would fit both the index overload and, as a null pointer,
  // the string overload.
  ASSERT_EQ(device->SetPlayoutDevice(uint16_t{0}), 0);  // the default: the headset too
  ASSERT_EQ(device->InitSpeaker(), 0);
  // Starts as true, so the false expected below must have been written by the call.
  bool changed = true;
  ASSERT_EQ(device->WindowsDeviceChange(changed), 0);
  EXPECT_FALSE(changed);
  // Asks which kind of change is waiting. The length goes in as the size of the answer buffer, and
  // -1 means that nothing of the asked kind is waiting. The record itself is still there to be
  // read afterwards.
  auto pendingKind = [&](int32_t asked, int32_t* kind) {
    unsigned int length = sizeof(*kind);
    return device->SoundDeviceControl(kDeviceChangePendingKind, &asked, sizeof(asked), kind, &length);
  };
  int32_t kind = 0;
  EXPECT_EQ(pendingKind(kDeviceChangeKindQuery, &kind), -1) << "nothing changed yet";

  ASSERT_TRUE(RemoveVirtualDevice(headset));
  // Lets the removal notification finish; polling before that could find nothing changed.
  FlushNotificationsForTesting();
  ASSERT_EQ(device->WindowsDeviceChange(changed), 0);
  EXPECT_TRUE(changed);
  // Clears only the flag. The change records are kept separately and are still handed out below.
  device->ClearWindowsDeviceChange();
  ASSERT_EQ(device->WindowsDeviceChange(changed), 0);
  EXPECT_FALSE(changed);
  // Interruptions and routes stay unanswered.
  EXPECT_EQ(pendingKind(2, &kind), -1);
  // The order of the rows matters: the recording change has to be announced and read before the
  // playout one shows up.
  const struct {
    int32_t pending;
    unsigned int message;
    int32_t kind;
  } directions[] = {{kDeviceChangeRecordingPending, kDeviceChangeRecordingRecord, kDeviceKindRecording},
                    {kDeviceChangePlayoutPending, kDeviceChangePlayoutRecord, kDeviceKindPlayout}};
  for (const auto& direction : directions) {
    ASSERT_EQ(pendingKind(kDeviceChangeKindQuery, &kind), 0);
    EXPECT_EQ(kind, direction.pending);
    DeviceChangeRecord record = {};
    unsigned int length = sizeof(record);
    ASSERT_EQ(device->SoundDeviceControl(direction.message, nullptr, 0, &record, &length), 0);
    EXPECT_EQ(length, sizeof(record));
    EXPECT_EQ(record.kind, direction.kind);
    EXPECT_EQ(record.state, kDeviceStateRemoved);
    // The record names the device by its id in decimal, like the guid, not by its readable name.
    EXPECT_STREQ(record.name, std::to_string(headset).c_str());
    // The call writes the length back, so it is set again before the buffer is offered a second
    // time.
    length = sizeof(record);
    EXPECT_EQ(device->SoundDeviceControl(direction.message, nullptr, 0, &record, &length), -1) << "one each";
  }
  EXPECT_EQ(pendingKind(kDeviceChangeKindQuery, &kind), -1);
  // A record does not fit a short buffer.
  unsigned int shortLength = 8;
  char small[8];
  EXPECT_EQ(device->SoundDeviceControl(kDeviceChangeRecordingRecord, nullptr, 0, small, &shortLength), -1);
  EXPECT_EQ(device->Terminate(), 0);
}

// Losing the capture device in use does two things: it raises an error flag that stays until
// cleared, and it moves the selection from the headset at entry 1 to the default microphone.
TEST_F(MacDeviceTest, RemovedCaptureDeviceRaisesTheErrorAndSelectsTheDefault) {
  kolvane::test::TraceCollector trace;
  ASSERT_EQ(device->Init(), 0);
  ASSERT_EQ(device->SetRecordingDevice(uint16_t{1}), 0);  // the headset
  ASSERT_EQ(device->InitMicrophone(), 0);
  EXPECT_FALSE(device->RecordingError());
  ASSERT_TRUE(RemoveVirtualDevice(headset));
  FlushNotificationsForTesting();
  EXPECT_TRUE(device->RecordingError());
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning, "Capture device is not alive (probably removed)"));
  // A second notification before the poll cleared it.
  AddVirtualDevice(Device("Other", 1, 0, kAudioDeviceTransportTypeUSB));
  // The error has not been cleared yet, so this notification finds it still pending and logs that.
  FlushNotificationsForTesting();
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning, "  pending recording error exists"));
  device->ClearRecordingError();
  char name[128];
  ASSERT_EQ(device->CurrentRecordingDevice(name), 0);
  EXPECT_STREQ(name, "default (Microphone)");
  EXPECT_EQ(device->Terminate(), 0);
}

// With no device left there is no default to fall back on, so besides the error the current device
// can no longer be named. Terminate must still succeed in that state.
TEST_F(MacDeviceTest, RemovingEveryDeviceRaisesThePlayoutError) {
  ASSERT_EQ(device->Init(), 0);
  ASSERT_EQ(device->SetPlayoutDevice(uint16_t{0}), 0);
  ASSERT_EQ(device->InitSpeaker(), 0);
  RemoveVirtualDevice(mic);
  RemoveVirtualDevice(speakers);
  RemoveVirtualDevice(headset);
  FlushNotificationsForTesting();
  EXPECT_TRUE(device->PlayoutError());
  char name[128];
  EXPECT_EQ(device->CurrentPlayoutDevice(name), -1);
  EXPECT_EQ(device->Terminate(), 0);
}

TEST_F(MacDeviceTest, DataSourceChangesOnAMacBookAreGated200Ms) {
  // A machine started a moment ago: the first change counts all the same.
  TavixRTC::TickTime::UseFakeClock(100);
  platform::SetDeviceModelForTesting("MacBookPro14,1");
  ASSERT_EQ(device->Init(), 0);
  EXPECT_TRUE(device->IsMacBookPro());
  AudioObjectPropertyAddress address = {kAudioDevicePropertyDataSource, kAudioDevicePropertyScopeOutput, 0};
  SetVirtualDeviceDataSource(headset, AudioFourCC("hdpn"));
  ASSERT_EQ(device->HandleDataSourceChange(headset, address), 0);
  // Starts with a value other than the expected one, so the answer must come from the call.
  TavixRTC::RoutingMode mode = TavixRTC::kRoutingBuiltInSpeaker;
  ASSERT_TRUE(device->MacDataSourceChange(mode));
  EXPECT_EQ(mode, TavixRTC::kRoutingOther);
  // Reading a change consumes it: a second poll without a new change returns false.
  EXPECT_FALSE(device->MacDataSourceChange(mode));
  TavixRTC::TickTime::AdvanceFakeClock(200);
  SetVirtualDeviceDataSource(headset, AudioFourCC("ispk"));
  // A change dropped by the gate still returns 0; only MacDataSourceChange shows that it was not
  // recorded.
  ASSERT_EQ(device->HandleDataSourceChange(headset, address), 0);
  EXPECT_FALSE(device->MacDataSourceChange(mode));  // within 200 ms: not recorded
  TavixRTC::TickTime::AdvanceFakeClock(1);
  // The first change came at 100 ms, the dropped one at 300 and this one at 301, which is 201 ms
  // after the first. It passes because the gate counts from the last recorded change; a dropped
  // one does not restart it.
  ASSERT_EQ(device->HandleDataSourceChange(headset, address), 0);
  ASSERT_TRUE(device->MacDataSourceChange(mode));
  EXPECT_EQ(mode, TavixRTC::kRoutingBuiltInSpeaker);
  // Not a MacBook: ignored.
  platform::SetDeviceModelForTesting("iMac18,1");
  AudioDeviceMac desktop(6);
  ASSERT_EQ(desktop.Init(), 0);
  ASSERT_EQ(desktop.HandleDataSourceChange(headset, address), 0);
  EXPECT_FALSE(desktop.MacDataSourceChange(mode));
}

// Attaching works before Init and sets the buffer's format at once. The repeated rounds show that
// Terminate leaves nothing behind that blocks the next Init.
TEST_F(MacDeviceTest, InitAfterTerminateWorksAndAttachSetsTheEngineFormat) {
  TavixRTC::AudioDeviceBuffer buffer;
  device->AttachAudioBuffer(&buffer);
  EXPECT_EQ(buffer.RecordingSampleRate(), 32000);
  EXPECT_EQ(buffer.PlayoutChannels(), 2);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(device->Init(), 0);
    ASSERT_TRUE(device->Initialized());
    ASSERT_EQ(device->Terminate(), 0);
    ASSERT_FALSE(device->Initialized());
  }
  TavixRTC::AudioDeviceModule::BufferType type;
  uint16_t size = 0;
  // Only a fixed playout buffer is accepted here, and it can be set and read back while the device
  // is not initialised.
  EXPECT_EQ(device->SetPlayoutBuffer(TavixRTC::AudioDeviceModule::kAdaptiveBufferSize, 40), -1);
  EXPECT_EQ(device->SetPlayoutBuffer(TavixRTC::AudioDeviceModule::kFixedBufferSize, 40), 0);
  ASSERT_EQ(device->PlayoutBuffer(type, size), 0);
  EXPECT_EQ(size, 40);
}

}  // namespace
