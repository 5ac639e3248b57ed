// The engine kit: one engine, its event bridge, the application's delegate and
// blocks. Events reach the application on the main queue or on the one serial
// delegate queue, never on the engine's threads.
//
// Manual retain/release. The delegate is not retained: an application clears it
// (setTavixRtcEngineDelegate:nil) before freeing the delegate. Block properties
// copy their value; their getters give the kit's own copy, valid while the
// property keeps it.
#pragma once

#import <Foundation/Foundation.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"
#import "sdk/objc/TavixObjects.h"
#import "sdk/objc/TavixPublisherConfiguration.h"

namespace tavix {
namespace rtc {
class IRtcEngineEx;
class IRtcEngineEventHandler;
class AudioDeviceManager;
class VideoDeviceManager;
}  // namespace rtc
}  // namespace tavix

namespace objc_api {
class VideoSourceEx;
}

@class TavixRtcEngineKit;

// Every selector is optional; the kit is always the first argument.
@protocol TavixRtcEngineDelegate <NSObject>
@optional
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    didJoinChannel:(NSString*)channel
           withUid:(NSUInteger)uid
           elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    didRejoinChannel:(NSString*)channel
             withUid:(NSUInteger)uid
             elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didOccurWarning:(NSInteger)warningCode;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didOccurError:(NSInteger)errorCode;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    audioQualityOfUid:(NSUInteger)uid
              quality:(NSInteger)quality
                delay:(NSUInteger)delay
                 lost:(NSUInteger)lost;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    reportAudioVolumeIndicationOfSpeakers:(NSArray*)speakers
                              totalVolume:(NSInteger)totalVolume;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didLeaveChannelWithStats:(TavixRtcStats*)stats;
- (void)rtcEngine:(TavixRtcEngineKit*)engine reportRtcStats:(TavixRtcStats*)stats;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
           device:(NSString*)deviceId
             type:(NSInteger)deviceType
     stateChanged:(NSInteger)state;
- (void)rtcEngineMediaEngineDidAudioMixingFinish:(TavixRtcEngineKit*)engine;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    networkQuality:(NSUInteger)uid
         txQuality:(NSInteger)txQuality
         rxQuality:(NSInteger)rxQuality;
- (void)rtcEngine:(TavixRtcEngineKit*)engine lastmileQuality:(NSInteger)quality;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    firstLocalVideoFrameWithSize:(NSSize)size
                         elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    firstRemoteVideoDecodedOfUid:(NSUInteger)uid
                            size:(NSSize)size
                         elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    videoSizeChangedOfUid:(NSUInteger)uid
                     size:(NSSize)size
                 rotation:(NSInteger)rotation;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    firstRemoteVideoFrameOfUid:(NSUInteger)uid
                          size:(NSSize)size
                       elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didJoinedOfUid:(NSUInteger)uid elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didOfflineOfUid:(NSUInteger)uid reason:(NSUInteger)reason;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didAudioMuted:(BOOL)muted byUid:(NSUInteger)uid;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didVideoMuted:(BOOL)muted byUid:(NSUInteger)uid;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didVideoEnabled:(BOOL)enabled byUid:(NSUInteger)uid;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didApiCallExecute:(NSString*)api error:(NSInteger)error;
- (void)rtcEngine:(TavixRtcEngineKit*)engine localVideoStats:(TavixRtcLocalVideoStats*)stats;
- (void)rtcEngine:(TavixRtcEngineKit*)engine remoteVideoStats:(TavixRtcRemoteVideoStats*)stats;
- (void)rtcEngineCameraDidReady:(TavixRtcEngineKit*)engine;
- (void)rtcEngineVideoDidStop:(TavixRtcEngineKit*)engine;
- (void)rtcEngineConnectionDidLost:(TavixRtcEngineKit*)engine;
- (void)rtcEngineConnectionDidInterrupted:(TavixRtcEngineKit*)engine;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didRefreshRecordingServiceStatus:(NSInteger)status;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    receiveStreamMessageFromUid:(NSUInteger)uid
                       streamId:(NSInteger)streamId
                           data:(NSData*)data;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    didOccurStreamMessageErrorFromUid:(NSUInteger)uid
                             streamId:(NSInteger)streamId
                                error:(NSInteger)error
                               missed:(NSInteger)missed
                               cached:(NSInteger)cached;
