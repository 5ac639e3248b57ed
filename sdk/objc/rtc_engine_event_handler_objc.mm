#include "sdk/objc/rtc_engine_event_handler_objc.h"

#include <Block.h>

#include <cstdio>
#include <mutex>

#import "sdk/objc/TavixRtcEngineKitInternal.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KOLVANE_TSAN_OBJC 1
#endif
#endif

namespace tavix {
namespace rtc {
namespace {

// One callback's hold on the kit: the teardown lock shared (when no teardown
// runs) and, for the callbacks whose conversion autoreleases (texts, data, the
// waiting-canvas lookup), an autorelease pool; the others make their objects
// with alloc and release them, and go without one, which keeps the frequent
// statistics events cheap.
class CallbackScope {
 public:
  explicit CallbackScope(void* kit, bool autoreleases = false) : kit_(static_cast<TavixRtcEngineKit*>(kit)) {
    entered_ = kit_ != nil && [kit_ tryEnterCallback];
    if (entered_ && autoreleases) pool_ = [[NSAutoreleasePool alloc] init];
  }
  ~CallbackScope() {
    if (!entered_) return;
    if (pool_ != nil) [pool_ release];
    [kit_ leaveCallback];
  }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

  explicit operator bool() const { return entered_; }
  TavixRtcEngineKit* kit() const { return kit_; }

 private:
  TavixRtcEngineKit* kit_;
  bool entered_ = false;
  NSAutoreleasePool* pool_ = nil;
};

// An object held by a queued block: blocks here retain no captured object, but
// they copy and destroy captured C++ values, so this holder keeps the object
// alive exactly as long as the block, whether it runs or is dropped.
template <typename T>
class Held {
 public:
  explicit Held(T* object) : object_([object retain]) {}
  Held(const Held& other) : object_([other.object_ retain]) {}
  Held& operator=(const Held&) = delete;
  ~Held() {
#if KOLVANE_TSAN_OBJC
    // The runtime's reference count is not instrumented, so the thread
    // checker sees no order between a block's reads of the object on the
    // delegate queue and the last release, and so its free, on the thread
    // that queued it. Under the checker the holders let go one at a time.
    std::lock_guard<std::mutex> order(ReleaseOrder());
#endif
    [object_ release];
  }
  T* get() const { return object_; }

 private:
#if KOLVANE_TSAN_OBJC
  static std::mutex& ReleaseOrder() {
    static std::mutex mutex;
    return mutex;
  }
#endif
  T* object_;
};

// A block property's value as the callback read it; released when the callback
// returns (the queued block holds its own copy).
template <typename B>
class BlockCopy {
 public:
  explicit BlockCopy(B block) : block_(block) {}
  ~BlockCopy() {
    if (block_ != nullptr) Block_release(block_);
  }
  BlockCopy(const BlockCopy&) = delete;
  BlockCopy& operator=(const BlockCopy&) = delete;
  B get() const { return block_; }

 private:
  B block_;
};

// Null, or text that is not UTF-8, gives nil.
NSString* Text(const char* text) {
  return text != nullptr ? [NSString stringWithUTF8String:text] : nil;
}

NSSize Size(int width, int height) {
  return NSMakeSize(static_cast<double>(width), static_cast<double>(height));
}

}  // namespace

void RtcEngineEventHandlerIosImpl::onJoin(bool rejoin, const char* channel, unsigned int uid,
                                          int elapsed) {
  CallbackScope scope(engineKit_, true);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  kit.joined = YES;
  if (channel == nullptr) return;
  Held<NSString> text(Text(channel));
  NSUInteger u = uid;
  NSInteger e = elapsed;
  BlockCopy<TavixJoinSuccessBlock> block(rejoin ? [kit rejoinSuccessBlockCopy]
                                                : [kit joinSuccessBlockCopy]);
  TavixJoinSuccessBlock b = block.get();
  if (rejoin) {
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
      if (b != nullptr) {
        b(text.get(), u, e);
      } else if ([d respondsToSelector:@selector(rtcEngine:didRejoinChannel:withUid:elapsed:)]) {
        [d rtcEngine:kit didRejoinChannel:text.get() withUid:u elapsed:e];
      }
    }];
  } else {
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
      if (b != nullptr) {
        b(text.get(), u, e);
      } else if ([d respondsToSelector:@selector(rtcEngine:didJoinChannel:withUid:elapsed:)]) {
        [d rtcEngine:kit didJoinChannel:text.get() withUid:u elapsed:e];
      }
    }];
  }
}

