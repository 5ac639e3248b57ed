// The kit's call, audio, video and effect methods against the recording engine:
// for each, what the engine receives (the exact parameter text or operation)
// and the result; -7 with no engine or an unstarted one; -2 and nothing sent
// for arguments that cannot be passed on whole.
#import "sdk/objc/TavixRtcEngineKitCall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

using objc_api::testing::RecordingEngine;
using objc_api::testing::ScopedRecordingEngine;

namespace {

constexpr const char* kAppId = "0123456789abcdef0123456789abcdef";

typedef int (^KitCall)(TavixRtcEngineKit* kit);

struct MethodRow {
  const char* name;
  KitCall call;
  int result;
  std::vector<std::string> sent;
};

std::string P(const std::string& json) { return "setParameters " + json; }

class CallMethodsTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    kit_ = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil];
    engine_ = RecordingEngine::last();
  }
  void TearDown() override {
    [kit_ release];
    ObjcPoolTest::TearDown();
  }
  std::vector<std::string> sent(KitCall call, int* result) {
    engine_->clear();
    *result = call(kit_);
    return engine_->calls();
  }

  ScopedRecordingEngine maker_;
  TavixRtcEngineKit* kit_ = nil;
  RecordingEngine* engine_ = nullptr;
};

const std::vector<MethodRow>& Rows() {
  static const std::vector<MethodRow> rows = {
      {"join", ^(TavixRtcEngineKit* k) { return [k joinChannelByKey:nil channelName:@"objc" info:@"" uid:0x100000007ull joinSuccess:nil]; }, 0, {"joinChannel (null) objc (null) 7"}},
      {"echo", ^(TavixRtcEngineKit* k) { return [k startEchoTest:nil]; }, 0, {"startEchoTest"}},
      {"stop echo", ^(TavixRtcEngineKit* k) { return [k stopEchoTest]; }, 0, {"stopEchoTest"}},
      {"lastmile", ^(TavixRtcEngineKit* k) { return [k enableLastmileTest]; }, 0, {"enableLastmileTest"}},
      {"renew empty", ^(TavixRtcEngineKit* k) { return [k renewChannelKey:@""]; }, -2, {}},
      {"renew", ^(TavixRtcEngineKit* k) { return [k renewChannelKey:@"key"]; }, 0, {"renewChannelKey"}},
      {"profile", ^(TavixRtcEngineKit* k) { return [k setChannelProfile:1]; }, 0, {"setChannelProfile"}},
      {"role", ^(TavixRtcEngineKit* k) { return [k setClientRole:1 withKey:nil]; }, 0, {"setClientRole"}},
      {"rate nil", ^(TavixRtcEngineKit* k) { return [k rate:nil rating:5 description:nil]; }, -2, {}},
      {"send empty", ^(TavixRtcEngineKit* k) { return [k sendStreamMessage:1 data:[NSData data]]; }, -2, {}},
      {"log file", ^(TavixRtcEngineKit* k) { return [k setLogFile:@"/tmp/a \"b\".log"]; }, 0, {P("{\"rtc.log_file\":\"/tmp/a \\\"b\\\".log\"}")}},
      {"log filter", ^(TavixRtcEngineKit* k) { return [k setLogFilter:0xFFFF]; }, 0, {P("{\"rtc.log_filter\":2063}")}},
      {"recording", ^(TavixRtcEngineKit* k) { return [k refreshRecordingServiceStatus]; }, 0, {P("{\"rtc.api.query_recording_service_status\":true}")}},
      {"mute me", ^(TavixRtcEngineKit* k) { return [k muteLocalAudioStream:YES]; }, 0, {P("{\"rtc.audio.mute_me\":true,\"che.audio.mute_me\":true}")}},
      {"mute peers", ^(TavixRtcEngineKit* k) { return [k muteAllRemoteAudioStreams:NO]; }, 0, {P("{\"rtc.audio.mute_peers\":false}")}},
      {"mute peer", ^(TavixRtcEngineKit* k) { return [k muteRemoteAudioStream:0x100000007ull mute:YES]; }, 0, {P("{\"rtc.audio.mute_peer\":{\"uid\":7,\"mute\":true}}")}},
      {"speaker volume", ^(TavixRtcEngineKit* k) { return [k setSpeakerphoneVolume:(1ull << 32) + 640]; }, -2, {}},
      {"volume indication", ^(TavixRtcEngineKit* k) { return [k enableAudioVolumeIndication:-1 smooth:3]; }, 0, {P("{\"che.audio.volume_indication\":{\"interval\":0,\"smooth\":3}}")}},
      {"mixing", ^(TavixRtcEngineKit* k) { return [k startAudioMixing:@"/m.wav" loopback:NO replace:YES cycle:2]; }, 0, {P("{\"che.audio.start_file_as_playout\":{\"filePath\":\"/m.wav\",\"loopback\":false,\"replace\":true,\"cycle\":2}}")}},
      {"mixing injection", ^(TavixRtcEngineKit* k) { return [k startAudioMixing:@"x\",\"replace\":true,\"y\":\"" loopback:NO replace:NO cycle:1]; }, -2, {}},
      {"pause mixing", ^(TavixRtcEngineKit* k) { return [k pauseAudioMixing]; }, 0, {P("{\"che.audio.pause_file_as_playout\":true}")}},
      {"resume mixing", ^(TavixRtcEngineKit* k) { return [k resumeAudioMixing]; }, 0, {P("{\"che.audio.pause_file_as_playout\":false}")}},
      {"record volume low", ^(TavixRtcEngineKit* k) { return [k adjustRecordingSignalVolume:-5]; }, 0, {P("{\"che.audio.record.signal.volume\":0}")}},
      {"record volume high", ^(TavixRtcEngineKit* k) { return [k adjustRecordingSignalVolume:1000]; }, 0, {P("{\"che.audio.record.signal.volume\":400}")}},
      {"playback volume", ^(TavixRtcEngineKit* k) { return [k adjustPlaybackSignalVolume:400]; }, 0, {P("{\"che.audio.playout.signal.volume\":400}")}},
      {"raw format", ^(TavixRtcEngineKit* k) { return [k setMixedAudioFrameParametersWithSampleRate:48000 samplesPerCall:480]; }, 0, {P("{\"che.audio.set_mixed_raw_audio_format\":{\"sampleRate\":48000,\"samplesPerCall\":480}}")}},
      {"raw format too big", ^(TavixRtcEngineKit* k) { return [k setMixedAudioFrameParametersWithSampleRate:(1ll << 32) + 640 samplesPerCall:480]; }, -2, {}},
      {"hq", ^(TavixRtcEngineKit* k) { return [k setHighQualityAudioParametersWithFullband:YES stereo:NO fullBitrate:YES]; }, 0, {P("{\"che.audio.codec.hq\":{\"fullband\":true,\"stereo\":false,\"fullBitrate\":true}}")}},
      {"enable video", ^(TavixRtcEngineKit* k) { return [k enableVideo]; }, 0, {"enableVideo"}},
      {"local video", ^(TavixRtcEngineKit* k) { return [k enableLocalVideo:NO]; }, 0, {P("{\"rtc.video.capture\":false,\"che.video.local.capture\":false,\"che.video.local.render\":false,\"che.video.local.send\":false}")}},
      {"render mode", ^(TavixRtcEngineKit* k) { return [k setRemoteRenderMode:4294967303ull mode:2]; }, 0, {P("{\"che.video.render_mode\":{\"uid\":7,\"mode\":2}}")}},
      {"local render mode", ^(TavixRtcEngineKit* k) { return [k setLocalRenderMode:1]; }, 0, {P("{\"che.video.render_mode\":{\"uid\":0,\"mode\":1}}")}},
      {"switch view", ^(TavixRtcEngineKit* k) { return [k switchView:1 andAnother:2]; }, 0, {P("{\"che.video.switch_view_by_uid\":{\"uid1\":1,\"uid2\":2}}")}},
      {"mute local video", ^(TavixRtcEngineKit* k) { return [k muteLocalVideoStream:YES]; }, 0, {P("{\"rtc.video.mute_me\":true,\"che.video.local.send\":false}")}},
      {"local send", ^(TavixRtcEngineKit* k) { return [k enableLocalVideoSend:YES]; }, 0, {P("{\"rtc.video.mute_me\":false,\"che.video.local.send\":true}")}},
      {"remote video", ^(TavixRtcEngineKit* k) { return [k enableRemoteVideo:YES andUid:9]; }, 0, {P("{\"che.video.peer.receive\":{\"enable\":true,\"uid\":9}}")}},
      {"stop remote", ^(TavixRtcEngineKit* k) { return [k stopRemoteVideo:9]; }, 0, {P("{\"che.video.peer.stop_video\":9}")}},
      {"orientation", ^(TavixRtcEngineKit* k) { return [k setViewOrietation:90]; }, 0, {P("{\"che.video.view_orientation\":{\"uid\":0,\"orientation\":90}}")}},
      {"dual", ^(TavixRtcEngineKit* k) { return [k enableDualStreamMode:YES]; }, 0, {P("{\"rtc.dual_stream_mode\":true,\"che.video.enableLowBitRateStream\":true}")}},
      {"stream type", ^(TavixRtcEngineKit* k) { return [k setRemoteVideoStream:0x100000009ull type:1]; }, 0, {P("{\"rtc.video.set_remote_video_stream\":{\"uid\":9,\"stream\":1}}")}},
      {"prefer frame rate", ^(TavixRtcEngineKit* k) { return [k setVideoQualityParameters:YES]; }, 0, {P("{\"rtc.video.prefer_frame_rate\":true}")}},
      {"profile video", ^(TavixRtcEngineKit* k) { return [k setVideoProfile:30 swapWidthAndHeight:NO]; }, 0, {"setVideoProfile"}},
      {"effects volume", ^(TavixRtcEngineKit* k) { return [k setEffectsVolume:0.5]; }, 0, {P("{\"che.audio.game_set_effects_volume\":0.5}")}},
      {"play effect", ^(TavixRtcEngineKit* k) { return [k playEffect:3 filePath:@"/e.wav" loop:YES pitch:1.0 pan:-0.5 gain:100]; }, 0, {P("{\"che.audio.game_play_effect\":{\"soundId\":3,\"filePath\":\"/e.wav\",\"loop\":1,\"pitch\":1,\"pan\":-0.5,\"gain\":100}}")}},
      {"play effect injection", ^(TavixRtcEngineKit* k) { return [k playEffect:3 filePath:@"a\\b" loop:NO pitch:NAN pan:0 gain:0]; }, -2, {}},
      {"play effect nan", ^(TavixRtcEngineKit* k) { return [k playEffect:3 filePath:@"/e.wav" loop:NO pitch:NAN pan:0 gain:0]; }, -2, {}},
      {"preload", ^(TavixRtcEngineKit* k) { return [k preloadEffect:4 filePath:@"/p.wav"]; }, 0, {P("{\"che.audio.game_preload_effect\":{\"soundId\":4,\"filePath\":\"/p.wav\"}}")}},
      {"stop effect", ^(TavixRtcEngineKit* k) { return [k stopEffect:4]; }, 0, {P("{\"che.audio.game_stop_effect\":4}")}},
      {"resume all", ^(TavixRtcEngineKit* k) { return [k resumeAllEffects]; }, 0, {P("{\"che.audio.game_resume_all_effects\":true}")}},
  };
  return rows;
}

