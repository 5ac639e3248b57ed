// The event bridge: each engine callback, as the engine would make it, against
// the line the application's delegate or block hears, and the bridge's filters,
// precedence of block properties, waiting canvases and media-engine events.
#import "sdk/objc/TavixRtcEngineKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "sdk/objc/rtc_engine_event_handler_objc.h"
#include "sdk/objc/tests/kit_test_support.h"
#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

using objc_api::testing::RecordingEngine;
using objc_api::testing::ScopedRecordingEngine;
using tavix::rtc::IRtcEngineEventHandlerEx;

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

class EventBridgeTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    delegate_ = [[RecordingDelegate alloc] init];
    kit_ = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:delegate_];
    kit_.isDispatchedMainQueue = NO;
    engine_ = RecordingEngine::last();
    engine_->clear();
  }
  void TearDown() override {
    DrainDelegateQueue();
    kit_.tavixRtcEngineDelegate = nil;
    [kit_ release];
    [delegate_ release];
    ObjcPoolTest::TearDown();
  }
  IRtcEngineEventHandlerEx* bridge() { return dynamic_cast<IRtcEngineEventHandlerEx*>(kit_.eventHandler); }
  // Runs |callback| on a thread of its own, as the engine's notification
  // thread would, then waits for what it queued.
  std::vector<std::string> heard(const std::function<void(IRtcEngineEventHandlerEx*)>& callback) {
    [delegate_ clear];
    IRtcEngineEventHandlerEx* handler = bridge();
    std::thread([&] { callback(handler); }).join();
    DrainDelegateQueue();
    return [delegate_ lines];
  }

  ScopedRecordingEngine maker_;
  RecordingDelegate* delegate_ = nil;
  TavixRtcEngineKit* kit_ = nil;
  RecordingEngine* engine_ = nullptr;
};

struct Row {
  const char* name;
  std::function<void(IRtcEngineEventHandlerEx*)> callback;
  std::vector<std::string> expected;
};

const tavix::rtc::AudioVolumeInfo kSpeakers[] = {{1, 10}, {0xFFFFFFFFu, 255}};

tavix::rtc::RtcStats FullStats() {
  tavix::rtc::RtcStats s;
  s.duration = 3;
  s.txBytes = 100;
  s.rxBytes = 200;
  s.txKBitrate = 77;
  s.rxKBitrate = 88;
  s.txAudioKBitrate = 11;
  s.rxAudioKBitrate = 12;
  s.txVideoKBitrate = 13;
  s.rxVideoKBitrate = 65535;
  s.users = 2;
  s.cpuAppUsage = 1.5;
  s.cpuTotalUsage = 2.5;
  return s;
}

