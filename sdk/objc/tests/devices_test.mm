// Device methods' argument checks, the playout-list comparison behind plug
// notices, screen capture and the media URL check.
#import "sdk/objc/TavixRtcEngineKitDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

using objc_api::ComparePlayoutDevices;
using objc_api::PlayoutChange;
using objc_api::testing::RecordingEngine;
using objc_api::testing::ScopedRecordingEngine;

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

// Kits made and freed one after another, each in its own pool.
void MakeAndFreeKits(int count) {
  for (int i = 0; i < count; ++i) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil];
    [kit release];
    [pool release];
  }
}

TEST(PlayoutDevices, ListChangesBecomeOneSelectionAndOneEvent) {
  struct Case {
    std::vector<std::string> previous, current;
    std::string select, reported;
    int state;
  };
  const Case cases[] = {
      {{}, {"a"}, "", "a", 0},
      {{"a"}, {"a", "b", "c"}, "", "c", 0},          // two at once: the later one
      {{"a", "b"}, {"b"}, "b", "a", 1},              // the first left is selected
      {{"a", "b", "c"}, {"a", "c"}, "a", "b", 1},
      {{"a", "b"}, {"a", "c"}, "", "", 0},            // a swap reports nothing
      {{"a"}, {}, "", "a", 1},
      {{"a", "b"}, {"a", "b"}, "", "", 0},
  };
  for (const Case& c : cases) {
    const PlayoutChange change = ComparePlayoutDevices(c.previous, c.current);
    EXPECT_EQ(change.select, c.select);
    EXPECT_EQ(change.reported, c.reported);
    if (!c.reported.empty()) {
      EXPECT_EQ(change.state, c.state);
    }
  }
}

class DevicesTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    kit_ = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil];
    engine_ = RecordingEngine::last();
    engine_->clear();
  }
  void TearDown() override {
    [kit_ release];
    ObjcPoolTest::TearDown();
  }
  ScopedRecordingEngine maker_;
  TavixRtcEngineKit* kit_ = nil;
  RecordingEngine* engine_ = nullptr;
};

TEST_F(DevicesTest, UnknownTypesAndOutOfRangeArguments) {
  EXPECT_EQ([kit_ enumerateDevices:2], nil);
  EXPECT_STREQ([[kit_ getDeviceId:2] UTF8String], "");
  EXPECT_EQ([kit_ setDevice:2 deviceId:@"x"], -2);
  EXPECT_EQ([kit_ setDevice:0 deviceId:@""], -2);
  EXPECT_EQ([kit_ setDeviceVolume:0 volume:256], -2);
  EXPECT_EQ([kit_ setDeviceVolume:1 volume:-1], -2);
  EXPECT_EQ([kit_ setDeviceVolume:3 volume:10], -2);
  EXPECT_EQ([kit_ getDeviceVolume:3], 0);
  EXPECT_EQ([kit_ startPlaybackDeviceTest:nil], -2);
  EXPECT_EQ([kit_ startCaptureDeviceTest:nil], -2);
  // Refused before any manager is made: nothing reaches the engine.
  EXPECT_EQ([kit_ startRecordingDeviceTest:-1], -2);
  EXPECT_TRUE(engine_->calls().empty());
}

TEST_F(DevicesTest, WithoutAMediaEngineListsAreEmptyAndVolumesZero) {
  EXPECT_EQ([[kit_ enumerateDevices:0] count], 0u);
  EXPECT_EQ([[kit_ enumerateDevices:1] count], 0u);
  EXPECT_STREQ([[kit_ getDeviceId:0] UTF8String], "");
  EXPECT_EQ([kit_ getDeviceVolume:1], 0);
  EXPECT_NE([kit_ setDeviceVolume:0 volume:255], 0);
  [kit_ updateAudioPlayoutDeviceList];
  EXPECT_EQ([kit_.audioPlayoutDevices count], 0u);
}