- (void)rtcEngineMediaEngineDidLoaded:(TavixRtcEngineKit*)engine;
- (void)rtcEngineMediaEngineDidStartCall:(TavixRtcEngineKit*)engine;
- (void)rtcEngineRequestChannelKey:(TavixRtcEngineKit*)engine;
- (void)rtcEngine:(TavixRtcEngineKit*)engine firstLocalAudioFrame:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    firstRemoteAudioFrameOfUid:(NSUInteger)uid
                       elapsed:(NSInteger)elapsed;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    audioTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost;
- (void)rtcEngine:(TavixRtcEngineKit*)engine
    videoTransportQualityOfUid:(NSUInteger)uid
                         delay:(NSUInteger)delay
                          lost:(NSUInteger)lost;
- (void)rtcEngine:(TavixRtcEngineKit*)engine didAudioRouteChanged:(NSInteger)routing;
@end

typedef void (^TavixAudioQualityBlock)(NSUInteger uid, NSInteger quality, NSUInteger delay,
                                       NSUInteger lost);
typedef void (^TavixErrorBlock)(NSInteger code);
typedef void (^TavixVoidBlock)(void);
typedef void (^TavixJoinSuccessBlock)(NSString* channel, NSUInteger uid, NSInteger elapsed);
typedef void (^TavixAudioVolumeIndicationBlock)(NSArray* speakers, NSInteger totalVolume);
typedef void (^TavixRtcStatsBlock)(TavixRtcStats* stats);
typedef void (^TavixNetworkQualityBlock)(NSUInteger uid, NSInteger txQuality, NSInteger rxQuality);
typedef void (^TavixLastmileQualityBlock)(NSInteger quality);
typedef void (^TavixVideoFrameBlock)(NSInteger width, NSInteger height, NSInteger elapsed);
typedef void (^TavixRemoteVideoFrameBlock)(NSUInteger uid, NSInteger width, NSInteger height,
                                           NSInteger elapsed);
typedef void (^TavixUserJoinedBlock)(NSUInteger uid, NSInteger elapsed);
typedef void (^TavixUserOfflineBlock)(NSUInteger uid);
typedef void (^TavixUserMuteBlock)(NSUInteger uid, BOOL muted);
typedef void (^TavixLocalVideoStatBlock)(NSUInteger sentBitrate, NSUInteger sentFrameRate);
typedef void (^TavixRemoteVideoStatBlock)(NSUInteger uid, NSUInteger delay,
                                          NSUInteger receivedBitrate, NSUInteger receivedFrameRate);
typedef void (^TavixMediaEngineEventBlock)(NSInteger code);
typedef void (^TavixVendorMessageBlock)(NSUInteger uid, NSData* data);
typedef void (^TavixDelegateBlock)(id<TavixRtcEngineDelegate> delegate);

// The 23 block slots, in the kit's declared order.
#define TAVIX_KIT_BLOCKS(X)                                                          \
  X(TavixAudioQualityBlock, audioQualityBlock, setAudioQualityBlock)                 \
  X(TavixErrorBlock, errorBlock, setErrorBlock)                                      \
  X(TavixVoidBlock, cameraReadyBlock, setCameraReadyBlock)                           \
  X(TavixJoinSuccessBlock, joinSuccessBlock, setJoinSuccessBlock)                    \
  X(TavixJoinSuccessBlock, rejoinSuccessBlock, setRejoinSuccessBlock)                \
  X(TavixAudioVolumeIndicationBlock, audioVolumeIndicationBlock,                     \
    setAudioVolumeIndicationBlock)                                                   \
  X(TavixRtcStatsBlock, rtcStatsBlock, setRtcStatsBlock)                             \
  X(TavixRtcStatsBlock, leaveChannelBlock, setLeaveChannelBlock)                     \
  X(TavixNetworkQualityBlock, networkQualityBlock, setNetworkQualityBlock)           \
  X(TavixLastmileQualityBlock, lastmileQualityBlock, setLastmileQualityBlock)        \
  X(TavixVideoFrameBlock, firstLocalVideoFrameBlock, setFirstLocalVideoFrameBlock)   \
  X(TavixRemoteVideoFrameBlock, firstRemoteVideoDecodedBlock,                        \
    setFirstRemoteVideoDecodedBlock)                                                 \
  X(TavixRemoteVideoFrameBlock, firstRemoteVideoFrameBlock,                          \
    setFirstRemoteVideoFrameBlock)                                                   \
  X(TavixUserJoinedBlock, userJoinedBlock, setUserJoinedBlock)                       \
  X(TavixUserOfflineBlock, userOfflineBlock, setUserOfflineBlock)                    \
  X(TavixUserMuteBlock, userMuteAudioBlock, setUserMuteAudioBlock)                   \
  X(TavixUserMuteBlock, userMuteVideoBlock, setUserMuteVideoBlock)                   \
  X(TavixLocalVideoStatBlock, localVideoStatBlock, setLocalVideoStatBlock)           \
  X(TavixRemoteVideoStatBlock, remoteVideoStatBlock, setRemoteVideoStatBlock)        \
  X(TavixVoidBlock, connectionLostBlock, setConnectionLostBlock)                     \
  X(TavixMediaEngineEventBlock, mediaEngineEventBlock, setMediaEngineEventBlock)     \
  X(TavixVendorMessageBlock, vendorMessageBlock, setVendorMessageBlock)              \
  X(TavixVoidBlock, checkAVUrlCompletionBlock, setCheckAVUrlCompletionBlock)

