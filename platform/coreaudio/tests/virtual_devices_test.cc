/*
 * Exercises the virtual devices through the same AudioObject property calls a client makes, plus
 * the functions that add, fail, reformat and remove devices. Devices, defaults and listeners are
 * state of the whole process, so the fixture wipes them around each test, while the id counter
 * runs on. Changes are announced to listeners asynchronously, so a test flushes the notifications
 * before it looks at a count. The tests go from listing and ids through formats and listeners to a
 * long seeded run of arbitrary calls that watches the bytes behind the buffer.
 */
#include "platform/coreaudio/virtual_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace platform::coreaudio;

// Resets on both sides of a test: before it, so devices left by other code don't show up in the
// list, and after it, so its own devices and listeners don't outlive it.
class VirtualDevicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetVirtualDevices(); }
  void TearDown() override { ResetVirtualDevices(); }
};

// Asks for the size first and then for the ids, as a client does. An empty list returns before the
// second call, because data() of an empty vector may be null and a null buffer is answered with
// kAudio_ParamError.
std::vector<AudioDeviceID> ListedDevices() {
  AudioObjectPropertyAddress a = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  UInt32 size = 0;
  EXPECT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &a, 0, nullptr, &size), 0);
  std::vector<AudioDeviceID> ids(size / sizeof(AudioDeviceID));
  if (size == 0) return ids;
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids.data()), 0);
  return ids;
}

// Removal leaves a tombstone: the id drops out of the list, a second removal returns false, and a
// device added later gets a fresh id at the end of the list.
TEST_F(VirtualDevicesTest, DevicesAreListedAndIdsAreNeverReused) {
  VirtualDeviceDescription d;
  AudioDeviceID a = AddVirtualDevice(d);
  AudioDeviceID b = AddVirtualDevice(d);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(ListedDevices(), (std::vector<AudioDeviceID>{a, b}));
  EXPECT_TRUE(RemoveVirtualDevice(a));
  EXPECT_FALSE(RemoveVirtualDevice(a));
  AudioDeviceID c = AddVirtualDevice(d);
  EXPECT_NE(c, a);
  EXPECT_EQ(ListedDevices(), (std::vector<AudioDeviceID>{b, c}));
  AudioObjectPropertyAddress name = {kAudioDevicePropertyDeviceName, kAudioObjectPropertyScopeGlobal, 0};
  char buf[128];
  UInt32 size = sizeof(buf);
  // A removed id answers "bad device" and not "bad object", which tells a client that the device
  // existed once.
  EXPECT_EQ(AudioObjectGetPropertyData(a, &name, 0, nullptr, &size, buf), kAudioHardwareBadDeviceError);
  EXPECT_EQ(AudioObjectGetPropertyData(b, &name, 0, nullptr, &size, buf), 0);
  EXPECT_STREQ(buf, "Virtual Device");
  // Refused descriptions.
  VirtualDeviceDescription none;
  none.outputChannels = 0;
  EXPECT_EQ(AddVirtualDevice(none), 0u);
  VirtualDeviceDescription wide;
  // One more than the 64 channels a direction may have.
  wide.inputChannels = 65;
  EXPECT_EQ(AddVirtualDevice(wide), 0u);
}

// Found by the sequence fuzz target: reading an empty device list copied from
// a null source.
TEST_F(VirtualDevicesTest, EmptyDeviceListReadsAsNothing) {
  AudioObjectPropertyAddress a = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  AudioDeviceID ids[4];
  // The size goes in as the room for four ids, 16 bytes, and must come back as the 0 bytes really
  // written.
  UInt32 size = sizeof(ids);
  EXPECT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &a, 0, nullptr, &size, ids), 0);
  EXPECT_EQ(size, 0u);
}