TEST_F(EventBridgeTest, EveryCallbackReachesTheDelegateAsTheTableSays) {
  using H = IRtcEngineEventHandlerEx*;
  const std::vector<Row> rows = {
      {"join", [](H h) { h->onJoinChannelSuccess("objc", 4294967295u, 5); }, {"join objc 4294967295 5"}},
      {"join null", [](H h) { h->onJoinChannelSuccess(nullptr, 1, 2); }, {}},
      {"join not utf8", [](H h) { h->onJoinChannelSuccess("\xff\xfe", 1, 2); }, {"join (null) 1 2"}},
      {"rejoin", [](H h) { h->onRejoinChannelSuccess("c", 3, -1); }, {"rejoin c 3 -1"}},
      {"warning 0", [](H h) { h->onWarning(0, "x"); }, {}},
      {"warning", [](H h) { h->onWarning(8, "text"); }, {"warning 8"}},
      {"error 0", [](H h) { h->onError(0, nullptr); }, {}},
      {"error", [](H h) { h->onError(-3, "x"); }, {"error -3"}},
      {"audio quality", [](H h) { h->onAudioQuality(1, -2, 65535, 7); }, {"audioQuality 1 -2 65535 7"}},
      {"volume", [](H h) { h->onAudioVolumeIndication(kSpeakers, 2, 99); },
       {"volume [1:10][4294967295:255] 99"}},
      {"volume none", [](H h) { h->onAudioVolumeIndication(kSpeakers, 0, 99); }, {}},
      {"volume null", [](H h) { h->onAudioVolumeIndication(nullptr, 2, 99); }, {}},
      {"leave 0", [](H h) {
         tavix::rtc::RtcStats s = FullStats();
         s.duration = 0;
         h->onLeaveChannel(s);
       }, {"leave 0 0 0 0 0 0 0 0 0 0"}},
      {"leave", [](H h) { h->onLeaveChannel(FullStats()); }, {"leave 3 100 200 2 0 0 0 0 0 0"}},
      {"stats", [](H h) { h->onRtcStats(FullStats()); }, {"stats 3 100 200 2 11 12 13 65535 1.5 2.5"}},
      {"audio device", [](H h) { h->onAudioDeviceStateChanged("mic", 0, 1); }, {"device mic 0 1"}},
      {"audio device empty", [](H h) { h->onAudioDeviceStateChanged("", 0, 1); }, {}},
      {"audio device null", [](H h) { h->onAudioDeviceStateChanged(nullptr, 0, 1); }, {}},
      {"audio device not utf8", [](H h) { h->onAudioDeviceStateChanged("\xc3", 0, 1); }, {}},
      {"video device", [](H h) { h->onVideoDeviceStateChanged("cam", 3, 2); }, {"device cam 3 2"}},
      {"mixing", [](H h) { h->onAudioMixingFinished(); }, {"mixingFinished"}},
      {"network", [](H h) { h->onNetworkQuality(5, 1, 2); }, {"network 5 1 2"}},
      {"lastmile", [](H h) { h->onLastmileQuality(3); }, {"lastmile 3"}},
      {"first local video", [](H h) { h->onFirstLocalVideoFrame(640, 360, 12); },
       {"firstLocalVideo 640x360 12"}},
      {"first decoded", [](H h) { h->onFirstRemoteVideoDecoded(9, 320, 240, 4); },
       {"firstRemoteDecoded 9 320x240 4"}},
      {"size changed", [](H h) { h->onVideoSizeChanged(9, 1, 2, 90); }, {"sizeChanged 9 1x2 90"}},
      {"first frame", [](H h) { h->onFirstRemoteVideoFrame(9, 3, 4, 5); }, {"firstRemoteFrame 9 3x4 5"}},
      {"user joined", [](H h) { h->onUserJoined(22, 30); }, {"userJoined 22 30"}},
      {"user offline", [](H h) { h->onUserOffline(22, tavix::rtc::USER_OFFLINE_DROPPED); },
       {"userOffline 22 1"}},
      {"mute audio", [](H h) { h->onUserMuteAudio(22, true); }, {"audioMuted 1 22"}},
      {"mute video", [](H h) { h->onUserMuteVideo(22, false); }, {"videoMuted 0 22"}},
      {"enable video", [](H h) { h->onUserEnableVideo(22, true); }, {"videoEnabled 1 22"}},
      {"api", [](H h) { h->onApiCallExecuted("rtc.x", 2); }, {"api rtc.x 2"}},
      {"api empty", [](H h) { h->onApiCallExecuted("", 2); }, {}},
      {"api null", [](H h) { h->onApiCallExecuted(nullptr, 2); }, {}},
      {"api not utf8", [](H h) { h->onApiCallExecuted("\xc3(", 2); }, {}},
      {"local stats", [](H h) { h->onLocalVideoStats({400, -1}); },
       {"localVideoStats 400 18446744073709551615"}},
      {"remote stats", [](H h) { h->onRemoteVideoStats({9, 10, 640, 480, 300, 15, 1}); },
       {"remoteVideoStats 9 10 640 480 300 15 1"}},
      {"camera", [](H h) { h->onCameraReady(); }, {"cameraReady"}},
      {"video stopped", [](H h) { h->onVideoStopped(); }, {"videoStopped"}},
      {"lost", [](H h) { h->onConnectionLost(); }, {"connectionLost"}},
      {"interrupted", [](H h) { h->onConnectionInterrupted(); }, {"connectionInterrupted"}},
      {"recording", [](H h) { h->onRefreshRecordingServiceStatus(2); }, {"recording 2"}},
      {"message", [](H h) { h->onStreamMessage(22, 1, "m1", 2); }, {"message 22 1 m1"}},
      {"message null", [](H h) { h->onStreamMessage(22, 1, nullptr, 2); }, {}},
      {"message empty", [](H h) { h->onStreamMessage(22, 1, "x", 0); }, {}},
      {"message error", [](H h) { h->onStreamMessageError(22, 1, -3, 4, 5); },
       {"messageError 22 1 -3 4 5"}},
      {"media loaded", [](H h) { h->onMediaEngineLoadSuccess(); }, {"mediaLoaded"}},
      {"media call", [](H h) { h->onMediaEngineStartCallSuccess(); }, {"mediaStartCall"}},
      {"key", [](H h) { h->onRequestChannelKey(); }, {"requestKey"}},
      {"first local audio", [](H h) { h->onFirstLocalAudioFrame(7); }, {"firstLocalAudio 7"}},
      {"first remote audio", [](H h) { h->onFirstRemoteAudioFrame(22, 8); }, {"firstRemoteAudio 22 8"}},
      {"audio transport", [](H h) { h->onAudioTransportQuality(22, 99, 10, 2); }, {}},
      {"video transport", [](H h) { h->onVideoTransportQuality(22, 99, 10, 2); }, {}},
      {"recap", [](H h) { h->onRecap("abc", 3); }, {}},
      {"route -1", [](H h) { h->onMediaEngineEvent(99); }, {"route -1"}},
      {"route 5", [](H h) { h->onMediaEngineEvent(105); }, {"route 5"}},
      {"event 106", [](H h) { h->onMediaEngineEvent(106); }, {}},
      {"event 110", [](H h) { h->onMediaEngineEvent(110); }, {}},
      {"event 11", [](H h) { h->onMediaEngineEvent(11); }, {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(heard(row.callback), row.expected) << row.name;
  }
  for (const std::string& queue : [delegate_ queues]) EXPECT_EQ(queue, "io.kolvane.engineDelegateQueue");
  EXPECT_FALSE(bridge()->onEvent(tavix::rtc::RTC_EVENT_JOIN_CHANNEL, nullptr));
  const void* data = nullptr;
  int length = 0;
  EXPECT_FALSE(bridge()->onCustomizedSei(&data, &length));
  // The media-engine events set their parameters on the engine's thread.
  EXPECT_EQ(engine_->calls(), (std::vector<std::string>{
                                  "setParameters {\"che.audio.output.routing\":-1}",
                                  "setParameters {\"che.audio.output.routing\":5}",
                                  "setParameters {\"che.audio.restart\":true}"}));
}

TEST_F(EventBridgeTest, JoinMarksTheKitJoinedEvenWithANullChannel) {
  EXPECT_FALSE(kit_.joined);
  EXPECT_TRUE(heard([](IRtcEngineEventHandlerEx* h) { h->onJoinChannelSuccess(nullptr, 1, 2); }).empty());
  EXPECT_TRUE(kit_.joined);
  [kit_ leaveChannel:nil];
  EXPECT_FALSE(kit_.joined);
}

TEST_F(EventBridgeTest, ABlockPropertyTakesTheEventFromTheDelegateAsItWasWhenReported) {
  __block std::string got;
  kit_.joinSuccessBlock = ^(NSString* channel, NSUInteger uid, NSInteger elapsed) {
    got = std::string([channel UTF8String]) + " " + std::to_string(uid) + " " + std::to_string(elapsed);
  };
  EXPECT_TRUE(heard([](IRtcEngineEventHandlerEx* h) { h->onJoinChannelSuccess("a", 1, 2); }).empty());
  EXPECT_EQ(got, "a 1 2");
  kit_.joinSuccessBlock = nil;
  EXPECT_EQ(heard([](IRtcEngineEventHandlerEx* h) { h->onJoinChannelSuccess("b", 1, 2); }),
            std::vector<std::string>{"join b 1 2"});

  // Cleared after the event but before its delivery: still called.
  [delegate_ clear];
  __block int calls = 0;
  [kit_ lastmileQualityBlock:^(NSInteger) {
    ++calls;
  }];
  std::atomic<bool> go{false};
  std::atomic<bool>* release = &go;
  dispatch_async([TavixRtcEngineKit sharedDelegateExecutionQueue], ^{
    while (!release->load()) std::this_thread::yield();
  });
  bridge()->onLastmileQuality(4);
  [kit_ lastmileQualityBlock:nil];
  go = true;
  DrainDelegateQueue();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE([delegate_ lines].empty());
}

TEST_F(EventBridgeTest, TheOfflineBlockHearsOnlyTheUidAndStatisticsBlocksTheirFigures) {
  __block NSUInteger offline = 0;
  __block std::string remote;
  [kit_ userOfflineBlock:^(NSUInteger uid) {
    offline = uid;
  }];
  [kit_ remoteVideoStatBlock:^(NSUInteger uid, NSUInteger delay, NSUInteger bitrate, NSUInteger rate) {
    remote = std::to_string(uid) + " " + std::to_string(delay) + " " + std::to_string(bitrate) + " " +
             std::to_string(rate);
  }];
  EXPECT_TRUE(heard([](IRtcEngineEventHandlerEx* h) {
                h->onUserOffline(0x80000001u, tavix::rtc::USER_OFFLINE_QUIT);
                h->onRemoteVideoStats({9, 10, 640, 480, 300, 15, 1});
              }).empty());
  EXPECT_EQ(offline, 0x80000001u);
  EXPECT_EQ(remote, "9 10 300 15");
}

TEST_F(EventBridgeTest, AWaitingCanvasIsBoundOnTheFirstDecodedFrameInsteadOfReported) {
  TavixRtcVideoCanvas* canvas = [[[TavixRtcVideoCanvas alloc] init] autorelease];
  canvas.uid = 9;
  canvas.renderMode = 2;
  [kit_.userViews setObject:canvas forKey:[NSNumber numberWithUnsignedInt:9]];
  EXPECT_TRUE(heard([](IRtcEngineEventHandlerEx* h) { h->onFirstRemoteVideoDecoded(9, 320, 240, 4); }).empty());
  EXPECT_EQ(engine_->calls(), std::vector<std::string>{"setVideoCanvas view=null mode=2 uid=9"});
  EXPECT_EQ(heard([](IRtcEngineEventHandlerEx* h) { h->onFirstRemoteVideoDecoded(10, 320, 240, 4); }),
            std::vector<std::string>{"firstRemoteDecoded 10 320x240 4"});
  // Leaving empties the waiting canvases.
  [kit_ leaveChannel:nil];
  EXPECT_EQ([kit_.userViews count], 0u);
}

TEST_F(EventBridgeTest, WhileDestroyingNothingIsDeliveredOrChanged) {
  kit_.destroying = YES;
  EXPECT_TRUE(heard([](IRtcEngineEventHandlerEx* h) {
                h->onJoinChannelSuccess("a", 1, 2);
                h->onUserJoined(22, 1);
                h->onRtcStats(FullStats());
                h->onMediaEngineEvent(99);
              }).empty());
  EXPECT_FALSE(kit_.joined);
  EXPECT_TRUE(engine_->calls().empty());
  kit_.destroying = NO;
}

TEST_F(EventBridgeTest, TheUrlCheckCompletionRunsAtOnceWithoutMainQueueDispatch) {
  __block std::thread::id ranOn;
  kit_.checkAVUrlCompletionBlock = ^{
    ranOn = std::this_thread::get_id();
  };
  std::thread::id caller;
  IRtcEngineEventHandlerEx* handler = bridge();
  std::thread([&] {
    caller = std::this_thread::get_id();
    handler->onMediaEngineEvent(11);
  }).join();
  EXPECT_EQ(ranOn, caller);
}

TEST_F(EventBridgeTest, TheExtendedBridgeDeliversTransportQualityWithoutTheSecondValue) {
  TavixRtcEngineKit* kit = [TavixRtcEngineKit alloc];
  kit = [[kit init] doInitialize:@(kAppId)
                         handler:new tavix::rtc::RtcEngineEventHandlerIosImplEx(kit)
                     isExHandler:YES
                        delegate:delegate_
                           error:nil];
  kit.isDispatchedMainQueue = NO;
  [delegate_ clear];
  auto* handler = dynamic_cast<IRtcEngineEventHandlerEx*>(kit.eventHandler);
  ASSERT_NE(handler, nullptr);
  handler->onAudioTransportQuality(22, 99, 10, 2);
  handler->onVideoTransportQuality(23, 98, 11, 3);
  handler->onRecap("abc", 3);
  DrainDelegateQueue();
  EXPECT_EQ([delegate_ lines],
            (std::vector<std::string>{"audioTransport 22 10 2", "videoTransport 23 11 3"}));
  kit.tavixRtcEngineDelegate = nil;
  [kit release];
}

// Seeded random callbacks from the engine's thread (null and invalid texts, 0 to
// 1024 speakers) while the application swaps blocks and the delegate and then
// tears the kit down: nothing reaches a cleared delegate after teardown, and
// every object the bridge made is freed.
class BridgeRaceTest : public ObjcPoolTest {
 protected:
  ScopedRecordingEngine maker_;
};

void RaceCallbacksAgainst(TavixRtcEngineKit* kit, RecordingDelegate* other, bool shared) {
  kit.isDispatchedMainQueue = NO;
  RecordingEngine* engine = RecordingEngine::last();
  auto speakers = std::make_shared<std::vector<tavix::rtc::AudioVolumeInfo>>(1024);
  auto seed = std::make_shared<uint32_t>(shared ? 777u : 12345u);
  auto count = std::make_shared<int>(0);
  engine->runNotifications([speakers, seed, count](IRtcEngineEventHandlerEx* h) {
    const uint32_t r = *seed = *seed * 1664525u + 1013904223u;
    switch (r % 8) {
      case 0: h->onJoinChannelSuccess((r & 64) ? nullptr : "\xff", r, 1); break;
      case 1: h->onAudioVolumeIndication((r & 128) ? nullptr : speakers->data(), (r >> 8) % 1025, 3); break;
      case 2: h->onApiCallExecuted((r & 64) ? "\xc3" : "rtc.a", 1); break;
      case 3: h->onRtcStats(FullStats()); break;
      case 4: h->onStreamMessage(r, 1, (r & 64) ? nullptr : "m", r % 3); break;
      case 5: h->onLeaveChannel(FullStats()); break;
      case 6: h->onMediaEngineEvent(static_cast<int>(r % 120)); break;
      default: h->onUserJoined(r, 2); break;
    }
    return ++*count < 20000;
  });
  for (int i = 0; i < 300; ++i) {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    kit.tavixRtcEngineDelegate = (i % 2) ? other : nil;
    TavixUserJoinedBlock block = nullptr;
    if (i % 3 == 0) block = ^(NSUInteger, NSInteger) {};
    [kit userJoinedBlock:block];
    TavixRtcStatsBlock stats = nullptr;
    if (i % 5 == 0) stats = ^(TavixRtcStats*) {};
    [kit rtcStatsBlock:stats];
    [pool release];
  }
}

TEST_F(BridgeRaceTest, CallbacksRaceChangesAndTheLastReleaseOfAKit) {
  GSDebugAllocationActive(YES);
  RecordingDelegate* other = [[RecordingDelegate alloc] init];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:other];
  RaceCallbacksAgainst(kit, other, false);
  kit.tavixRtcEngineDelegate = nil;
  [kit release];
  // Each queued delivery holds the kit, and the engine goes on notifying until
  // the kit's last release stops it: that release is the delivery that finds
  // the queue empty, which on a busy machine can take several drains.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    DrainDelegateQueue();
  } while (GSDebugAllocationCount([TavixRtcEngineKit class]) != 0 && std::chrono::steady_clock::now() < deadline);
  [other clear];
  DrainDelegateQueue();
  EXPECT_TRUE([other lines].empty());
  [other release];
  for (Class c : {[TavixRtcEngineKit class], [TavixRtcStats class], [TavixRtcAudioVolumeInfo class]}) {
    EXPECT_EQ(GSDebugAllocationCount(c), 0) << [NSStringFromClass(c) UTF8String];
  }
}