void RtcEngineEventHandlerIosImpl::onJoinChannelSuccess(const char* channel, unsigned int uid,
                                                        int elapsed) {
  onJoin(false, channel, uid, elapsed);
}

void RtcEngineEventHandlerIosImpl::onRejoinChannelSuccess(const char* channel, unsigned int uid,
                                                          int elapsed) {
  onJoin(true, channel, uid, elapsed);
}

void RtcEngineEventHandlerIosImpl::onWarning(int code, const char*) {
  if (code == 0) return;
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger c = code;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:didOccurWarning:)]) [d rtcEngine:kit didOccurWarning:c];
  }];
}

void RtcEngineEventHandlerIosImpl::onError(int code, const char*) {
  if (code == 0) return;
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger c = code;
  BlockCopy<TavixErrorBlock> block([kit errorBlockCopy]);
  TavixErrorBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(c);
    } else if ([d respondsToSelector:@selector(rtcEngine:didOccurError:)]) {
      [d rtcEngine:kit didOccurError:c];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onAudioQuality(unsigned int uid, int quality,
                                                  unsigned short delay, unsigned short lost) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid, dl = delay, ls = lost;
  NSInteger q = quality;
  BlockCopy<TavixAudioQualityBlock> block([kit audioQualityBlockCopy]);
  TavixAudioQualityBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, q, dl, ls);
    } else if ([d respondsToSelector:@selector(rtcEngine:audioQualityOfUid:quality:delay:lost:)]) {
      [d rtcEngine:kit audioQualityOfUid:u quality:q delay:dl lost:ls];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onAudioVolumeIndication(const AudioVolumeInfo* speakers,
                                                           unsigned int speakerCount,
                                                           int totalVolume) {
  if (speakers == nullptr || speakerCount == 0) return;
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSMutableArray* array = [[NSMutableArray alloc] initWithCapacity:speakerCount];
  for (unsigned int i = 0; i < speakerCount; ++i) {
    TavixRtcAudioVolumeInfo* info = [[TavixRtcAudioVolumeInfo alloc] init];
    info.uid = speakers[i].uid;
    info.volume = speakers[i].volume;
    [array addObject:info];
    [info release];
  }
  Held<NSMutableArray> list(array);
  [array release];
  NSInteger total = totalVolume;
  BlockCopy<TavixAudioVolumeIndicationBlock> block([kit audioVolumeIndicationBlockCopy]);
  TavixAudioVolumeIndicationBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(list.get(), total);
    } else if ([d respondsToSelector:@selector(rtcEngine:reportAudioVolumeIndicationOfSpeakers:
                                                                                  totalVolume:)]) {
      [d rtcEngine:kit reportAudioVolumeIndicationOfSpeakers:list.get() totalVolume:total];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onLeaveChannel(const RtcStats& stats) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  TavixRtcStats* object = [[TavixRtcStats alloc] init];
  // Leaving reports the call's totals only: its rates and CPU figures stay 0.
  if (stats.duration != 0) {
    object.duration = stats.duration;
    object.txBytes = stats.txBytes;
    object.rxBytes = stats.rxBytes;
    object.users = stats.users;
  }
  Held<TavixRtcStats> held(object);
  [object release];
  BlockCopy<TavixRtcStatsBlock> block([kit leaveChannelBlockCopy]);
  TavixRtcStatsBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(held.get());
    } else if ([d respondsToSelector:@selector(rtcEngine:didLeaveChannelWithStats:)]) {
      [d rtcEngine:kit didLeaveChannelWithStats:held.get()];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onRtcStats(const RtcStats& stats) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  TavixRtcStats* object = [[TavixRtcStats alloc] init];
  object.duration = stats.duration;
  object.txBytes = stats.txBytes;
  object.rxBytes = stats.rxBytes;
  object.users = stats.users;
  object.txAudioKBitrate = stats.txAudioKBitrate;
  object.rxAudioKBitrate = stats.rxAudioKBitrate;
  object.txVideoKBitrate = stats.txVideoKBitrate;
  object.rxVideoKBitrate = stats.rxVideoKBitrate;
  object.cpuAppUsage = stats.cpuAppUsage;
  object.cpuTotalUsage = stats.cpuTotalUsage;
  Held<TavixRtcStats> held(object);
  [object release];
  BlockCopy<TavixRtcStatsBlock> block([kit rtcStatsBlockCopy]);
  TavixRtcStatsBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(held.get());
    } else if ([d respondsToSelector:@selector(rtcEngine:reportRtcStats:)]) {
      [d rtcEngine:kit reportRtcStats:held.get()];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onDeviceStateChanged(const char* deviceId, int deviceType,
                                                        int deviceState) {
  if (deviceId == nullptr || deviceId[0] == '\0') return;
  CallbackScope scope(engineKit_, true);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSString* text = Text(deviceId);
  if (text == nil) return;
  Held<NSString> held(text);
  NSInteger type = deviceType, state = deviceState;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:device:type:stateChanged:)]) {
      [d rtcEngine:kit device:held.get() type:type stateChanged:state];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onAudioDeviceStateChanged(const char* deviceId, int deviceType,
                                                             int deviceState) {
  onDeviceStateChanged(deviceId, deviceType, deviceState);
}

void RtcEngineEventHandlerIosImpl::onVideoDeviceStateChanged(const char* deviceId, int deviceType,
                                                             int deviceState) {
  onDeviceStateChanged(deviceId, deviceType, deviceState);
}

// The events that carry only the kit to the delegate.
#define TAVIX_KIT_ONLY_EVENT(callback, selectorName)                            \
  void RtcEngineEventHandlerIosImpl::callback() {                               \
    CallbackScope scope(engineKit_);                                            \
    if (!scope) return;                                                         \
    TavixRtcEngineKit* kit = scope.kit();                                       \
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {                 \
      if ([d respondsToSelector:@selector(selectorName:)]) [d selectorName:kit]; \
    }];                                                                         \
  }
