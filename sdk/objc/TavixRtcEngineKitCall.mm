#import "sdk/objc/TavixRtcEngineKitCall.h"

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sdk/objc/parameter_text.h"
#include "sdk/objc/engine_use.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/rtc_engine_parameter_impl.h"

using objc_api::FormatTemplate;
using objc_api::TemplateArg;
using objc_api::WithEngine;
using objc_api::WithParameter;
using tavix::rtc::IRtcEngineEx;
using tavix::rtc::IRtcEngineParameter;

namespace {

// Templates of the parameter path are formatted into at most 510 characters, a
// few into 128-byte buffers; the Foundation-formatted ones have no limit.
constexpr size_t kLongTemplate = 511;
constexpr size_t kShortTemplate = 128;
constexpr size_t kNoLimit = 0;


int SetObject(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key,
              const char* templ, std::initializer_list<TemplateArg> args, size_t limit) {
  std::string text;
  if (FormatTemplate(templ, args, limit, &text) != 0) return -2;
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setObject(key, text.c_str()); });
}

int SetMulti(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* templ,
             std::initializer_list<TemplateArg> args) {
  std::string text;
  if (FormatTemplate(templ, args, kLongTemplate, &text) != 0) return -2;
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setParameters(text.c_str()); });
}

int SetBool(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key, bool value) {
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setBool(key, value); });
}

// An application value that does not fit the engine's int is refused, not cut.
int SetInt(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key, int64_t value) {
  if (value < INT_MIN || value > INT_MAX) return -2;
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setInt(key, static_cast<int>(value)); });
}

int SetUInt(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key, uint64_t value) {
  if (value > UINT_MAX) return -2;
  return WithParameter(lock, engine,
                       [&](IRtcEngineParameter* p) { return p->setUInt(key, static_cast<unsigned>(value)); });
}

int SetNumber(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key, double value) {
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setNumber(key, value); });
}

int SetString(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key, NSString* value) {
  if (value == nil || [value length] == 0) return -2;
  const char* text = [value UTF8String];
  if (text == nullptr) return -2;
  return WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->setString(key, text); });
}

// An unsigned application value as a template integer: past INT64_MAX it stays
// too large for any template type instead of wrapping to a negative number.
TemplateArg Unsigned(NSUInteger value) {
  return TemplateArg::Integer(value > static_cast<NSUInteger>(INT64_MAX) ? INT64_MAX
                                                                        : static_cast<int64_t>(value));
}

TemplateArg Text(NSString* value) { return TemplateArg::Text(value != nil ? [value UTF8String] : nullptr); }

// Null for nil or empty text.
const char* OptionalText(NSString* value) {
  return value != nil && [value length] > 0 ? [value UTF8String] : nullptr;
}

int ReadInt(std::shared_mutex& lock, IRtcEngineEx* const& engine, const char* key) {
  int value = 0;
  int result = WithParameter(lock, engine, [&](IRtcEngineParameter* p) { return p->getInt(key, value); });
  return result != 0 ? result : value;
}

}  // namespace

// Categories are found by the runtime, not the linker: the kit's own object
// refers to this symbol so that a static link keeps this category with it.
extern "C" void TavixRtcEngineKitCallCategory(void) {}

#define KIT _teardownLock, _engine

@implementation TavixRtcEngineKit (Call)

#pragma mark Channel and call

- (int)joinChannelByKey:(NSString*)channelKey
            channelName:(NSString*)channelName
                   info:(NSString*)info
                    uid:(NSUInteger)uid
            joinSuccess:(TavixJoinSuccessBlock)joinSuccessBlock {
  if (channelName == nil || [channelName length] == 0) return -102;
  self.joinSuccessBlock = joinSuccessBlock;
  std::string infoText;
  const char* infoArgument = OptionalText(info);
  if (TavixPublisherConfiguration* config = self.publisherConfig) {
    NSString* json = [config toJsonString];
    if (json == nil) return -2;
    infoText = [json UTF8String];
    infoArgument = infoText.c_str();
  }
  const char* key = OptionalText(channelKey);
  const char* name = [channelName UTF8String];
  if (name == nullptr) return -102;
  return WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->joinChannel(key, name, infoArgument, static_cast<uint32_t>(uid));
  });
}