TEST_F(DevicesTest, ScreenCaptureAndTheUrlCheck) {
  EXPECT_EQ([kit_ startScreenCapture:42], 0);
  EXPECT_EQ([kit_ setScreenCaptureId:43], 0);
  EXPECT_EQ([kit_ stopScreenCapture], 0);
  EXPECT_EQ([kit_ startScreenCapture:(1ull << 32) + 1], -2);
  EXPECT_EQ([kit_ checkAVUrlCompatibility:[NSURL URLWithString:@"http://127.0.0.1/a.mp3"] completionBlock:^{
            }], 0);
  EXPECT_NE(kit_.checkAVUrlCompletionBlock, nullptr);
  EXPECT_EQ(engine_->calls(), (std::vector<std::string>{
                                  "setParameters {\"che.video.start_screen_capture\":42}",
                                  "setParameters {\"che.video.set_screen_capture_window\":43}",
                                  "setParameters {\"che.video.stop_screen_capture\":true}",
                                  "setParameters {\"che.audio.check_url_compability\":\"http://127.0.0.1/a.mp3\"}"}));
}

TEST_F(DevicesTest, ARefusedUrlCheckKeepsThePreviousCompletion) {
  RecordingEngine::setRefusing(true);
  TavixRtcEngineKit* refused = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil] autorelease];
  TavixVoidBlock before = ^{
  };
  refused.checkAVUrlCompletionBlock = before;
  TavixVoidBlock kept = refused.checkAVUrlCompletionBlock;
  EXPECT_EQ([refused checkAVUrlCompatibility:[NSURL URLWithString:@"http://127.0.0.1/b"] completionBlock:^{
            }], -7);
  EXPECT_EQ(refused.checkAVUrlCompletionBlock, kept);
  EXPECT_EQ([refused startScreenCapture:1], -7);
}

}  // namespace

#include "platform/coreaudio/audio_hardware.h"
#include "platform/coreaudio/virtual_devices.h"

namespace {

const AudioObjectPropertyAddress kDevices = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                             kAudioObjectPropertyElementMaster};

TEST_F(DevicesTest, MonitoringIsIdempotentAndRegistersOneListener) {
  // The kit's initialiser started monitoring; starting again adds nothing.
  [kit_ monitorDeviceChange:YES];
  AudioObjectPropertyListenerProc proc = &objc_api::AudioPropertyListener;
  // Exactly one registration: the first removal finds it, the second does not.
  EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, proc, kit_), 0);
  EXPECT_NE(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, proc, kit_), 0);
  [kit_ monitorDeviceChange:NO];
  [kit_ monitorDeviceChange:YES];
  EXPECT_EQ(AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDevices, proc, kit_), 0);
  AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDevices, proc, kit_);
}

// Device changes arrive on CoreAudio's thread while kits come and go: a kit's
// last release removes its listener first, so none is called with a freed kit.
TEST_F(DevicesTest, DeviceChangesRaceTheKitsTeardown) {
  std::atomic<bool> stop{false};
  std::thread plugger([&] {
    while (!stop) {
      platform::coreaudio::VirtualDeviceDescription description;
      const AudioDeviceID device = platform::coreaudio::AddVirtualDevice(description);
      platform::coreaudio::RemoveVirtualDevice(device);
    }
  });
  MakeAndFreeKits(30);
  stop = true;
  plugger.join();
}

}  // namespace

#include <chrono>

#include "platform/avfoundation/capture.h"
#import "sdk/objc/capture_device_notices.h"
#include "platform/dispatch/dispatch.h"
#include "sdk/objc/tests/kit_test_support.h"

