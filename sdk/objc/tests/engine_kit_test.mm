// The kit's creation, shared instance, teardown and delivery of delegate
// blocks, over an engine that records what the kit asks of it, and over the
// real engine where its own answers matter.
#import "sdk/objc/TavixRtcEngineKit.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "sdk/objc/engine_maker.h"
#include "sdk/objc/tests/kit_test_support.h"
#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

using objc_api::testing::RecordingEngine;
using objc_api::testing::ScopedRecordingEngine;

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

class EngineKitTest : public ObjcPoolTest {
 protected:
  void TearDown() override {
    [TavixRtcEngineKit destroy];
    ObjcPoolTest::TearDown();
  }
  ScopedRecordingEngine maker_;
};

TEST_F(EngineKitTest, InitialisationStartsTheEngineWithTheBridgeAndDefaultSettings) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:delegate];
  RecordingEngine* engine = RecordingEngine::last();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(kit.getNativeHandle, engine);
  // The engine starts first; device monitoring then takes its first reading of
  // the playout devices (through the engine's device manager).
  ASSERT_FALSE(engine->calls().empty());
  EXPECT_EQ(engine->calls()[0], "initializeEx");
  EXPECT_NE(kit.audioPlayoutDevices, nil);
  const tavix::rtc::RtcEngineContextEx& context = engine->context();
  EXPECT_EQ(context.eventHandler, kit.eventHandler);
  EXPECT_TRUE(context.isExHandler);
  EXPECT_EQ(context.engineType, 0);
  EXPECT_EQ(context.context, 0u);
  EXPECT_EQ(engine->appId(), kAppId);
  for (const std::string* text : {&context.deviceId, &context.configDir, &context.dataDir,
                                  &context.pluginDir, &context.policyServer,
                                  &context.recordingServer, &context.reportServer,
                                  &context.reportDiscoveryServer}) {
    EXPECT_TRUE(text->empty());
  }
  EXPECT_EQ(kit.tavixRtcEngineDelegate, delegate);
  EXPECT_TRUE(kit.isDispatchedMainQueue);
  EXPECT_FALSE(kit.videoEnabled);
  EXPECT_EQ(kit.cameraIndex, 0);
  EXPECT_EQ([kit.userViews count], 0u);
  EXPECT_EQ(kit.publisherConfig, nil);
  // A kit freed without destroy releases its engine synchronously.
  const int releasedSync = RecordingEngine::releasedSync();
  [kit release];
  EXPECT_EQ(RecordingEngine::releasedSync(), releasedSync + 1);
}

TEST_F(EngineKitTest, TheSharedKitIsMadeOnceAndEachCallReplacesOnlyTheDelegateOrErrorBlock) {
  RecordingDelegate* first = [[[RecordingDelegate alloc] init] autorelease];
  RecordingDelegate* second = [[[RecordingDelegate alloc] init] autorelease];
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], nil);
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:first];
  tavix::rtc::IRtcEngineEx* engine = kit.getNativeHandle;
  TavixRtcEngineKit* again = [TavixRtcEngineKit sharedEngineWithAppId:@"another" delegate:second];
  EXPECT_EQ(again, kit);
  EXPECT_EQ(again.getNativeHandle, engine);
  EXPECT_EQ(kit.tavixRtcEngineDelegate, second);
  __block NSInteger seen = 0;
  TavixRtcEngineKit* third = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId)
                                                                error:^(NSInteger code) {
                                                                  seen = code;
                                                                }];
  EXPECT_EQ(third, kit);
  EXPECT_EQ(kit.tavixRtcEngineDelegate, second);
  ASSERT_NE(kit.errorBlock, nullptr);
  kit.errorBlock(17);
  EXPECT_EQ(seen, 17);
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], kit);
}

TEST_F(EngineKitTest, SettingTheSameSharedKitAgainKeepsItAlive) {
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
  const NSUInteger count = [kit retainCount];
  [TavixRtcEngineKit setTavixRtcEngineKit:kit];
  [TavixRtcEngineKit setTavixRtcEngineKit:kit];
  EXPECT_EQ([kit retainCount], count);
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], kit);
}

