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
  for (int i = 0; i < 30; ++i) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil];
    [kit release];
    [pool release];
  }
  stop = true;
  plugger.join();
}

}  // namespace