- (int)startEchoTest:(TavixJoinSuccessBlock)successBlock {
  self.joinSuccessBlock = successBlock;
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->startEchoTest(); });
}

- (int)stopEchoTest {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->stopEchoTest(); });
}

- (int)enableLastmileTest {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->enableLastmileTest(); });
}

- (int)disableLastmileTest {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->disableLastmileTest(); });
}

- (int)renewChannelKey:(NSString*)channelKey {
  const char* key = OptionalText(channelKey);
  if (key == nullptr) return -2;
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->renewChannelKey(key); });
}

- (int)setChannelProfile:(NSInteger)profile {
  self.rtcChannelProfile = profile;
  if (profile < INT_MIN || profile > INT_MAX) return -2;
  return WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->setChannelProfile(static_cast<tavix::rtc::CHANNEL_PROFILE_TYPE>(profile));
  });
}

- (int)setClientRole:(NSInteger)role withKey:(NSString*)permissionKey {
  if (role < INT_MIN || role > INT_MAX) return -2;
  const char* key = permissionKey != nil ? [permissionKey UTF8String] : "";
  if (key == nullptr) return -2;
  return WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->setClientRole(static_cast<tavix::rtc::CLIENT_ROLE_TYPE>(role), key);
  });
}

- (int)setEncryptionMode:(NSString*)encryptionMode {
  const char* mode = OptionalText(encryptionMode);
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->setEncryptionMode(mode); });
}

- (int)setEncryptionSecret:(NSString*)secret {
  const char* text = OptionalText(secret);
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->setEncryptionSecret(text); });
}

- (NSString*)getCallId {
  tavix::util::AutoPtr<tavix::util::IString> callId;
  const int result = WithEngine(KIT, [&](IRtcEngineEx* e) { return e->getCallId(callId); });
  if (result != 0 || !callId) return nil;
  return [NSString stringWithUTF8String:callId->c_str()];
}

- (int)rate:(NSString*)callId rating:(NSInteger)rating description:(NSString*)description {
  if (callId == nil) return -2;
  if (rating < INT_MIN || rating > INT_MAX) return -2;
  const char* callIdText = [callId UTF8String];
  const char* text = description != nil ? [description UTF8String] : nullptr;
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->rate(callIdText, static_cast<int>(rating), text); });
}

- (int)complain:(NSString*)callId description:(NSString*)description {
  if (callId == nil) return -2;
  const char* callIdText = [callId UTF8String];
  const char* text = description != nil ? [description UTF8String] : nullptr;
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->complain(callIdText, text); });
}

- (int)createDataStream:(NSInteger*)streamId reliable:(BOOL)reliable ordered:(BOOL)ordered {
  if (streamId == nullptr) return -2;
  *streamId = 0;
  int created = 0;
  const int result = WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->createDataStream(&created, reliable ? true : false, ordered ? true : false);
  });
  if (result == 0) *streamId = created;
  return result;
}

- (int)sendStreamMessage:(NSInteger)streamId data:(NSData*)data {
  if (data == nil || [data length] == 0) return -2;
  if (streamId < INT_MIN || streamId > INT_MAX) return -2;
  return WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->sendStreamMessage(static_cast<int>(streamId), static_cast<const char*>([data bytes]),
                                [data length]);
  });
}

- (NSString*)getParameter:(NSString*)parameter args:(NSString*)args {
  if (parameter == nil) return nil;
  const char* key = [parameter UTF8String];
  const char* arguments = args != nil ? [args UTF8String] : nullptr;
  std::string text;
  const int result = WithEngine(KIT, [&](IRtcEngineEx* e) {
    tavix::rtc::RtcEngineParameterImpl impl(*e);
    tavix::commons::cjson::JsonWrapper answer;
    const int r = impl.getParameter(key, arguments, answer);
    if (r == 0) text = answer.toString(false);
    return r;
  });
  if (result != 0) return nil;
  // The engine's texts are UTF-8; text that is not gives nil rather than a
  // wrong string.
  return [NSString stringWithUTF8String:text.c_str()];
}