TAVIX_KIT_ONLY_EVENT(onAudioMixingFinished, rtcEngineMediaEngineDidAudioMixingFinish)
TAVIX_KIT_ONLY_EVENT(onVideoStopped, rtcEngineVideoDidStop)
TAVIX_KIT_ONLY_EVENT(onConnectionInterrupted, rtcEngineConnectionDidInterrupted)
TAVIX_KIT_ONLY_EVENT(onMediaEngineLoadSuccess, rtcEngineMediaEngineDidLoaded)
TAVIX_KIT_ONLY_EVENT(onMediaEngineStartCallSuccess, rtcEngineMediaEngineDidStartCall)
TAVIX_KIT_ONLY_EVENT(onRequestChannelKey, rtcEngineRequestChannelKey)
#undef TAVIX_KIT_ONLY_EVENT

// The events with a block of no arguments before the delegate.
#define TAVIX_KIT_VOID_BLOCK_EVENT(callback, blockName, selectorName)           \
  void RtcEngineEventHandlerIosImpl::callback() {                               \
    CallbackScope scope(engineKit_);                                            \
    if (!scope) return;                                                         \
    TavixRtcEngineKit* kit = scope.kit();                                       \
    BlockCopy<TavixVoidBlock> block([kit blockName##Copy]);                     \
    TavixVoidBlock b = block.get();                                             \
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {                 \
      if (b != nullptr) {                                                           \
        b();                                                                    \
      } else if ([d respondsToSelector:@selector(selectorName:)]) {             \
        [d selectorName:kit];                                                   \
      }                                                                         \
    }];                                                                         \
  }
TAVIX_KIT_VOID_BLOCK_EVENT(onCameraReady, cameraReadyBlock, rtcEngineCameraDidReady)
TAVIX_KIT_VOID_BLOCK_EVENT(onConnectionLost, connectionLostBlock, rtcEngineConnectionDidLost)
#undef TAVIX_KIT_VOID_BLOCK_EVENT

void RtcEngineEventHandlerIosImpl::onNetworkQuality(unsigned int uid, int txQuality, int rxQuality) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger tx = txQuality, rx = rxQuality;
  BlockCopy<TavixNetworkQualityBlock> block([kit networkQualityBlockCopy]);
  TavixNetworkQualityBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, tx, rx);
    } else if ([d respondsToSelector:@selector(rtcEngine:networkQuality:txQuality:rxQuality:)]) {
      [d rtcEngine:kit networkQuality:u txQuality:tx rxQuality:rx];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onLastmileQuality(int quality) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger q = quality;
  BlockCopy<TavixLastmileQualityBlock> block([kit lastmileQualityBlockCopy]);
  TavixLastmileQualityBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(q);
    } else if ([d respondsToSelector:@selector(rtcEngine:lastmileQuality:)]) {
      [d rtcEngine:kit lastmileQuality:q];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onFirstLocalVideoFrame(int width, int height, int elapsed) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger w = width, h = height, e = elapsed;
  BlockCopy<TavixVideoFrameBlock> block([kit firstLocalVideoFrameBlockCopy]);
  TavixVideoFrameBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(w, h, e);
    } else if ([d respondsToSelector:@selector(rtcEngine:firstLocalVideoFrameWithSize:elapsed:)]) {
      [d rtcEngine:kit firstLocalVideoFrameWithSize:Size(width, height) elapsed:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onFirstRemoteVideoDecoded(unsigned int uid, int width,
                                                             int height, int elapsed) {
  CallbackScope scope(engineKit_, true);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  // A canvas the application left waiting for this user is bound now, and the
  // event is not reported.
  if (TavixRtcVideoCanvas* canvas = [kit copyWaitingCanvasForUid:uid]) {
    [kit bindCanvas:canvas local:NO];
    [canvas release];
    return;
  }
  NSUInteger u = uid;
  NSInteger w = width, h = height, e = elapsed;
  BlockCopy<TavixRemoteVideoFrameBlock> block([kit firstRemoteVideoDecodedBlockCopy]);
  TavixRemoteVideoFrameBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, w, h, e);
    } else if ([d respondsToSelector:@selector(rtcEngine:firstRemoteVideoDecodedOfUid:size:elapsed:)]) {
      [d rtcEngine:kit firstRemoteVideoDecodedOfUid:u size:Size(width, height) elapsed:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onVideoSizeChanged(unsigned int uid, int width, int height,
                                                      int rotation) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger r = rotation;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:videoSizeChangedOfUid:size:rotation:)]) {
      [d rtcEngine:kit videoSizeChangedOfUid:u size:Size(width, height) rotation:r];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onFirstRemoteVideoFrame(unsigned int uid, int width, int height,
                                                           int elapsed) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger w = width, h = height, e = elapsed;
  BlockCopy<TavixRemoteVideoFrameBlock> block([kit firstRemoteVideoFrameBlockCopy]);
  TavixRemoteVideoFrameBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, w, h, e);
    } else if ([d respondsToSelector:@selector(rtcEngine:firstRemoteVideoFrameOfUid:size:elapsed:)]) {
      [d rtcEngine:kit firstRemoteVideoFrameOfUid:u size:Size(width, height) elapsed:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onUserJoined(unsigned int uid, int elapsed) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger e = elapsed;
  BlockCopy<TavixUserJoinedBlock> block([kit userJoinedBlockCopy]);
  TavixUserJoinedBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, e);
    } else if ([d respondsToSelector:@selector(rtcEngine:didJoinedOfUid:elapsed:)]) {
      [d rtcEngine:kit didJoinedOfUid:u elapsed:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onUserOffline(unsigned int uid, USER_OFFLINE_REASON_TYPE reason) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSUInteger why = static_cast<uint32_t>(reason);
  BlockCopy<TavixUserOfflineBlock> block([kit userOfflineBlockCopy]);
  TavixUserOfflineBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u);
    } else if ([d respondsToSelector:@selector(rtcEngine:didOfflineOfUid:reason:)]) {
      [d rtcEngine:kit didOfflineOfUid:u reason:why];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onUserMuteAudio(unsigned int uid, bool muted) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  BOOL m = muted ? YES : NO;
  BlockCopy<TavixUserMuteBlock> block([kit userMuteAudioBlockCopy]);
  TavixUserMuteBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, m);
    } else if ([d respondsToSelector:@selector(rtcEngine:didAudioMuted:byUid:)]) {
      [d rtcEngine:kit didAudioMuted:m byUid:u];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onUserMuteVideo(unsigned int uid, bool muted) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  BOOL m = muted ? YES : NO;
  BlockCopy<TavixUserMuteBlock> block([kit userMuteVideoBlockCopy]);
  TavixUserMuteBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(u, m);
    } else if ([d respondsToSelector:@selector(rtcEngine:didVideoMuted:byUid:)]) {
      [d rtcEngine:kit didVideoMuted:m byUid:u];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onUserEnableVideo(unsigned int uid, bool enabled) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  BOOL on = enabled ? YES : NO;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:didVideoEnabled:byUid:)]) {
      [d rtcEngine:kit didVideoEnabled:on byUid:u];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onApiCallExecuted(const char* api, int error) {
  if (api == nullptr || api[0] == '\0') return;
  CallbackScope scope(engineKit_, true);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSString* text = Text(api);
  if (text == nil) return;
  Held<NSString> held(text);
  NSInteger e = error;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:didApiCallExecute:error:)]) {
      [d rtcEngine:kit didApiCallExecute:held.get() error:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onLocalVideoStats(const LocalVideoStats& stats) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  TavixRtcLocalVideoStats* object = [[TavixRtcLocalVideoStats alloc] init];
  object.sentBitrate = static_cast<NSUInteger>(static_cast<NSInteger>(stats.sentBitrate));
  object.sentFrameRate = static_cast<NSUInteger>(static_cast<NSInteger>(stats.sentFrameRate));
  Held<TavixRtcLocalVideoStats> held(object);
  [object release];
  BlockCopy<TavixLocalVideoStatBlock> block([kit localVideoStatBlockCopy]);
  TavixLocalVideoStatBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if (b != nullptr) {
      b(held.get().sentBitrate, held.get().sentFrameRate);
    } else if ([d respondsToSelector:@selector(rtcEngine:localVideoStats:)]) {
      [d rtcEngine:kit localVideoStats:held.get()];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onRemoteVideoStats(const RemoteVideoStats& stats) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  TavixRtcRemoteVideoStats* object = [[TavixRtcRemoteVideoStats alloc] init];
  object.uid = stats.uid;
  object.delay = static_cast<NSUInteger>(static_cast<NSInteger>(stats.delay));
  object.width = static_cast<NSUInteger>(static_cast<NSInteger>(stats.width));
  object.height = static_cast<NSUInteger>(static_cast<NSInteger>(stats.height));
  object.receivedBitrate = static_cast<NSUInteger>(static_cast<NSInteger>(stats.receivedBitrate));
  object.receivedFrameRate = static_cast<NSUInteger>(static_cast<NSInteger>(stats.receivedFrameRate));
  object.rxStreamType = static_cast<NSInteger>(static_cast<uint32_t>(stats.rxStreamType));
  Held<TavixRtcRemoteVideoStats> held(object);
  [object release];
  BlockCopy<TavixRemoteVideoStatBlock> block([kit remoteVideoStatBlockCopy]);
  TavixRemoteVideoStatBlock b = block.get();
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    TavixRtcRemoteVideoStats* s = held.get();
    if (b != nullptr) {
      b(s.uid, s.delay, s.receivedBitrate, s.receivedFrameRate);
    } else if ([d respondsToSelector:@selector(rtcEngine:remoteVideoStats:)]) {
      [d rtcEngine:kit remoteVideoStats:s];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onRefreshRecordingServiceStatus(int status) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger s = status;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:didRefreshRecordingServiceStatus:)]) {
      [d rtcEngine:kit didRefreshRecordingServiceStatus:s];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onStreamMessage(unsigned int uid, int streamId, const char* data,
                                                   size_t length) {
  if (data == nullptr || length == 0) return;
  CallbackScope scope(engineKit_, true);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  Held<NSData> bytes([NSData dataWithBytes:data length:length]);
  NSUInteger u = uid;
  NSInteger sid = streamId;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:receiveStreamMessageFromUid:streamId:data:)]) {
      [d rtcEngine:kit receiveStreamMessageFromUid:u streamId:sid data:bytes.get()];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onStreamMessageError(unsigned int uid, int streamId, int code,
                                                        int missed, int cached) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger sid = streamId, c = code, m = missed, k = cached;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:didOccurStreamMessageErrorFromUid:streamId:error:
                                                                               missed:cached:)]) {
      [d rtcEngine:kit didOccurStreamMessageErrorFromUid:u streamId:sid error:c missed:m cached:k];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onFirstLocalAudioFrame(int elapsed) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSInteger e = elapsed;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:firstLocalAudioFrame:)]) {
      [d rtcEngine:kit firstLocalAudioFrame:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onFirstRemoteAudioFrame(unsigned int uid, int elapsed) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid;
  NSInteger e = elapsed;
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
    if ([d respondsToSelector:@selector(rtcEngine:firstRemoteAudioFrameOfUid:elapsed:)]) {
      [d rtcEngine:kit firstRemoteAudioFrameOfUid:u elapsed:e];
    }
  }];
}