TEST_F(CallMethodsTest, EachMethodSendsItsExactTextOrOperation) {
  for (const MethodRow& row : Rows()) {
    int result = 1;
    EXPECT_EQ(sent(row.call, &result), row.sent) << row.name;
    EXPECT_EQ(result, row.result) << row.name;
  }
}

TEST_F(CallMethodsTest, WithoutAStartedEngineEveryMethodAnswersMinusSevenOrTheArgumentCheck) {
  RecordingEngine::setRefusing(true);
  TavixRtcEngineKit* refused = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:@(kAppId) delegate:nil] autorelease];
  for (const MethodRow& row : Rows()) {
    EXPECT_EQ(row.call(refused), row.result == 0 ? -7 : row.result) << row.name;
  }
  EXPECT_EQ([refused getCallId], nil);
  EXPECT_EQ([refused getParameter:@"rtc.log_filter" args:nil], nil);
  EXPECT_EQ([refused getEffectsVolume], 0.0);
}

TEST_F(CallMethodsTest, SwitchCameraTogglesBetweenTheFirstTwo) {
  int result = 1;
  EXPECT_EQ(sent(^(TavixRtcEngineKit* k) { return [k switchCamera]; }, &result),
            std::vector<std::string>{P("{\"che.video.local.camera_index\":1}")});
  EXPECT_EQ(sent(^(TavixRtcEngineKit* k) { return [k switchCamera]; }, &result),
            std::vector<std::string>{P("{\"che.video.local.camera_index\":0}")});
  kit_.cameraIndex = 5;
  EXPECT_EQ(sent(^(TavixRtcEngineKit* k) { return [k switchCamera]; }, &result),
            std::vector<std::string>{P("{\"che.video.local.camera_index\":0}")});
}

