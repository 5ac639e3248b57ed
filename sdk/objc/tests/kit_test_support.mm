#import "sdk/objc/tests/kit_test_support.h"

#include "platform/dispatch/dispatch.h"

namespace {
NSString* Stats(TavixRtcStats* s) {
  return [NSString stringWithFormat:@"%lu %lu %lu %lu %lu %lu %lu %lu %g %g", (unsigned long)s.duration,
          (unsigned long)s.txBytes, (unsigned long)s.rxBytes, (unsigned long)s.users,
          (unsigned long)s.txAudioKBitrate, (unsigned long)s.rxAudioKBitrate,
          (unsigned long)s.txVideoKBitrate, (unsigned long)s.rxVideoKBitrate, s.cpuAppUsage,
          s.cpuTotalUsage];
}

NSString* Speakers(NSArray* speakers) {
  NSMutableString* text = [NSMutableString string];
  for (TavixRtcAudioVolumeInfo* info in speakers) {
    [text appendFormat:@"[%lu:%lu]", (unsigned long)info.uid, (unsigned long)info.volume];
  }
  return text;
}
}  // namespace

#define Line(...) [self note:std::string([[NSString stringWithFormat:__VA_ARGS__] UTF8String])]

@implementation RecordingDelegate
- (std::vector<std::string>)lines {
  std::lock_guard<std::mutex> hold(_mutex);
  return _lines;
}
- (std::vector<std::string>)queues {
  std::lock_guard<std::mutex> hold(_mutex);
  return _queues;
}
- (void)clear {
  std::lock_guard<std::mutex> hold(_mutex);
  _lines.clear();
  _queues.clear();
}
- (void)note:(const std::string&)line {
  std::lock_guard<std::mutex> hold(_mutex);
  _lines.push_back(line);
  _queues.push_back(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL));
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didJoinChannel:(NSString*)c withUid:(NSUInteger)u elapsed:(NSInteger)el {
  (void)e;
  Line(@"join %@ %lu %ld", c, (unsigned long)u, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didRejoinChannel:(NSString*)c withUid:(NSUInteger)u elapsed:(NSInteger)el {
  (void)e;
  Line(@"rejoin %@ %lu %ld", c, (unsigned long)u, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didOccurWarning:(NSInteger)c {
  (void)e;
  Line(@"warning %ld", (long)c);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didOccurError:(NSInteger)c {
  (void)e;
  Line(@"error %ld", (long)c);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e audioQualityOfUid:(NSUInteger)u quality:(NSInteger)q delay:(NSUInteger)d lost:(NSUInteger)l {
  (void)e;
  Line(@"audioQuality %lu %ld %lu %lu", (unsigned long)u, (long)q, (unsigned long)d, (unsigned long)l);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e reportAudioVolumeIndicationOfSpeakers:(NSArray*)s totalVolume:(NSInteger)t {
  (void)e;
  Line(@"volume %@ %ld", Speakers(s), (long)t);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didLeaveChannelWithStats:(TavixRtcStats*)s {
  (void)e;
  Line(@"leave %@", Stats(s));
}
- (void)rtcEngine:(TavixRtcEngineKit*)e reportRtcStats:(TavixRtcStats*)s {
  (void)e;
  Line(@"stats %@", Stats(s));
}
- (void)rtcEngine:(TavixRtcEngineKit*)e device:(NSString*)d type:(NSInteger)t stateChanged:(NSInteger)s {
  (void)e;
  Line(@"device %@ %ld %ld", d, (long)t, (long)s);
}
- (void)rtcEngineMediaEngineDidAudioMixingFinish:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"mixingFinished");
}
- (void)rtcEngine:(TavixRtcEngineKit*)e networkQuality:(NSUInteger)u txQuality:(NSInteger)t rxQuality:(NSInteger)r {
  (void)e;
  Line(@"network %lu %ld %ld", (unsigned long)u, (long)t, (long)r);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e lastmileQuality:(NSInteger)q {
  (void)e;
  Line(@"lastmile %ld", (long)q);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e firstLocalVideoFrameWithSize:(NSSize)s elapsed:(NSInteger)el {
  (void)e;
  Line(@"firstLocalVideo %gx%g %ld", s.width, s.height, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e firstRemoteVideoDecodedOfUid:(NSUInteger)u size:(NSSize)s elapsed:(NSInteger)el {
  (void)e;
  Line(@"firstRemoteDecoded %lu %gx%g %ld", (unsigned long)u, s.width, s.height, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e videoSizeChangedOfUid:(NSUInteger)u size:(NSSize)s rotation:(NSInteger)r {
  (void)e;
  Line(@"sizeChanged %lu %gx%g %ld", (unsigned long)u, s.width, s.height, (long)r);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e firstRemoteVideoFrameOfUid:(NSUInteger)u size:(NSSize)s elapsed:(NSInteger)el {
  (void)e;
  Line(@"firstRemoteFrame %lu %gx%g %ld", (unsigned long)u, s.width, s.height, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didJoinedOfUid:(NSUInteger)u elapsed:(NSInteger)el {
  (void)e;
  Line(@"userJoined %lu %ld", (unsigned long)u, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didOfflineOfUid:(NSUInteger)u reason:(NSUInteger)r {
  (void)e;
  Line(@"userOffline %lu %lu", (unsigned long)u, (unsigned long)r);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didAudioMuted:(BOOL)m byUid:(NSUInteger)u {
  (void)e;
  Line(@"audioMuted %d %lu", (int)m, (unsigned long)u);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didVideoMuted:(BOOL)m byUid:(NSUInteger)u {
  (void)e;
  Line(@"videoMuted %d %lu", (int)m, (unsigned long)u);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didVideoEnabled:(BOOL)m byUid:(NSUInteger)u {
  (void)e;
  Line(@"videoEnabled %d %lu", (int)m, (unsigned long)u);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didApiCallExecute:(NSString*)a error:(NSInteger)c {
  (void)e;
  Line(@"api %@ %ld", a, (long)c);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e localVideoStats:(TavixRtcLocalVideoStats*)s {
  (void)e;
  Line(@"localVideoStats %lu %lu", (unsigned long)s.sentBitrate, (unsigned long)s.sentFrameRate);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e remoteVideoStats:(TavixRtcRemoteVideoStats*)s {
  (void)e;
  Line(@"remoteVideoStats %lu %lu %lu %lu %lu %lu %ld", (unsigned long)s.uid, (unsigned long)s.delay, (unsigned long)s.width, (unsigned long)s.height, (unsigned long)s.receivedBitrate, (unsigned long)s.receivedFrameRate, (long)s.rxStreamType);
}
- (void)rtcEngineCameraDidReady:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"cameraReady");
}
- (void)rtcEngineVideoDidStop:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"videoStopped");
}
- (void)rtcEngineConnectionDidLost:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"connectionLost");
}
- (void)rtcEngineConnectionDidInterrupted:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"connectionInterrupted");
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didRefreshRecordingServiceStatus:(NSInteger)s {
  (void)e;
  Line(@"recording %ld", (long)s);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e receiveStreamMessageFromUid:(NSUInteger)u streamId:(NSInteger)s data:(NSData*)d {
  (void)e;
  Line(@"message %lu %ld %@", (unsigned long)u, (long)s, [[[NSString alloc] initWithData:d encoding:NSUTF8StringEncoding] autorelease]);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didOccurStreamMessageErrorFromUid:(NSUInteger)u streamId:(NSInteger)s error:(NSInteger)c missed:(NSInteger)m cached:(NSInteger)k {
  (void)e;
  Line(@"messageError %lu %ld %ld %ld %ld", (unsigned long)u, (long)s, (long)c, (long)m, (long)k);
}
- (void)rtcEngineMediaEngineDidLoaded:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"mediaLoaded");
}
- (void)rtcEngineMediaEngineDidStartCall:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"mediaStartCall");
}
- (void)rtcEngineRequestChannelKey:(TavixRtcEngineKit*)e {
  (void)e;
  Line(@"requestKey");
}
- (void)rtcEngine:(TavixRtcEngineKit*)e firstLocalAudioFrame:(NSInteger)el {
  (void)e;
  Line(@"firstLocalAudio %ld", (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e firstRemoteAudioFrameOfUid:(NSUInteger)u elapsed:(NSInteger)el {
  (void)e;
  Line(@"firstRemoteAudio %lu %ld", (unsigned long)u, (long)el);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e audioTransportQualityOfUid:(NSUInteger)u delay:(NSUInteger)d lost:(NSUInteger)l {
  (void)e;
  Line(@"audioTransport %lu %lu %lu", (unsigned long)u, (unsigned long)d, (unsigned long)l);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e videoTransportQualityOfUid:(NSUInteger)u delay:(NSUInteger)d lost:(NSUInteger)l {
  (void)e;
  Line(@"videoTransport %lu %lu %lu", (unsigned long)u, (unsigned long)d, (unsigned long)l);
}
- (void)rtcEngine:(TavixRtcEngineKit*)e didAudioRouteChanged:(NSInteger)r {
  (void)e;
  Line(@"route %ld", (long)r);
}
@end

void DrainDelegateQueue() {
  dispatch_sync([TavixRtcEngineKit sharedDelegateExecutionQueue], ^{
  });
}