namespace {

using platform::coreaudio::AddVirtualDevice;
using platform::coreaudio::RemoveVirtualDevice;
using platform::coreaudio::VirtualDeviceDescription;

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Monitoring over the platform's virtual audio devices and camera list, with
// the engine answering device queries from them as the media engine does.
class MonitoredDevicesTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    RecordingEngine::setPlatformDevices(true);
    delegate_ = [[RecordingDelegate alloc] init];
    kit_ = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:delegate_];
    [kit_ enableMainQueueDispatch:NO];
    engine_ = RecordingEngine::last();
  }
  void TearDown() override {
    RecordingEngine::holdDeviceAnswers(false);
    for (AudioDeviceID device : added_) RemoveVirtualDevice(device);
    for (const std::string& camera : cameras_) objc_api::DisconnectCaptureDevice(camera);
    [kit_ setTavixRtcEngineDelegate:nil];
    [kit_ release];
    // Deliveries queued before main-queue dispatch was turned off, or by the
    // racing kits, end before the delegate goes.
    DrainDelegateQueue();
    dispatch_sync(dispatch_get_main_queue(), ^{
                  });
    [delegate_ release];
    RecordingEngine::setPlatformDevices(false);
    ObjcPoolTest::TearDown();
  }
  AudioDeviceID AddPlayout() {
    VirtualDeviceDescription description;
    description.outputChannels = 2;
    const AudioDeviceID device = AddVirtualDevice(description);
    EXPECT_NE(device, 0u);
    added_.push_back(device);
    return device;
  }
  void Remove(AudioDeviceID device) {
    EXPECT_TRUE(RemoveVirtualDevice(device));
    added_.erase(std::remove(added_.begin(), added_.end(), device), added_.end());
  }
  void PlugCamera(const std::string& id) {
    objc_api::ConnectCaptureDevice(platform::AVCaptureDevice::Make(
        id, "Camera " + id, std::make_shared<SolidCamera>()));
    cameras_.push_back(id);
  }
  bool UnplugCamera(const std::string& id) {
    cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), id), cameras_.end());
    return objc_api::DisconnectCaptureDevice(id);
  }
  // Waits (up to a deadline far past any loaded machine's delay) until the
  // delegate heard |line|.
  bool WaitForLine(const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Has([delegate_ lines], line)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  static std::string DeviceLine(const std::string& id, int type, int state) {
    return "device " + id + " " + std::to_string(type) + " " + std::to_string(state);
  }
  static std::string Id(AudioDeviceID device) { return std::to_string(device); }
  std::vector<std::string> Sets(const char* key) const {
    std::vector<std::string> sets;
    const std::string prefix = std::string("setParameters {\"") + key + "\":";
    for (const std::string& call : engine_->calls()) {
      if (call.compare(0, prefix.size(), prefix) == 0 && call.back() == '}') {
        sets.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
      }
    }
    return sets;
  }
  std::string FirstDeviceId(NSInteger type) {
    NSArray* list = [kit_ enumerateDevices:type];
    return [list count] > 0 ? [[(TavixRtcDeviceInfo*)[list objectAtIndex:0] deviceId] UTF8String] : "";
  }

  class SolidCamera : public platform::CameraSource {
   public:
    bool FixedSize(int*, int*) const override { return false; }
    void Render(int64_t, int width, int height, uint8_t* y, int stride_y, uint8_t* uv, int stride_uv) override {
      for (int r = 0; r < height; ++r) memset(y + r * stride_y, 128, width);
      for (int r = 0; r < (height + 1) / 2; ++r) memset(uv + r * stride_uv, 128, ((width + 1) / 2) * 2);
    }
  };

  ScopedRecordingEngine maker_;
  RecordingDelegate* delegate_ = nil;
  TavixRtcEngineKit* kit_ = nil;
  RecordingEngine* engine_ = nullptr;
  std::vector<AudioDeviceID> added_;
  std::vector<std::string> cameras_;
};

TEST_F(MonitoredDevicesTest, PlayoutDevicesPluggedInAndOut) {
  ASSERT_NE(engine_, nullptr);
  // One device plugged in: reported added as a playout device.
  const AudioDeviceID a = AddPlayout();
  ASSERT_TRUE(WaitForLine(DeviceLine(Id(a), 1, 0)));

  // Two plugged in before the listener reads the list: only the later one.
  RecordingEngine::holdDeviceAnswers(true);
  const AudioDeviceID b = AddPlayout();
  const AudioDeviceID c = AddPlayout();
  RecordingEngine::holdDeviceAnswers(false);
  ASSERT_TRUE(WaitForLine(DeviceLine(Id(c), 1, 0)));

  // An unplug selects the first device left, then reports the removal; the
  // notices come in order, so every earlier one has been handled by then.
  engine_->clear();
  Remove(b);
  ASSERT_TRUE(WaitForLine(DeviceLine(Id(b), 1, 1)));
  EXPECT_FALSE(Has([delegate_ lines], DeviceLine(Id(b), 1, 0)));
  const std::vector<std::string> selected = Sets("che.audio.set_playback_device");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], "\"" + FirstDeviceId(1) + "\"");
  EXPECT_NE(selected[0], "\"" + Id(b) + "\"");

  // One device swapped for another between two readings: nothing reported.
  RecordingEngine::holdDeviceAnswers(true);
  Remove(a);
  const AudioDeviceID d = AddPlayout();
  RecordingEngine::holdDeviceAnswers(false);
  Remove(c);
  ASSERT_TRUE(WaitForLine(DeviceLine(Id(c), 1, 1)));
  EXPECT_FALSE(Has([delegate_ lines], DeviceLine(Id(a), 1, 1)));
  EXPECT_FALSE(Has([delegate_ lines], DeviceLine(Id(d), 1, 0)));
  // The swap's list was kept: d is still known, a is not. The list is stored
  // after the event is reported, under the device lock a device method takes.
  [kit_ enumerateDevices:1];
  NSArray* known = kit_.audioPlayoutDevices;
  EXPECT_TRUE([known containsObject:@(Id(d).c_str())]);
  EXPECT_FALSE([known containsObject:@(Id(a).c_str())]);
}