TEST_F(EngineKitTest, DestroyReleasesTheEngineAndDropsLaterBlocksOfTheOldKit) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:delegate] retain];
  kit.isDispatchedMainQueue = NO;
  const int releasedSync = RecordingEngine::releasedSync();
  [TavixRtcEngineKit destroy];
  EXPECT_EQ(RecordingEngine::releasedSync(), releasedSync + 1);
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], nil);
  EXPECT_TRUE(kit.destroying);
  EXPECT_EQ(kit.getNativeHandle, nullptr);
  EXPECT_EQ(kit.eventHandler, nullptr);
  EXPECT_EQ(kit.tavixRtcEngineDelegate, nil);
  EXPECT_EQ([kit setParameters:@"{\"rtc.x\":1}"], -7);
  __block bool ran = false;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate>) {
    ran = true;
  }];
  DrainDelegateQueue();
  EXPECT_FALSE(ran);
  [kit release];
  // A new shared kit can be made afterwards.
  TavixRtcEngineKit* next = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
  EXPECT_NE(next.getNativeHandle, nullptr);
}

TEST_F(EngineKitTest, DestroyWithoutASharedKitDoesNothingElse) {
  const int released = RecordingEngine::released();
  [TavixRtcEngineKit destroy];
  EXPECT_EQ(RecordingEngine::released(), released);
  EXPECT_EQ([TavixRtcEngineKit getTavixRtcEngineKit], nil);
}

TEST_F(EngineKitTest, MainQueueDispatchNeedsASharedKit) {
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil] autorelease];
  EXPECT_EQ([kit enableMainQueueDispatch:NO], -7);
  EXPECT_TRUE(kit.isDispatchedMainQueue);
  TavixRtcEngineKit* shared = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
  EXPECT_EQ([shared enableMainQueueDispatch:NO], 0);
  EXPECT_FALSE(shared.isDispatchedMainQueue);
}

TEST_F(EngineKitTest, DelegateBlocksRunInOrderOnTheDelegateQueueOneAtATime) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:delegate] autorelease];
  kit.isDispatchedMainQueue = NO;
  std::atomic<int> runningCount{0};
  std::atomic<bool> overlap{false};
  std::atomic<int>* running = &runningCount;
  std::atomic<bool>* overlapped = &overlap;
  for (int i = 0; i < 200; ++i) {
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
      if (running->fetch_add(1) != 0) *overlapped = true;
      [(RecordingDelegate*)d note:std::to_string(i)];
      running->fetch_sub(1);
    }];
  }
  DrainDelegateQueue();
  std::vector<std::string> lines = [delegate lines];
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[i], std::to_string(i));
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ([delegate queues][0], "io.kolvane.engineDelegateQueue");
}

TEST_F(EngineKitTest, AQueuedBlockKeepsTheKitAliveAndSeesTheDelegateOfItsRunTime) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil];
  kit.isDispatchedMainQueue = NO;
  // Hold the queue so that the delegate changes before the block runs.
  std::atomic<bool> go{false};
  std::atomic<bool>* release = &go;
  dispatch_async([TavixRtcEngineKit sharedDelegateExecutionQueue], ^{
    while (!release->load()) std::this_thread::yield();
  });
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    [(RecordingDelegate*)d note:"ran"];
  }];
  kit.tavixRtcEngineDelegate = delegate;
  const int releasedSync = RecordingEngine::releasedSync();
  [kit release];  // the queued block now holds the last reference
  EXPECT_EQ(RecordingEngine::releasedSync(), releasedSync);
  go = true;
  DrainDelegateQueue();
  EXPECT_EQ([delegate lines], std::vector<std::string>{"ran"});
  EXPECT_EQ(RecordingEngine::releasedSync(), releasedSync + 1);
}

TEST_F(EngineKitTest, AnExceptionOfTheApplicationsBlockIsCaughtAtDelivery) {
  RecordingDelegate* delegate = [[[RecordingDelegate alloc] init] autorelease];
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:delegate] autorelease];
  kit.isDispatchedMainQueue = NO;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate>) {
    [NSException raise:NSInternalInconsistencyException format:@"thrown by the application"];
  }];
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    [(RecordingDelegate*)d note:"after"];
  }];
  DrainDelegateQueue();
  EXPECT_EQ([delegate lines], std::vector<std::string>{"after"});
}