TEST_F(CallMethodsTest, AnEmptyChannelKeepsTheJoinBlockAndAPublisherConfigurationIsTheInfoUntilLeave) {
  __block int called = 0;
  kit_.joinSuccessBlock = ^(NSString*, NSUInteger, NSInteger) {
    ++called;
  };
  TavixJoinSuccessBlock before = kit_.joinSuccessBlock;
  EXPECT_EQ([kit_ joinChannelByKey:@"k" channelName:@"" info:nil uid:1 joinSuccess:nil], -102);
  EXPECT_EQ(kit_.joinSuccessBlock, before);
  TavixPublisherConfiguration* config = [[[TavixPublisherConfiguration alloc] init] autorelease];
  EXPECT_EQ([kit_ configPublisher:config], 0);
  TavixPublisherConfiguration* invalid = [[[TavixPublisherConfiguration alloc] init] autorelease];
  invalid.width = 0;
  EXPECT_EQ([kit_ configPublisher:invalid], -2);
  int result = 1;
  const std::string json = [[config toJsonString] UTF8String];
  EXPECT_EQ(sent(^(TavixRtcEngineKit* k) {
              return [k joinChannelByKey:@"key" channelName:@"c" info:@"mine" uid:2 joinSuccess:nil];
            }, &result),
            std::vector<std::string>{"joinChannel key c " + json + " 2"});
  [kit_ leaveChannel:nil];
  EXPECT_EQ(sent(^(TavixRtcEngineKit* k) {
              return [k joinChannelByKey:@"key" channelName:@"c" info:@"mine" uid:2 joinSuccess:nil];
            }, &result),
            std::vector<std::string>{"joinChannel key c mine 2"});
}