- (int)setLogFile:(NSString*)filePath {
  return SetString(KIT, "rtc.log_file", filePath);
}

- (int)setLogFilter:(NSUInteger)filter {
  return SetUInt(KIT, "rtc.log_filter", filter & 0x80F);
}

- (int)startRecordingService:(NSString*)recordingKey {
  return SetString(KIT, "rtc.api.start_recording_service", recordingKey);
}

- (int)stopRecordingService:(NSString*)recordingKey {
  return SetString(KIT, "rtc.api.stop_recording_service", recordingKey);
}

- (int)refreshRecordingServiceStatus {
  return SetBool(KIT, "rtc.api.query_recording_service_status", true);
}

- (int)configPublisher:(TavixPublisherConfiguration*)config {
  if (config == nil || ![config validate]) return -2;
  // Kept as a copy: the application's later changes do not reach the join.
  self.publisherConfig = config;
  NSLog(@"TavixRtcEngineKit: publisher configured, %ldx%ld, publish URL of %lu characters, raw "
        @"stream URL of %lu characters",
        (long)config.width, (long)config.height, (unsigned long)[config.publishUrl length],
        (unsigned long)[config.rawStreamUrl length]);
  return 0;
}

- (int)setVideoCompositingLayout:(TavixRtcVideoCompositingLayout*)layout {
  if (layout == nil || layout.regions == nil || [layout.regions count] == 0) return -2;
  if (layout.canvasWidth < INT_MIN || layout.canvasWidth > INT_MAX || layout.canvasHeight < INT_MIN ||
      layout.canvasHeight > INT_MAX) {
    return -2;
  }
  std::vector<tavix::rtc::VideoCompositingLayout::Region> regions;
  for (id element in layout.regions) {
    if (![element isKindOfClass:[TavixRtcVideoCompositingRegion class]]) return -2;
    TavixRtcVideoCompositingRegion* r = element;
    tavix::rtc::VideoCompositingLayout::Region region;
    region.uid = static_cast<uint32_t>(r.uid);
    region.x = r.x;
    region.y = r.y;
    region.zOrder = static_cast<int>(r.zOrder);
    region.width = r.width;
    region.height = r.height;
    region.alpha = r.alpha;
    region.renderMode = static_cast<int>(r.renderMode);
    regions.push_back(region);
  }
  tavix::rtc::VideoCompositingLayout native;
  native.canvasWidth = static_cast<int>(layout.canvasWidth);
  native.canvasHeight = static_cast<int>(layout.canvasHeight);
  native.backgroundColor = layout.backgroundColor != nil ? [layout.backgroundColor UTF8String] : nullptr;
  const char* appData = layout.appData != nil ? [layout.appData UTF8String] : nullptr;
  native.appData = appData;
  native.appDataLength = appData != nullptr ? static_cast<int>(strlen(appData)) : 0;
  native.regions = regions.data();
  native.regionCount = static_cast<int>(regions.size());
  return WithEngine(KIT, [&](IRtcEngineEx* e) { return e->setVideoCompositingLayout(native); });
}

- (int)clearVideoCompositingLayout {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->clearVideoCompositingLayout(); });
}

#pragma mark Audio

- (int)enableAudio {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->enableAudio(); });
}

- (int)disableAudio {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->disableAudio(); });
}

- (int)muteLocalAudioStream:(BOOL)mute {
  return SetMulti(KIT, "{\"rtc.audio.mute_me\":%s,\"che.audio.mute_me\":%s}",
                  {TemplateArg::Bool(mute), TemplateArg::Bool(mute)});
}

- (int)muteAllRemoteAudioStreams:(BOOL)mute {
  return SetBool(KIT, "rtc.audio.mute_peers", mute);
}

- (int)muteRemoteAudioStream:(NSUInteger)uid mute:(BOOL)mute {
  return SetObject(KIT, "rtc.audio.mute_peer", "{\"uid\":%u,\"mute\":%s}",
                   {TemplateArg::Uid(uid), TemplateArg::Bool(mute)}, kLongTemplate);
}

- (int)setSpeakerphoneVolume:(NSUInteger)volume {
  return SetInt(KIT, "che.audio.output.volume", volume > INT64_MAX ? INT64_MAX : static_cast<int64_t>(volume));
}

