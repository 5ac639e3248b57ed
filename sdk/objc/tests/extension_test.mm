// The kit's extension: the extended bridge's initialisers, its thin engine
// mappings over the recording engine, and the engine's own answers for the
// video profile, report messages and the quality-report address.
#import "sdk/objc/TavixRtcEngineKitExtension.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "sdk/objc/rtc_engine_event_handler_objc.h"
#include "sdk/objc/tests/kit_test_support.h"
#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

using objc_api::testing::RecordingEngine;
using objc_api::testing::ScopedRecordingEngine;
using tavix::rtc::RtcEngineEventHandlerIosImplEx;

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

class ExtensionTest : public ObjcPoolTest {
 protected:
  void TearDown() override {
    [TavixRtcEngineKit destroy];
    ObjcPoolTest::TearDown();
  }
  ScopedRecordingEngine maker_;
};

TEST_F(ExtensionTest, TheExtensionInitialiserInstallsTheExtendedBridge) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initWithAppId:@(kAppId) extensionDelegate:delegate] autorelease];
  EXPECT_EQ([kit getEngineEx], [kit getNativeHandle]);
  EXPECT_NE(dynamic_cast<RtcEngineEventHandlerIosImplEx*>(kit.eventHandler), nullptr);
  EXPECT_EQ(kit.tavixRtcEngineDelegate, delegate);
  EXPECT_TRUE(RecordingEngine::last()->context().isExHandler);
  kit.tavixRtcEngineDelegate = nil;
}

TEST_F(ExtensionTest, ParametersAndOperations) {
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initWithAppId:@(kAppId) extensionDelegate:nil] autorelease];
  RecordingEngine* engine = RecordingEngine::last();
  engine->clear();
  EXPECT_EQ([kit enableRecap:-5], 0);
  EXPECT_EQ([kit playRecap], 0);
  EXPECT_EQ([kit enableAudioQualityIndication:NO], 0);
  EXPECT_EQ([kit enableTransportQualityIndication:YES], 0);
  EXPECT_EQ([kit setProfile:@"" merge:YES], -2);
  EXPECT_EQ([kit setProfile:@"{\"a\":1}" merge:YES], 0);
  EXPECT_EQ([kit sendReportData:nil type:1], -2);
  EXPECT_EQ([kit sendReportData:[NSData dataWithBytes:"r" length:1] type:1], 0);
  EXPECT_EQ([kit setVideoProfileEx:640 andHeight:360 andFrameRate:15 andBitrate:400], 0);
  EXPECT_EQ([kit getParameters:nil], nil);
  EXPECT_EQ([kit makeQualityReportUrl:nil listenerUid:1 speakerrUid:0 reportFormat:0], nil);
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{
                                 "setParameters {\"che.audio.recap.interval\":0}",
                                 "setParameters {\"che.audio.recap.start_play\":true}",
                                 "setParameters {\"rtc.audio_quality_indication\":false}",
                                 "setParameters {\"rtc.transport_quality_indication\":true}",
                                 "setProfile", "sendReportMessage", "setVideoProfileEx"}));
}

TEST_F(ExtensionTest, ARefusingEngineAnswersMinusSevenOrNil) {
  RecordingEngine::setRefusing(true);
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initWithAppId:@(kAppId) extensionDelegate:nil] autorelease];
  EXPECT_EQ([kit enableRecap:1], -7);
  EXPECT_EQ([kit playRecap], -7);
  EXPECT_EQ([kit enableTransportQualityIndication:YES], -7);
  EXPECT_EQ([kit setProfile:@"{}" merge:NO], -7);
  EXPECT_EQ([kit getParameters:@"[\"rtc.a\"]"], nil);
  EXPECT_EQ([kit makeQualityReportUrl:@"c" listenerUid:1 speakerrUid:0 reportFormat:0], nil);
}

TEST_F(ExtensionTest, TwoFirstCallsAtOnceShareOneKit) {
  TavixRtcEngineKit* got[2] = {nil, nil};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&got, i] {
      NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
      got[i] = [[TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) extensionDelegate:nil] retain];
      [pool release];
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_NE(got[0], nil);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], got[0]);
  [got[0] release];
  [got[1] release];
}

TEST_F(ExtensionTest, AnOrdinarySharedKitKeepsItsBridgeAndGetsTheNewDelegate) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
  TavixRtcEngineKit* again = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) extensionDelegate:delegate];
  EXPECT_EQ(again, kit);
  EXPECT_EQ(kit.tavixRtcEngineDelegate, delegate);
  EXPECT_EQ(dynamic_cast<RtcEngineEventHandlerIosImplEx*>(kit.eventHandler), nullptr);
  kit.isDispatchedMainQueue = NO;
  dynamic_cast<tavix::rtc::IRtcEngineEventHandlerEx*>(kit.eventHandler)->onAudioTransportQuality(1, 2, 3, 4);
  DrainDelegateQueue();
  EXPECT_TRUE([delegate lines].empty());
  kit.tavixRtcEngineDelegate = nil;
}

// The engine's own checks and its quality-report address, every service on
// loopback.
class RealExtensionTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    for (const char* name : {"KOLVANE_POLICY_SERVER", "KOLVANE_RECORDING_SERVER", "KOLVANE_REPORT_SERVER",
                             "KOLVANE_REPORT_DISCOVERY_SERVER"}) {
      setenv(name, "127.0.0.1:1", 1);
    }
    setenv("KOLVANE_LOCAL_ADDRESS", "127.0.0.1", 1);
  }
  void TearDown() override {
    [TavixRtcEngineKit destroy];
    ObjcPoolTest::TearDown();
  }
};

TEST_F(RealExtensionTest, TheEngineChecksProfilesReportsAndMakesTheReportAddress) {
  TavixRtcEngineKit* unstarted =
      [[[TavixRtcEngineKit alloc] initWithAppId:@"0123456789abcdef0123456789abcde" extensionDelegate:nil] autorelease];
  EXPECT_EQ([unstarted setVideoProfileEx:640 andHeight:360 andFrameRate:0 andBitrate:400], -7);
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) extensionDelegate:nil];
  EXPECT_EQ([kit setVideoProfileEx:640 andHeight:360 andFrameRate:0 andBitrate:400], -2);
  std::vector<char> big(1201, 'r');
  EXPECT_EQ([kit sendReportData:[NSData dataWithBytes:big.data() length:big.size()] type:1], -2);
  EXPECT_EQ([kit sendReportData:[NSData data] type:1], -2);
  NSString* plain = [kit makeQualityReportUrl:@"objc" listenerUid:7 speakerrUid:0 reportFormat:0];
  ASSERT_NE(plain, nil);
  const std::string a = [plain UTF8String];
  EXPECT_NE(a.find("/quarmo/public/report?listener=7&"), std::string::npos) << a;
  NSString* html = [kit makeQualityReportUrl:@"objc" listenerUid:7 speakerrUid:0x100000005ull reportFormat:1];
  ASSERT_NE(html, nil);
  const std::string b = [html UTF8String];
  EXPECT_NE(b.find("?speaker=5&listener=7&"), std::string::npos) << b;
  EXPECT_EQ(b.substr(b.size() - 11), "&needHtml=1");
  EXPECT_EQ([kit makeQualityReportUrl:@"objc" listenerUid:0 speakerrUid:5 reportFormat:0], nil);
}

}  // namespace