void RtcEngineEventHandlerIosImpl::onMediaEngineEvent(int event) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  if (event == 110) {
    [kit setParametersText:"{\"che.audio.restart\":true}"];
    return;
  }
  if (event == 11) {
    BlockCopy<TavixVoidBlock> block([kit checkAVUrlCompletionBlockCopy]);
    TavixVoidBlock b = block.get();
    if (b == nullptr) return;
    if (kit.isDispatchedMainQueue) {
      dispatch_async(dispatch_get_main_queue(), ^{
        @try {
          b();
        } @catch (id exception) {
          NSLog(@"TavixRtcEngineKit: the URL check's completion raised %@", exception);
        }
      });
    } else {
      @try {
        b();
      } @catch (id exception) {
        NSLog(@"TavixRtcEngineKit: the URL check's completion raised %@", exception);
      }
    }
    return;
  }
  if (event >= 99 && event <= 105) {
    const int route = event - 100;
    char text[64];
    snprintf(text, sizeof(text), "{\"che.audio.output.routing\":%d}", route);
    [kit setParametersText:text];
    NSInteger r = route;
    [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate> d) {
      if ([d respondsToSelector:@selector(rtcEngine:didAudioRouteChanged:)]) {
        [d rtcEngine:kit didAudioRouteChanged:r];
      }
    }];
  }
}