- (int)enableAudioVolumeIndication:(NSInteger)interval smooth:(NSInteger)smooth {
  if (interval < 0) interval = 0;
  return SetObject(KIT, "che.audio.volume_indication", "{\"interval\":%d,\"smooth\":%d}",
                   {TemplateArg::Integer(interval), TemplateArg::Integer(smooth)}, kLongTemplate);
}

- (int)startAudioRecording:(NSString*)filePath {
  return SetString(KIT, "che.audio.start_recording", filePath);
}

- (int)stopAudioRecording {
  return SetBool(KIT, "che.audio.stop_recording", true);
}

- (int)startAudioMixing:(NSString*)filePath loopback:(BOOL)loopback replace:(BOOL)replace cycle:(NSInteger)cycle {
  if (filePath == nil || [filePath length] == 0) return -2;
  return SetObject(KIT, "che.audio.start_file_as_playout",
                   "{\"filePath\":\"%s\",\"loopback\":%s,\"replace\":%s,\"cycle\":%d}",
                   {Text(filePath), TemplateArg::Bool(loopback), TemplateArg::Bool(replace),
                    TemplateArg::Integer(cycle)},
                   kLongTemplate);
}

- (int)stopAudioMixing {
  return SetBool(KIT, "che.audio.stop_file_as_playout", true);
}

- (int)pauseAudioMixing {
  return SetBool(KIT, "che.audio.pause_file_as_playout", true);
}

- (int)resumeAudioMixing {
  return SetBool(KIT, "che.audio.pause_file_as_playout", false);
}

- (int)adjustAudioMixingVolume:(NSInteger)volume {
  return SetInt(KIT, "che.audio.set_file_as_playout_volume", volume);
}

- (int)getAudioMixingDuration {
  return ReadInt(KIT, "che.audio.get_mixing_file_length_ms");
}

- (int)getAudioMixingCurrentPosition {
  return ReadInt(KIT, "che.audio.get_mixing_file_played_ms");
}

- (int)setAudioMixingPosition:(NSInteger)pos {
  return SetInt(KIT, "che.audio.mixing.file.position", pos);
}

- (int)setRecordingAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                              channel:(NSInteger)channel
                                                 mode:(NSInteger)mode
                                       samplesPerCall:(NSInteger)samplesPerCall {
  return SetObject(KIT, "che.audio.set_capture_raw_audio_format",
                   "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}",
                   {TemplateArg::Integer(sampleRate), TemplateArg::Integer(channel),
                    TemplateArg::Integer(mode), TemplateArg::Integer(samplesPerCall)},
                   kLongTemplate);
}

- (int)setPlaybackAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                             channel:(NSInteger)channel
                                                mode:(NSInteger)mode
                                      samplesPerCall:(NSInteger)samplesPerCall {
  return SetObject(KIT, "che.audio.set_render_raw_audio_format",
                   "{\"sampleRate\":%d,\"channelCnt\":%d,\"mode\":%d,\"samplesPerCall\":%d}",
                   {TemplateArg::Integer(sampleRate), TemplateArg::Integer(channel),
                    TemplateArg::Integer(mode), TemplateArg::Integer(samplesPerCall)},
                   kLongTemplate);
}

- (int)setMixedAudioFrameParametersWithSampleRate:(NSInteger)sampleRate samplesPerCall:(NSInteger)samplesPerCall {
  return SetObject(KIT, "che.audio.set_mixed_raw_audio_format", "{\"sampleRate\":%d,\"samplesPerCall\":%d}",
                   {TemplateArg::Integer(sampleRate), TemplateArg::Integer(samplesPerCall)}, kLongTemplate);
}

- (int)adjustRecordingSignalVolume:(NSInteger)volume {
  return SetInt(KIT, "che.audio.record.signal.volume", volume < 0 ? 0 : volume > 400 ? 400 : volume);
}

- (int)adjustPlaybackSignalVolume:(NSInteger)volume {
  return SetInt(KIT, "che.audio.playout.signal.volume", volume < 0 ? 0 : volume > 400 ? 400 : volume);
}