// CoreAudio's thread replaces the stored list after each plug notice; the
// application reading the list meanwhile keeps a list that stays whole.
TEST_F(MonitoredDevicesTest, ThePlayoutListReadWhileANoticeReplacesIt) {
  ASSERT_NE(engine_, nullptr);
  const AudioDeviceID a = AddPlayout();
  ASSERT_TRUE(WaitForLine(DeviceLine(Id(a), 1, 0)));
  std::atomic<bool> done{false};
  std::thread notices([&] {
    for (int i = 0; i < 300; ++i) {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      [kit_ updateAudioPlayoutDeviceList];
      [pool release];
    }
    done = true;
  });
  const std::string expected = Id(a);
  int reads = 0;
  while (!done || reads == 0) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    NSArray* list = kit_.audioPlayoutDevices;
    std::this_thread::yield();  // let the other thread replace it meanwhile
    ASSERT_EQ([list count], 1u);
    EXPECT_EQ([[list objectAtIndex:0] UTF8String], expected);
    [pool release];
    ++reads;
  }
  notices.join();
}

TEST_F(MonitoredDevicesTest, CamerasPluggedInAndOut) {
  ASSERT_NE(engine_, nullptr);
  PlugCamera("cam-a");
  PlugCamera("cam-b");
  ASSERT_TRUE(WaitForLine(DeviceLine("cam-a", 3, 0)));
  ASSERT_TRUE(WaitForLine(DeviceLine("cam-b", 3, 0)));

  // Unplugging a camera while others remain selects the first camera left
  // before the removal is reported.
  engine_->clear();
  ASSERT_TRUE(UnplugCamera("cam-a"));
  ASSERT_TRUE(WaitForLine(DeviceLine("cam-a", 3, 1)));
  const std::string first = FirstDeviceId(3);
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, "cam-a");
  const std::vector<std::string> calls = engine_->calls();
  const std::string select = "setParameters {\"che.video.local.camera_id\":\"" + first + "\"}";
  EXPECT_TRUE(Has(calls, select));

  // A device with both media types is reported twice, video first.
  objc_api::PostCaptureDeviceNotice(AVCaptureDeviceWasConnectedNotification, @"both-1", YES, YES);
  ASSERT_TRUE(WaitForLine(DeviceLine("both-1", 0, 0)));
  const std::vector<std::string> lines = [delegate_ lines];
  const auto video = std::find(lines.begin(), lines.end(), DeviceLine("both-1", 3, 0));
  const auto audio = std::find(lines.begin(), lines.end(), DeviceLine("both-1", 0, 0));
  EXPECT_TRUE(video < audio);

  // A notice whose object is no capture device is ignored.
  [[NSNotificationCenter defaultCenter] postNotificationName:AVCaptureDeviceWasConnectedNotification
                                                      object:@"not a device"];
  EXPECT_FALSE(UnplugCamera("cam-a"));  // gone already: no second notice
}

TEST_F(MonitoredDevicesTest, MonitoringOffHearsNoCameraNotice) {
  [kit_ monitorDeviceChange:NO];
  PlugCamera("cam-off");
  [kit_ monitorDeviceChange:YES];
  PlugCamera("cam-on");
  ASSERT_TRUE(WaitForLine(DeviceLine("cam-on", 3, 0)));
  EXPECT_FALSE(Has([delegate_ lines], DeviceLine("cam-off", 3, 0)));
}

// Camera notices posted on another thread while kits come and go: leaving the
// observers waits for a running delivery, so none reaches a freed kit.
TEST_F(MonitoredDevicesTest, CameraNoticesRaceTheKitsTeardown) {
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      objc_api::PostCaptureDeviceNotice(AVCaptureDeviceWasConnectedNotification, @"racing", YES, NO);
    }
  });
  MakeAndFreeKits(30);
  stop = true;
  poster.join();
}

}  // namespace