TEST_F(EngineKitTest, ARefusingEngineAnswersMinusSevenToTheParameterPath) {
  RecordingEngine::setRefusing(true);
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil] autorelease];
  EXPECT_EQ([kit setParameters:@"{\"rtc.a\":1}"], -7);
  EXPECT_EQ([kit setParameters:@""], -2);
  EXPECT_EQ([kit setParameters:nil], -2);
}

TEST_F(EngineKitTest, CanvasesStayRetainedUntilReplacedOrTheCallIsLeft) {
  TavixRtcEngineKit* kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil] autorelease];
  RecordingEngine* engine = RecordingEngine::last();
  engine->clear();
  TavixRtcVideoCanvas* canvas = [[TavixRtcVideoCanvas alloc] init];
  canvas.uid = 7;
  canvas.renderMode = 2;
  EXPECT_EQ([kit setupRemoteVideo:canvas], 0);
  EXPECT_EQ([kit setupRemoteVideo:nil], -2);
  EXPECT_EQ([kit setupLocalVideo:nil], 0);
  const NSUInteger held = [canvas retainCount];
  [canvas release];
  EXPECT_EQ([canvas retainCount], held - 1);  // the kit still holds it
  [canvas retain];
  EXPECT_EQ([kit leaveChannel:nil], 0);
  EXPECT_EQ([canvas retainCount], 1u);
  [canvas release];
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"setVideoCanvas view=null mode=2 uid=7",
                                                       "setVideoCanvas view=null mode=1 uid=0",
                                                       "leaveChannel"}));
}

// Over the real engine, with every service address it could reach on loopback.
class RealEngineKitTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    for (const char* name : {"KOLVANE_POLICY_SERVER", "KOLVANE_RECORDING_SERVER",
                             "KOLVANE_REPORT_SERVER", "KOLVANE_REPORT_DISCOVERY_SERVER"}) {
      setenv(name, "127.0.0.1:1", 1);
    }
    setenv("KOLVANE_LOCAL_ADDRESS", "127.0.0.1", 1);
  }
  void TearDown() override {
    [TavixRtcEngineKit destroy];
    ObjcPoolTest::TearDown();
  }
};

TEST_F(RealEngineKitTest, VersionsAndAnUnstartedEngine) {
  EXPECT_STREQ([[TavixRtcEngineKit getSdkVersion] UTF8String], "1.11.1");
  EXPECT_STREQ([[TavixRtcEngineKit getMediaEngineVersion] UTF8String], "");
  // 31 characters: the engine refuses to start, and the kit answers -7.
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@"0123456789abcdef0123456789abcde"
                                                           delegate:nil];
  ASSERT_NE(kit.getNativeHandle, nullptr);
  EXPECT_EQ([kit setParameters:@"{\"rtc.log_filter\":15}"], -7);
}

TEST_F(RealEngineKitTest, AStartedEngineTakesParametersAndIsReleasedByDestroy) {
  TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
  ASSERT_NE(kit.getNativeHandle, nullptr);
  EXPECT_EQ([kit setParameters:@"{\"rtc.log_filter\":15}"], 0);
  [TavixRtcEngineKit destroy];
  EXPECT_EQ(kit.getNativeHandle, nullptr);
}

}  // namespace

namespace {

// Real engines made, started and torn down again and again: each teardown ends
// the engine's threads and closes its descriptors.
TEST_F(RealEngineKitTest, FiftyCreateDestroyCyclesLeaveNoThreadOrDescriptor) {
  auto cycle = [] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    TavixRtcEngineKit* kit = [TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:nil];
    [kit enableMainQueueDispatch:NO];
    EXPECT_EQ([kit setParameters:@"{\"rtc.log_filter\":15}"], 0);
    [TavixRtcEngineKit destroy];
    [pool release];
  };
  // The first cycle starts what lives as long as the process (the delegate
  // queue, the log, Foundation's own threads); the main queue's thread starts
  // on first use, which an event queued before main-queue dispatch is turned
  // off may make at any cycle.
  cycle();
  DrainDelegateQueue();
  dispatch_sync(dispatch_get_main_queue(), ^{
                });
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");
  const std::string before = ThreadNames();
  for (int i = 0; i < 50; ++i) cycle();
  DrainDelegateQueue();
  ExpectNoMoreThreadsOrDescriptors(threads, fds, before);
}

}  // namespace