- (int)setHighQualityAudioParametersWithFullband:(BOOL)fullband stereo:(BOOL)stereo fullBitrate:(BOOL)fullBitrate {
  return SetObject(KIT, "che.audio.codec.hq", "{\"fullband\":%s,\"stereo\":%s,\"fullBitrate\":%s}",
                   {TemplateArg::Bool(fullband), TemplateArg::Bool(stereo), TemplateArg::Bool(fullBitrate)},
                   kLongTemplate);
}

- (int)enableInEarMonitoring:(BOOL)enabled {
  return SetBool(KIT, "che.audio.headset.monitoring", enabled);
}

#pragma mark Video

- (int)enableVideo {
  self.videoEnabled = YES;
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->enableVideo(); });
}

- (int)disableVideo {
  self.videoEnabled = NO;
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->disableVideo(); });
}

- (int)enableLocalVideo:(BOOL)enabled {
  const TemplateArg on = TemplateArg::Bool(enabled);
  return SetMulti(KIT,
                  "{\"rtc.video.capture\":%s,\"che.video.local.capture\":%s,\"che.video.local.render\":%s,"
                  "\"che.video.local.send\":%s}",
                  {on, on, on, on});
}

- (int)startPreview {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->startPreview(); });
}

- (int)stopPreview {
  return WithEngine(KIT, [](IRtcEngineEx* e) { return e->stopPreview(); });
}

- (int)setLocalRenderMode:(NSUInteger)mode {
  return [self setRemoteRenderMode:0 mode:mode];
}

- (int)setRemoteRenderMode:(NSUInteger)uid mode:(NSUInteger)mode {
  return SetObject(KIT, "che.video.render_mode", "{\"uid\": %lu, \"mode\": %d}",
                   {TemplateArg::Uid(uid), Unsigned(mode)}, kShortTemplate);
}

- (int)switchView:(NSUInteger)uid1 andAnother:(NSUInteger)uid2 {
  return SetObject(KIT, "che.video.switch_view_by_uid", "{\"uid1\": %lu, \"uid2\": %lu}",
                   {TemplateArg::Uid(uid1), TemplateArg::Uid(uid2)}, kShortTemplate);
}

- (int)switchCamera {
  self.cameraIndex = self.cameraIndex != 0 ? 0 : 1;
  return [self setVideoCamera:self.cameraIndex];
}

- (int)setVideoCamera:(int)index {
  return SetNumber(KIT, "che.video.local.camera_index", static_cast<double>(index));
}

- (int)muteLocalVideoStream:(BOOL)mute {
  self.videoMuteMe = mute;
  return SetMulti(KIT, "{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}",
                  {TemplateArg::Bool(mute), TemplateArg::Bool(!mute)});
}

- (int)muteAllRemoteVideoStreams:(BOOL)mute {
  self.videoMuteAllPeers = mute;
  return SetBool(KIT, "rtc.video.mute_peers", mute);
}

- (int)muteRemoteVideoStream:(NSUInteger)uid mute:(BOOL)mute {
  return SetObject(KIT, "rtc.video.mute_peer", "{\"uid\":%u,\"mute\":%s}",
                   {TemplateArg::Uid(uid), TemplateArg::Bool(mute)}, kLongTemplate);
}

- (int)stopAllRemoteVideo {
  return SetBool(KIT, "che.video.peer.stop_all_renders", true);
}

- (int)enableRemoteVideo:(BOOL)enabled andUid:(NSUInteger)uid {
  return SetObject(KIT, "che.video.peer.receive", "{\"enable\":%s, \"uid\":%lu}",
                   {TemplateArg::Bool(enabled), TemplateArg::Uid(uid)}, kShortTemplate);
}

- (int)stopRemoteVideo:(NSUInteger)uid {
  return SetNumber(KIT, "che.video.peer.stop_video", static_cast<double>(static_cast<uint32_t>(uid)));
}

- (int)setVideoProfile:(NSInteger)profile swapWidthAndHeight:(BOOL)swap {
  if (profile < INT_MIN || profile > INT_MAX) return -2;
  return WithEngine(KIT, [&](IRtcEngineEx* e) {
    return e->setVideoProfile(static_cast<int>(profile), swap ? true : false);
  });
}