// Uses an input-only device, so that one direction has a format and the other has none. The output
// scope then has no stream format, yet still gives a stream configuration, one with zero buffers.
TEST_F(VirtualDevicesTest, FormatAndConfigurationFollowTheDescription) {
  VirtualDeviceDescription d;
  d.inputChannels = 36;
  d.outputChannels = 0;
  d.sampleRate = 96000;
  AudioDeviceID id = AddVirtualDevice(d);
  AudioObjectPropertyAddress f = {kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput, 0};
  AudioStreamBasicDescription format;
  UInt32 size = sizeof(format);
  ASSERT_EQ(AudioObjectGetPropertyData(id, &f, 0, nullptr, &size, &format), 0);
  EXPECT_EQ(format.mChannelsPerFrame, 36u);
  EXPECT_EQ(format.mSampleRate, 96000.0);
  EXPECT_EQ(format.mFormatID, kAudioFormatLinearPCM);
  // Interleaved 32-bit floats: 4 bytes times 36 channels is 144 bytes a frame.
  EXPECT_EQ(format.mBytesPerFrame, 4u * 36);
  f.mScope = kAudioDevicePropertyScopeOutput;
  EXPECT_EQ(AudioObjectGetPropertyData(id, &f, 0, nullptr, &size, &format),
            kAudioHardwareUnknownPropertyError);
  AudioObjectPropertyAddress c = {kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyScopeOutput, 0};
  UInt32 configSize = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(id, &c, 0, nullptr, &configSize), 0);
  // The reported size is at least a whole AudioBufferList even with no buffers, so the storage can
  // be read through that type below.
  std::vector<char> storage(configSize);
  ASSERT_EQ(AudioObjectGetPropertyData(id, &c, 0, nullptr, &configSize, storage.data()), 0);
  EXPECT_EQ(reinterpret_cast<AudioBufferList*>(storage.data())->mNumberBuffers, 0u);
  // A short buffer and a null one are refused, not overrun.
  size = 4;
  f.mScope = kAudioDevicePropertyScopeInput;
  EXPECT_EQ(AudioObjectGetPropertyData(id, &f, 0, nullptr, &size, &format), kAudioHardwareBadPropertySizeError);
  EXPECT_EQ(AudioObjectGetPropertyData(id, &f, 0, nullptr, &size, nullptr), kAudio_ParamError);
  EXPECT_EQ(AudioObjectGetPropertyData(id, nullptr, 0, nullptr, &size, &format), kAudio_ParamError);
  EXPECT_EQ(AudioObjectGetPropertyData(9999, &f, 0, nullptr, &size, &format), kAudioHardwareBadObjectError);
}

// Atomic because notifications are delivered from a thread other than the test's.
std::atomic<int> g_calls{0};
std::atomic<UInt32> g_lastSelector{0};
OSStatus CountingListener(AudioObjectID, UInt32 n, const AudioObjectPropertyAddress* a, void*) {
  // Keeps just the first address of a notification, or 0 for an empty one.
  g_lastSelector = n > 0 ? a[0].mSelector : 0;
  g_calls++;
  return 0;
}

// Follows one counter through a device's life. The same procedure listens to the device list and,
// later, to the input format, so each step must raise the count by exactly the notices that match
// one of the two.
TEST_F(VirtualDevicesTest, ListenersFireForAddRemoveFailAndFormatChanges) {
  g_calls = 0;
  AudioObjectPropertyAddress devices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(kAudioObjectSystemObject, &devices, CountingListener, nullptr), 0);
  VirtualDeviceDescription d;
  d.inputChannels = 2;
  AudioDeviceID id = AddVirtualDevice(d);
  // Without this wait the count could still be 0 here, since AddVirtualDevice returns before its
  // notice is delivered.
  FlushNotificationsForTesting();
  EXPECT_EQ(g_calls, 1);
  AudioObjectPropertyAddress format = {kAudioDevicePropertyStreamFormat, kAudioDevicePropertyScopeInput, 0};
  ASSERT_EQ(AudioObjectAddPropertyListener(id, &format, CountingListener, nullptr), 0);
  EXPECT_TRUE(SetVirtualDeviceFormat(id, true, 44100, 1));
  FlushNotificationsForTesting();
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(g_lastSelector, kAudioDevicePropertyStreamFormat);
  EXPECT_TRUE(SetVirtualDeviceFormat(id, false, 44100, 1));  // other scope: not this listener
  FlushNotificationsForTesting();
  EXPECT_EQ(g_calls, 2);
  // Failing sends two notices, one for the device's alive property and one for the device list;
  // just the second has a listener, so the count goes from 2 to 3.
  EXPECT_TRUE(FailVirtualDevice(id));
  FlushNotificationsForTesting();
  EXPECT_EQ(g_calls, 3);
  // The alive property is the one a failed device still answers, with 0. Once the device is
  // removed, even this read is refused, as the last check shows.
  AudioObjectPropertyAddress alive = {kAudioDevicePropertyDeviceIsAlive, kAudioDevicePropertyScopeInput, 0};
  UInt32 isAlive = 1, size = sizeof(isAlive);
  EXPECT_EQ(AudioObjectGetPropertyData(id, &alive, 0, nullptr, &size, &isAlive), 0);
  EXPECT_EQ(isAlive, 0u);
  EXPECT_EQ(AudioObjectRemovePropertyListener(id, &format, CountingListener, nullptr), 0);
  // The listener is gone after the first removal, so the second finds nothing to remove and
  // reports it.
  EXPECT_EQ(AudioObjectRemovePropertyListener(id, &format, CountingListener, nullptr),
            kAudioHardwareIllegalOperationError);
  EXPECT_TRUE(RemoveVirtualDevice(id));
  FlushNotificationsForTesting();
  EXPECT_EQ(g_calls, 4);
  EXPECT_EQ(AudioObjectGetPropertyData(id, &alive, 0, nullptr, &size, &isAlive), kAudioHardwareBadDeviceError);
}