@interface TavixRtcEngineKit : NSObject {
  objc_api::VideoSourceEx* _extVideoSource;
  std::mutex _lockSource;
  std::vector<uint8_t> _tempVideoBuffer;
  std::atomic<bool> _joined;
  BOOL _videoEnabled;
  BOOL _started;
  BOOL _videoMuteMe;
  BOOL _videoMuteAllPeers;
  // Set under _kitLock, so that a queued block never retains a kit whose last
  // release has begun.
  std::atomic<bool> _destroying;
  std::atomic<bool> _isDispatchedMainQueue;
  int _cameraIndex;
  BOOL _monitoringDevices;
  tavix::rtc::IRtcEngineEx* _engine;
  id<TavixRtcEngineDelegate> _tavixRtcEngineDelegate;  // not retained
#define TAVIX_KIT_BLOCK_IVAR(Type, name, setter) Type _##name;
  TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_IVAR)
#undef TAVIX_KIT_BLOCK_IVAR
  tavix::rtc::IRtcEngineEventHandler* _eventHandler;
  tavix::rtc::AudioDeviceManager* _padm;
  tavix::rtc::VideoDeviceManager* _pvdm;
  NSMutableArray* _audioPlayoutDevices;
  NSInteger _rtcChannelProfile;
  NSMutableDictionary* _userViews;
  TavixPublisherConfiguration* _publisherConfig;
  // Guards the destroying flag's setting, the retains of queued blocks and the
  // kit's object properties.
  std::mutex _kitLock;
  // Guards the delegate slot alone, so that deliveries reading it do not wait
  // on the engine's thread queuing the next event.
  std::mutex _delegateLock;
  // Guards the block slots.
  std::mutex _blockLock;
  // Held shared by every use of the engine, the managers and the bridge; taken
  // exclusively by teardown, which deletes them. Engine callbacks only try it.
  std::shared_mutex _teardownLock;
  // The canvases the engine was handed, by uid (0: the local one), kept alive
  // while the engine may draw into their views.
  std::map<uint32_t, TavixRtcVideoCanvas*> _canvases;
  std::mutex _canvasLock;
  // Serialises manager creation, the device methods, the playout list and plug
  // notices, which the application, CoreAudio's thread and the notification
  // centre may run at once.
  std::recursive_mutex _deviceLock;
  // Guards turning device monitoring on and off, and nothing else: removing the
  // audio listener waits for a running listener, which takes the other locks.
  std::mutex _monitorLock;
}

@property(nonatomic) BOOL joined;
@property(nonatomic) BOOL videoEnabled;
@property(nonatomic) BOOL started;
@property(nonatomic) BOOL videoMuteMe;
@property(nonatomic) BOOL videoMuteAllPeers;
@property BOOL destroying;
@property BOOL isDispatchedMainQueue;
@property(nonatomic) int cameraIndex;
@property(nonatomic, readonly) tavix::rtc::IRtcEngineEx* engine;
@property(nonatomic, assign) id<TavixRtcEngineDelegate> tavixRtcEngineDelegate;
#define TAVIX_KIT_BLOCK_PROPERTY(Type, name, setter) @property(nonatomic, copy) Type name;
TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_PROPERTY)
#undef TAVIX_KIT_BLOCK_PROPERTY
@property(nonatomic, readonly) tavix::rtc::IRtcEngineEventHandler* eventHandler;
@property(nonatomic, retain) NSMutableArray* audioPlayoutDevices;
@property(nonatomic) NSInteger rtcChannelProfile;
// A dictionary that locks each access, so that the application may change it
// while the bridge reads it.
@property(nonatomic, retain) NSMutableDictionary* userViews;
@property(nonatomic, copy) TavixPublisherConfiguration* publisherConfig;