- (int)enableLocalVideoCapture:(BOOL)enabled {
  return SetBool(KIT, "che.video.local.capture", enabled);
}

- (int)enableLocalVideoRender:(BOOL)enabled {
  return SetBool(KIT, "che.video.local.render", enabled);
}

- (int)enableLocalVideoSend:(BOOL)enabled {
  return SetMulti(KIT, "{\"rtc.video.mute_me\":%s,\"che.video.local.send\":%s}",
                  {TemplateArg::Bool(!enabled), TemplateArg::Bool(enabled)});
}

- (int)setViewOrietation:(NSInteger)orientation {
  return SetObject(KIT, "che.video.view_orientation", "{\"uid\":0, \"orientation\": %d}",
                   {TemplateArg::Integer(orientation)}, kShortTemplate);
}

- (int)enableDualStreamMode:(BOOL)enabled {
  return SetMulti(KIT, "{\"rtc.dual_stream_mode\":%s,\"che.video.enableLowBitRateStream\":%s}",
                  {TemplateArg::Bool(enabled), TemplateArg::Bool(enabled)});
}

- (int)setRemoteVideoStream:(NSUInteger)uid type:(NSInteger)streamType {
  return SetObject(KIT, "rtc.video.set_remote_video_stream", "{\"uid\":%u,\"stream\":%d}",
                   {TemplateArg::Uid(uid), TemplateArg::Integer(streamType)}, kLongTemplate);
}

- (int)enableWebSdkInteroperability:(BOOL)enabled {
  return SetMulti(KIT, "{\"rtc.video.web_h264_interop_enable\":%s,\"che.video.web_h264_interop_enable\":%s}",
                  {TemplateArg::Bool(enabled), TemplateArg::Bool(enabled)});
}

- (int)setVideoQualityParameters:(BOOL)preferFrameRate {
  return SetBool(KIT, "rtc.video.prefer_frame_rate", preferFrameRate);
}

#pragma mark Sound effects

- (double)getEffectsVolume {
  double volume = 0;
  const int result = WithParameter(KIT, [&](IRtcEngineParameter* p) {
    return p->getNumber("che.audio.game_get_effects_volume", volume);
  });
  return result == 0 ? volume : 0;
}

- (int)setEffectsVolume:(double)volume {
  return SetNumber(KIT, "che.audio.game_set_effects_volume", volume);
}

- (int)playEffect:(int)soundId filePath:(NSString*)filePath loop:(BOOL)loop pitch:(double)pitch pan:(double)pan gain:(double)gain {
  return SetObject(KIT, "che.audio.game_play_effect",
                   "{\"soundId\":%d,\"filePath\":\"%@\",\"loop\":%d,\"pitch\":%f,\"pan\":%f,\"gain\":%f}",
                   {TemplateArg::Integer(soundId), Text(filePath), TemplateArg::Bool(loop),
                    TemplateArg::Double(pitch), TemplateArg::Double(pan), TemplateArg::Double(gain)},
                   kNoLimit);
}

- (int)stopEffect:(int)soundId {
  return SetInt(KIT, "che.audio.game_stop_effect", soundId);
}

- (int)stopAllEffects {
  return SetBool(KIT, "che.audio.game_stop_all_effects", true);
}

- (int)preloadEffect:(int)soundId filePath:(NSString*)filePath {
  return SetObject(KIT, "che.audio.game_preload_effect", "{\"soundId\":%d,\"filePath\":\"%@\"}",
                   {TemplateArg::Integer(soundId), Text(filePath)}, kNoLimit);
}

- (int)unloadEffect:(int)soundId {
  return SetInt(KIT, "che.audio.game_unload_effect", soundId);
}

- (int)pauseEffect:(int)soundId {
  return SetInt(KIT, "che.audio.game_pause_effect", soundId);
}

- (int)pauseAllEffects {
  return SetBool(KIT, "che.audio.game_pause_all_effects", true);
}

- (int)resumeEffect:(int)soundId {
  return SetInt(KIT, "che.audio.game_resume_effect", soundId);
}

- (int)resumeAllEffects {
  return SetBool(KIT, "che.audio.game_resume_all_effects", true);
}

@end