TEST_F(CallMethodsTest, DataStreamsAndCompositingLayouts) {
  NSInteger stream = 9;
  EXPECT_EQ([kit_ createDataStream:nullptr reliable:YES ordered:YES], -2);
  EXPECT_EQ([kit_ createDataStream:&stream reliable:YES ordered:NO], 0);
  EXPECT_EQ(stream, 3);
  TavixRtcVideoCompositingLayout* layout = [[[TavixRtcVideoCompositingLayout alloc] init] autorelease];
  layout.regions = @[];
  EXPECT_EQ([kit_ setVideoCompositingLayout:layout], -2);
  TavixRtcVideoCompositingRegion* region = [[[TavixRtcVideoCompositingRegion alloc] init] autorelease];
  region.uid = 0x100000005ull;
  region.zOrder = 2;
  region.renderMode = 1;
  layout.regions = @[ region ];
  layout.canvasWidth = 640;
  layout.canvasHeight = 360;
  layout.appData = @"\u00e9\u00e8";
  engine_->clear();
  EXPECT_EQ([kit_ setVideoCompositingLayout:layout], 0);
  EXPECT_EQ(engine_->calls(), std::vector<std::string>{"setVideoCompositingLayout 640x360 (null) 4 [5 2 1]"});
}

}  // namespace