+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                             delegate:(id<TavixRtcEngineDelegate>)delegate;
+ (instancetype)sharedEngineWithAppId:(NSString*)appId error:(TavixErrorBlock)errorBlock;
// Retained and autoreleased, so a concurrent replacement cannot free it under
// the caller.
+ (TavixRtcEngineKit*)getTavixRtcEngineKit;
+ (void)setTavixRtcEngineKit:(TavixRtcEngineKit*)kit;
+ (void)destroy;
+ (dispatch_queue_t)sharedDelegateExecutionQueue;
+ (NSString*)getSdkVersion;
+ (NSString*)getMediaEngineVersion;

- (instancetype)initEngineKitWithAppId:(NSString*)appId
                              delegate:(id<TavixRtcEngineDelegate>)delegate;
- (instancetype)initEngineKitWithAppId:(NSString*)appId error:(TavixErrorBlock)errorBlock;
// Ownership of |handler| passes to the kit.
- (instancetype)doInitialize:(NSString*)appId
                     handler:(tavix::rtc::IRtcEngineEventHandler*)handler
                 isExHandler:(BOOL)isExHandler
                    delegate:(id<TavixRtcEngineDelegate>)delegate
                       error:(TavixErrorBlock)errorBlock;
- (int)enableMainQueueDispatch:(BOOL)enabled;
- (void)executeDelegateBlock:(TavixDelegateBlock)block;
- (tavix::rtc::IRtcEngineEx*)getNativeHandle;

// The delegate, retained for the caller (nil when none): the caller releases it.
- (id<TavixRtcEngineDelegate>)copyDelegate;

// Block setters by the events' names; nil clears.
- (void)audioVolumeIndicationBlock:(TavixAudioVolumeIndicationBlock)block;
- (void)rtcStatsBlock:(TavixRtcStatsBlock)block;
- (void)leaveChannelBlock:(TavixRtcStatsBlock)block;
- (void)audioQualityBlock:(TavixAudioQualityBlock)block;
- (void)networkQualityBlock:(TavixNetworkQualityBlock)block;
- (void)lastmileQualityBlock:(TavixLastmileQualityBlock)block;
- (void)mediaEngineEventBlock:(TavixMediaEngineEventBlock)block;
- (void)firstLocalVideoFrameBlock:(TavixVideoFrameBlock)block;
- (void)firstRemoteVideoDecodedBlock:(TavixRemoteVideoFrameBlock)block;
- (void)firstRemoteVideoFrameBlock:(TavixRemoteVideoFrameBlock)block;
- (void)userJoinedBlock:(TavixUserJoinedBlock)block;
- (void)userOfflineBlock:(TavixUserOfflineBlock)block;
- (void)userMuteAudioBlock:(TavixUserMuteBlock)block;
- (void)userMuteVideoBlock:(TavixUserMuteBlock)block;
- (void)localVideoStatBlock:(TavixLocalVideoStatBlock)block;
- (void)remoteVideoStatBlock:(TavixRemoteVideoStatBlock)block;
- (void)cameraReadyBlock:(TavixVoidBlock)block;
- (void)connectionLostBlock:(TavixVoidBlock)block;
- (void)rejoinChannelSuccessBlock:(TavixJoinSuccessBlock)block;

// The call methods the event bridge itself uses.
- (int)setParameters:(NSString*)options;
- (int)setupRemoteVideo:(TavixRtcVideoCanvas*)remote;
- (int)setupLocalVideo:(TavixRtcVideoCanvas*)local;
- (int)leaveChannel:(TavixRtcStatsBlock)leaveChannelBlock;
// Device-change monitoring; idempotent.
- (void)monitorDeviceChange:(BOOL)enabled;
@end