TEST_F(BridgeRaceTest, CallbacksRaceChangesAndDestroyOfTheSharedKit) {
  GSDebugAllocationActive(YES);
  RecordingDelegate* other = [[RecordingDelegate alloc] init];
  // The shared constructors hand the kit out autoreleased: a pool of its own
  // lets this test see the kit's last release.
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  TavixRtcEngineKit* kit = [[TavixRtcEngineKit sharedEngineWithAppId:@(kAppId) delegate:other] retain];
  [pool release];
  RaceCallbacksAgainst(kit, other, true);
  std::thread destroyer([] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    [TavixRtcEngineKit destroy];
    [pool release];
  });
  destroyer.join();
  EXPECT_EQ(kit.tavixRtcEngineDelegate, nil);
  [kit release];
  DrainDelegateQueue();
  [other release];
  for (Class c : {[TavixRtcEngineKit class], [TavixRtcStats class], [TavixRtcAudioVolumeInfo class]}) {
    EXPECT_EQ(GSDebugAllocationCount(c), 0) << [NSStringFromClass(c) UTF8String];
  }
}

}  // namespace

namespace {

TEST_F(EventBridgeTest, WithMainQueueDispatchEventsRunOnTheMainQueueNotTheEngineThread) {
  kit_.isDispatchedMainQueue = YES;
  [delegate_ clear];
  IRtcEngineEventHandlerEx* handler = bridge();
  std::thread([handler] {
    handler->onJoinChannelSuccess("objc", 11, 1);
    handler->onUserJoined(22, 2);
  }).join();
  dispatch_sync(dispatch_get_main_queue(), ^{
                });
  EXPECT_EQ([delegate_ lines], (std::vector<std::string>{"join objc 11 1", "userJoined 22 2"}));
  const std::string main = dispatch_queue_get_label(dispatch_get_main_queue());
  for (const std::string& queue : [delegate_ queues]) EXPECT_EQ(queue, main);
  kit_.isDispatchedMainQueue = NO;
}

}  // namespace