void RtcEngineEventHandlerIosImpl::deliverTransportQuality(bool video, unsigned int uid,
                                                           unsigned short delay,
                                                           unsigned short lost) {
  CallbackScope scope(engineKit_);
  if (!scope) return;
  TavixRtcEngineKit* kit = scope.kit();
  NSUInteger u = uid, dl = delay, ls = lost;
  // The delivery reads the kit's delegate itself, retained for the call.
  [kit executeDelegateBlock:^(id<TavixRtcEngineDelegate>) {
    id<TavixRtcEngineDelegate> d = [kit copyDelegate];
    if (video) {
      if ([d respondsToSelector:@selector(rtcEngine:videoTransportQualityOfUid:delay:lost:)]) {
        [d rtcEngine:kit videoTransportQualityOfUid:u delay:dl lost:ls];
      }
    } else if ([d respondsToSelector:@selector(rtcEngine:audioTransportQualityOfUid:delay:lost:)]) {
      [d rtcEngine:kit audioTransportQualityOfUid:u delay:dl lost:ls];
    }
    [d release];
  }];
}

void RtcEngineEventHandlerIosImplEx::onAudioTransportQuality(unsigned int uid, unsigned int,
                                                             unsigned short delay,
                                                             unsigned short lost) {
  deliverTransportQuality(false, uid, delay, lost);
}

void RtcEngineEventHandlerIosImplEx::onVideoTransportQuality(unsigned int uid, unsigned int,
                                                             unsigned short delay,
                                                             unsigned short lost) {
  deliverTransportQuality(true, uid, delay, lost);
}

}  // namespace rtc
}  // namespace tavix