// Seeded calls with random selectors, scopes, elements, sizes and nulls on
// every kind of object: answers are results, never crashes or overruns.
TEST_F(VirtualDevicesTest, RandomPropertyCallsAreAnsweredSafely) {
  VirtualDeviceDescription d;
  d.inputChannels = 2;
  d.volume = ControlPlacement::kPerChannel;
  d.dataSource = AudioFourCC("ispk");
  AudioDeviceID id = AddVirtualDevice(d);
  // Sixteen entries, matching the rng() % 16 below; a selector added here needs that number raised
  // too. The last one is no property the devices know.
  const UInt32 selectors[] = {kAudioHardwarePropertyDevices, kAudioHardwarePropertyDefaultInputDevice,
                              kAudioHardwarePropertyRunLoop, kAudioDevicePropertyDeviceName,
                              kAudioDevicePropertyStreamConfiguration, kAudioDevicePropertyStreamFormat,
                              kAudioDevicePropertyBufferSizeRange, kAudioDevicePropertyBufferSize,
                              kAudioDevicePropertyLatency, kAudioDevicePropertyStreams,
                              kAudioDevicePropertyDataSource, kAudioDevicePropertyHogMode,
                              kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyMute,
                              kAudioDeviceProcessorOverload, 0x12345678};
  const UInt32 scopes[] = {kAudioObjectPropertyScopeGlobal, kAudioDevicePropertyScopeInput,
                           kAudioDevicePropertyScopeOutput, 7};
  // The device's two streams have the ids id + 1 and id + 2; 0 and 77777 stand for objects that
  // don't exist.
  const AudioObjectID objects[] = {kAudioObjectSystemObject, id, id + 1, id + 2, 0, 77777};
  // A fixed seed gives the same calls on every run, so the call number printed on a failure can be
  // reached again.
  std::mt19937 rng(1234);
  // 512 usable bytes and 16 guard bytes. The sizes passed stay below 300, so a call that respects
  // its size can't reach the guard.
  std::vector<unsigned char> buffer(512 + 16);
  for (int i = 0; i < 20000; i++) {
    // Elements 0 to 3 cover both sides of the valid range: with a control per channel on two input
    // channels, 1 and 2 exist, 0 (the master) and 3 don't.
    AudioObjectPropertyAddress a = {selectors[rng() % 16], scopes[rng() % 4], static_cast<UInt32>(rng() % 4)};
    AudioObjectID object = objects[rng() % 6];
    UInt32 size = static_cast<UInt32>(rng() % 300);
    memset(buffer.data() + 512, 0xAB, 16);
    void* data = (rng() % 10 == 0) ? nullptr : buffer.data();
    switch (rng() % 5) {
      case 0:
        AudioObjectGetPropertyData(object, &a, 0, nullptr, &size, data);
        // A read may lower the size or leave it, but must not report more than the buffer holds.
        ASSERT_LE(size, 512u);
        break;
      case 1:
        AudioObjectGetPropertyDataSize(object, &a, 0, nullptr, (rng() & 1) ? &size : nullptr);
        break;
      case 2:
        AudioObjectSetPropertyData(object, &a, 0, nullptr, size, data);
        break;
      case 3: {
        Boolean settable;
        AudioObjectIsPropertySettable(object, (rng() & 7) ? &a : nullptr, &settable);
        break;
      }
      default:
        AudioObjectHasProperty(object, &a);
        break;
    }
    for (int k = 0; k < 16; k++) ASSERT_EQ(buffer[512 + k], 0xAB) << "overrun at call " << i;
  }
}

}  // namespace
