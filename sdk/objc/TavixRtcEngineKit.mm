#import "sdk/objc/TavixRtcEngineKit.h"

#include <Block.h>

#include <atomic>
#include <string>

#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/objc/engine_maker.h"
#include "sdk/objc/external_video_source.h"
#include "sdk/objc/rtc_engine_event_handler_objc.h"
#import "sdk/objc/TavixRtcEngineKitDevices.h"
#import "sdk/objc/TavixRtcEngineKitInternal.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/device_manager.h"

using tavix::rtc::AParameter;
using tavix::rtc::IRtcEngine;
using tavix::rtc::IRtcEngineEx;
using tavix::rtc::IRtcEngineEventHandler;

namespace objc_api {
namespace {
std::atomic<EngineMaker> engine_maker{nullptr};
}  // namespace

EngineMaker SetEngineMaker(EngineMaker maker) { return engine_maker.exchange(maker); }

IRtcEngine* MakeEngine() {
  EngineMaker maker = engine_maker.load();
  return maker != nullptr ? maker() : createTavixRtcEngine();
}

}  // namespace objc_api

// A mutable dictionary whose every access takes a lock, so that the application
// may change the kit's userViews while the bridge looks a canvas up on the
// engine's thread. Enumeration walks a snapshot.
@interface TavixLockedDictionary : NSMutableDictionary {
  NSMutableDictionary* _storage;
  NSRecursiveLock* _lock;
}
@end

@implementation TavixLockedDictionary
- (instancetype)initWithCapacity:(NSUInteger)capacity {
  if ((self = [super init])) {
    _storage = [[NSMutableDictionary alloc] initWithCapacity:capacity];
    _lock = [[NSRecursiveLock alloc] init];
  }
  return self;
}
- (instancetype)init {
  return [self initWithCapacity:0];
}
- (instancetype)initWithObjects:(const id[])objects
                        forKeys:(const id<NSCopying>[])keys
                          count:(NSUInteger)count {
  if ((self = [self initWithCapacity:count])) {
    for (NSUInteger i = 0; i < count; ++i) [_storage setObject:objects[i] forKey:keys[i]];
  }
  return self;
}
- (void)dealloc {
  [_storage release];
  [_lock release];
  [super dealloc];
}
- (NSUInteger)count {
  [_lock lock];
  NSUInteger n = [_storage count];
  [_lock unlock];
  return n;
}
- (id)objectForKey:(id)key {
  [_lock lock];
  id value = [[[_storage objectForKey:key] retain] autorelease];
  [_lock unlock];
  return value;
}
- (NSEnumerator*)keyEnumerator {
  [_lock lock];
  NSArray* keys = [_storage allKeys];
  [_lock unlock];
  return [keys objectEnumerator];
}
- (void)setObject:(id)object forKey:(id)key {
  [_lock lock];
  [_storage setObject:object forKey:key];
  [_lock unlock];
}
- (void)removeObjectForKey:(id)key {
  [_lock lock];
  [_storage removeObjectForKey:key];
  [_lock unlock];
}
- (void)removeAllObjects {
  [_lock lock];
  [_storage removeAllObjects];
  [_lock unlock];
}
@end

namespace {

// The shared kit; read and replaced only under its lock.
std::mutex shared_kit_lock;
TavixRtcEngineKit* shared_kit = nil;

// Replaces a block slot's value with a copy of |value| under |lock|.
template <typename Block>
void StoreBlock(std::mutex& lock, Block& slot, Block value) {
  Block copy = nullptr;
  if (value != nullptr) copy = Block_copy(value);
  Block old;
  {
    std::lock_guard<std::mutex> hold(lock);
    old = slot;
    slot = copy;
  }
  if (old != nullptr) Block_release(old);
}

// An object slot read and replaced under |lock| by threads at once: the
// reader gets its own autoreleased hold, and the replaced object is released
// outside the lock. StoreObject takes over the caller's hold of |owned|.
template <typename T>
T ReadObject(std::mutex& lock, T const& slot) {
  std::lock_guard<std::mutex> hold(lock);
  return [[slot retain] autorelease];
}

template <typename T>
void StoreObject(std::mutex& lock, T& slot, T owned) {
  T old;
  {
    std::lock_guard<std::mutex> hold(lock);
    old = slot;
    slot = owned;
  }
  [old release];
}

template <typename Block>
Block CopyBlock(std::mutex& lock, Block const& slot) {
  std::lock_guard<std::mutex> hold(lock);
  if (slot == nullptr) return nullptr;
  return Block_copy(slot);
}

using MediaVersion = const char* (*)(int* build);

// Keep the categories of call methods and of the extension in every link of
// the kit (see there).
extern "C" void TavixRtcEngineKitCallCategory(void);
extern "C" void TavixRtcEngineKitExtensionCategory(void);
extern "C" void TavixRtcEngineKitDevicesCategory(void);
extern "C" void TavixRtcEngineKitExternalVideoCategory(void);
[[maybe_unused]] __attribute__((used)) void (*const external_video_category_anchor)(void) =
    &TavixRtcEngineKitExternalVideoCategory;
[[maybe_unused]] __attribute__((used)) void (*const devices_category_anchor)(void) =
    &TavixRtcEngineKitDevicesCategory;
[[maybe_unused]] __attribute__((used)) void (*const call_category_anchor)(void) = &TavixRtcEngineKitCallCategory;
[[maybe_unused]] __attribute__((used)) void (*const extension_category_anchor)(void) =
    &TavixRtcEngineKitExtensionCategory;
using ClearUserViews = int (*)(void* view);
using RegisterSource = void (*)(objc_api::VideoSourceEx* source);

}  // namespace

@interface TavixRtcEngineKit ()
- (void)tearDown;
- (void)releaseCanvases;
@end

@implementation TavixRtcEngineKit

@synthesize videoEnabled = _videoEnabled, started = _started, videoMuteMe = _videoMuteMe;
@synthesize videoMuteAllPeers = _videoMuteAllPeers, cameraIndex = _cameraIndex;
@synthesize engine = _engine, eventHandler = _eventHandler;
@synthesize rtcChannelProfile = _rtcChannelProfile;

#pragma mark Class-level state

+ (instancetype)sharedEngineWithAppId:(NSString*)appId
                             delegate:(id<TavixRtcEngineDelegate>)delegate {
  TavixRtcEngineKit* kit = [self getTavixRtcEngineKit];
  if (kit == nil) {
    @synchronized(self) {
      kit = [self getTavixRtcEngineKit];
      if (kit == nil) {
        kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:appId delegate:delegate] autorelease];
        [self setTavixRtcEngineKit:kit];
      }
    }
  }
  kit.tavixRtcEngineDelegate = delegate;
  return kit;
}

+ (instancetype)sharedEngineWithAppId:(NSString*)appId error:(TavixErrorBlock)errorBlock {
  TavixRtcEngineKit* kit = [self getTavixRtcEngineKit];
  if (kit == nil) {
    @synchronized(self) {
      kit = [self getTavixRtcEngineKit];
      if (kit == nil) {
        kit = [[[TavixRtcEngineKit alloc] initEngineKitWithAppId:appId error:errorBlock] autorelease];
        [self setTavixRtcEngineKit:kit];
      }
    }
  }
  kit.errorBlock = errorBlock;
  return kit;
}

+ (TavixRtcEngineKit*)getTavixRtcEngineKit {
  TavixRtcEngineKit* kit;
  {
    std::lock_guard<std::mutex> hold(shared_kit_lock);
    kit = [shared_kit retain];
  }
  return [kit autorelease];
}

+ (void)setTavixRtcEngineKit:(TavixRtcEngineKit*)kit {
  // Retained before the old one is released: setting the same kit again must
  // not free it.
  [kit retain];
  TavixRtcEngineKit* old;
  {
    std::lock_guard<std::mutex> hold(shared_kit_lock);
    old = shared_kit;
    shared_kit = kit;
  }
  [old release];
}

+ (void)destroy {
  TavixRtcEngineKit* kit = [self getTavixRtcEngineKit];
  if (kit != nil) {
    [kit setExternalSourceDetached];
    [kit monitorDeviceChange:NO];
    [kit tearDown];
    // Only the kit that was destroyed leaves the shared slot: a kit set by
    // another thread meanwhile stays.
    TavixRtcEngineKit* old = nil;
    {
      std::lock_guard<std::mutex> hold(shared_kit_lock);
      if (shared_kit == kit) {
        old = shared_kit;
        shared_kit = nil;
      }
    }
    [old release];
  }
  tavix::rtc::chatEngineLib.initialize();
  if (auto clear = reinterpret_cast<ClearUserViews>(tavix::rtc::chatEngineLib.userManagerClearUserViews)) {
    clear(nullptr);
  }
}

+ (dispatch_queue_t)sharedDelegateExecutionQueue {
  static dispatch_once_t once = 0;
  static dispatch_queue_t queue = nullptr;
  dispatch_once(&once, ^{
    queue = dispatch_queue_create("io.kolvane.engineDelegateQueue", DISPATCH_QUEUE_SERIAL);
  });
  return queue;
}

+ (NSString*)getSdkVersion {
  const char* version = IRtcEngineEx::getSdkVersion(nullptr);
  return [NSString stringWithUTF8String:version != nullptr ? version : ""];
}

+ (NSString*)getMediaEngineVersion {
  auto version = reinterpret_cast<MediaVersion>(
      tavix::rtc::ChatEngineLib::lookUp("getChatEngineVersionEx"));
  const char* text = version != nullptr ? version(nullptr) : nullptr;
  NSString* result = text != nullptr ? [NSString stringWithUTF8String:text] : nil;
  return result != nil ? result : @"";
}

#pragma mark Creation and teardown

- (instancetype)initEngineKitWithAppId:(NSString*)appId
                              delegate:(id<TavixRtcEngineDelegate>)delegate {
  if ((self = [super init])) {
    auto* handler = new tavix::rtc::RtcEngineEventHandlerIosImpl(self);
    return [self doInitialize:appId handler:handler isExHandler:YES delegate:delegate error:nil];
  }
  return self;
}

- (instancetype)initEngineKitWithAppId:(NSString*)appId error:(TavixErrorBlock)errorBlock {
  if ((self = [super init])) {
    auto* handler = new tavix::rtc::RtcEngineEventHandlerIosImpl(self);
    return [self doInitialize:appId handler:handler isExHandler:YES delegate:nil error:errorBlock];
  }
  return self;
}

- (instancetype)doInitialize:(NSString*)appId
                     handler:(IRtcEngineEventHandler*)handler
                 isExHandler:(BOOL)isExHandler
                    delegate:(id<TavixRtcEngineDelegate>)delegate
                       error:(TavixErrorBlock)errorBlock {
  self.userViews = [[[TavixLockedDictionary alloc] initWithCapacity:4] autorelease];
  _videoEnabled = NO;
  _videoMuteMe = NO;
  _videoMuteAllPeers = NO;
  _rtcChannelProfile = 0;
  self.publisherConfig = nil;
  self.tavixRtcEngineDelegate = delegate;
  self.errorBlock = errorBlock;
  {
    std::unique_lock<std::shared_mutex> hold(_teardownLock);
    // A kit initialised twice keeps one bridge and one engine.
    if (_engine != nullptr) {
      _engine->release(true);
      _engine = nullptr;
    }
    if (_eventHandler != handler) delete _eventHandler;
    _eventHandler = handler;
    _isDispatchedMainQueue = true;
    _engine = static_cast<IRtcEngineEx*>(objc_api::MakeEngine());
    _cameraIndex = 0;
    const char* appIdText = appId != nil ? [appId UTF8String] : nullptr;
    if (_engine != nullptr) {
      if (isExHandler) {
        tavix::rtc::RtcEngineContextEx context;
        context.eventHandler = handler;
        context.isExHandler = true;
        context.engineType = 0;
        context.appId = appIdText;
        context.context = 0;
        _engine->initializeEx(context);
      } else {
        tavix::rtc::RtcEngineContext context;
        context.eventHandler = handler;
        context.appId = appIdText;
        _engine->initialize(context);
      }
    }
  }
  [self monitorDeviceChange:YES];
  [self setExternalSourceDetached];
  return self;
}

// Detaches the external video source and empties the repacking buffer.
- (void)setExternalSourceDetached {
  std::lock_guard<std::mutex> hold(_lockSource);
  if (_extVideoSource != nullptr) {
    if (auto unregister = reinterpret_cast<RegisterSource>(tavix::rtc::ChatEngineLib::lookUp("registerVideoSource"))) {
      unregister(nullptr);
    }
    delete _extVideoSource;
    _extVideoSource = nullptr;
  }
  _tempVideoBuffer.clear();
  _tempVideoBuffer.shrink_to_fit();
}

// Releases the engine (stopping its notification thread), then deletes the
// bridge and the device managers; the kit answers -7 from then on.
- (void)tearDown {
  {
    std::lock_guard<std::mutex> hold(_kitLock);
    _destroying = true;
  }
  std::unique_lock<std::shared_mutex> hold(_teardownLock);
  // The managers hold the engine: they go first.
  if (_padm != nullptr) _padm->release();
  _padm = nullptr;
  if (_pvdm != nullptr) _pvdm->release();
  _pvdm = nullptr;
  if (_engine != nullptr) {
    _engine->release(true);
    _engine = nullptr;
  }
  delete _eventHandler;
  _eventHandler = nullptr;
  {
    std::lock_guard<std::mutex> slot(_delegateLock);
    _tavixRtcEngineDelegate = nil;
  }
  [self releaseCanvases];
}

- (void)releaseCanvases {
  std::map<uint32_t, TavixRtcVideoCanvas*> canvases;
  {
    std::lock_guard<std::mutex> hold(_canvasLock);
    canvases.swap(_canvases);
  }
  for (auto& entry : canvases) [entry.second release];
}

// The last release marks the kit as going under the lock that queued
// deliveries retain it under: an event reported on another thread meanwhile
// (a device notice, the engine's thread) can no longer revive a kit whose
// count reached zero and so have it freed under its queued block.
- (oneway void)release {
  {
    std::lock_guard<std::mutex> hold(_kitLock);
    if ([self retainCount] == 1) _destroying = true;
  }
  [super release];
}

- (void)dealloc {
  [self monitorDeviceChange:NO];
  [self tearDown];
  [self setExternalSourceDetached];
#define TAVIX_KIT_BLOCK_CLEAR(Type, name, setter) StoreBlock<Type>(_blockLock, _##name, nullptr);
  TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_CLEAR)
#undef TAVIX_KIT_BLOCK_CLEAR
  [_audioPlayoutDevices release];
  [_userViews release];
  [_publisherConfig release];
  [super dealloc];
}

#pragma mark Dispatch

- (BOOL)destroying {
  return _destroying.load();
}

- (void)setDestroying:(BOOL)destroying {
  std::lock_guard<std::mutex> hold(_kitLock);
  _destroying = destroying;
}

- (BOOL)isDispatchedMainQueue {
  return _isDispatchedMainQueue.load();
}

- (void)setIsDispatchedMainQueue:(BOOL)value {
  _isDispatchedMainQueue = value;
}

- (BOOL)joined {
  return _joined.load();
}

- (void)setJoined:(BOOL)joined {
  _joined = joined;
}

- (int)enableMainQueueDispatch:(BOOL)enabled {
  if ([TavixRtcEngineKit getTavixRtcEngineKit] == nil) return -7;
  self.isDispatchedMainQueue = enabled;
  return 0;
}

- (id<TavixRtcEngineDelegate>)tavixRtcEngineDelegate {
  std::lock_guard<std::mutex> hold(_delegateLock);
  return _tavixRtcEngineDelegate;
}

- (void)setTavixRtcEngineDelegate:(id<TavixRtcEngineDelegate>)delegate {
  std::lock_guard<std::mutex> hold(_delegateLock);
  _tavixRtcEngineDelegate = delegate;
}

- (id<TavixRtcEngineDelegate>)copyDelegate {
  std::lock_guard<std::mutex> hold(_delegateLock);
  return [_tavixRtcEngineDelegate retain];
}

- (void)executeDelegateBlock:(TavixDelegateBlock)block {
  if (block == nullptr) return;
  {
    // The retain happens under the lock that dealloc sets destroying under, so
    // a kit whose last release has begun is never revived.
    std::lock_guard<std::mutex> hold(_kitLock);
    if (_destroying) return;
    [self retain];
  }
  dispatch_queue_t queue = _isDispatchedMainQueue ? dispatch_get_main_queue()
                                                  : [TavixRtcEngineKit sharedDelegateExecutionQueue];
  TavixRtcEngineKit* kit = self;
  dispatch_async(queue, ^{
    id<TavixRtcEngineDelegate> delegate = [kit copyDelegate];
    @try {
      block(delegate);
    } @catch (id exception) {
      NSLog(@"TavixRtcEngineKit: an event handler raised %@", exception);
    }
    [delegate release];
    [kit release];
  });
}

- (IRtcEngineEx*)getNativeHandle {
  return _engine;
}

#pragma mark Properties

#define TAVIX_KIT_BLOCK_ACCESSORS(Type, name, setter)        \
  -(Type)name {                                             \
    std::lock_guard<std::mutex> hold(_blockLock);           \
    return _##name;                                         \
  }                                                         \
  -(void)setter : (Type)value {                             \
    StoreBlock<Type>(_blockLock, _##name, value);           \
  }
TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_ACCESSORS)
#undef TAVIX_KIT_BLOCK_ACCESSORS

- (NSMutableDictionary*)userViews {
  return ReadObject(_kitLock, _userViews);
}

- (void)setUserViews:(NSMutableDictionary*)userViews {
  StoreObject(_kitLock, _userViews, [userViews retain]);
}

// CoreAudio's thread stores a new list after each plug notice while the
// application may be reading the old one. The stored list is the kit's alone:
// it is made, read and freed under _kitLock only. A reader gets a copy of it
// and of its identifiers made there, and the store keeps a copy of what it is
// given, so no other thread ever holds an object of the list. A shared hold
// would leave the freeing to whichever thread let go last, outside the lock,
// ordered against the others' reads only by the runtime's reference counts.
static NSMutableArray* OwnPlayoutList(NSArray* list) {
  if (list == nil) return nil;
  NSMutableArray* copy = [[NSMutableArray alloc] initWithCapacity:[list count]];
  for (NSString* deviceId in list) {
    NSString* own = [[NSString alloc] initWithUTF8String:[deviceId UTF8String]];
    if (own == nil) continue;
    [copy addObject:own];
    [own release];
  }
  return copy;
}

- (NSMutableArray*)audioPlayoutDevices {
  std::lock_guard<std::mutex> hold(_kitLock);
  return [OwnPlayoutList(_audioPlayoutDevices) autorelease];
}

- (void)setAudioPlayoutDevices:(NSMutableArray*)devices {
  std::lock_guard<std::mutex> hold(_kitLock);
  NSMutableArray* old = _audioPlayoutDevices;
  _audioPlayoutDevices = OwnPlayoutList(devices);
  [old release];
}

- (TavixPublisherConfiguration*)publisherConfig {
  return ReadObject(_kitLock, _publisherConfig);
}

- (void)setPublisherConfig:(TavixPublisherConfiguration*)config {
  StoreObject<TavixPublisherConfiguration*>(_kitLock, _publisherConfig, [config copy]);
}

#pragma mark Block setters

- (void)audioVolumeIndicationBlock:(TavixAudioVolumeIndicationBlock)block {
  self.audioVolumeIndicationBlock = block;
}
- (void)rtcStatsBlock:(TavixRtcStatsBlock)block {
  self.rtcStatsBlock = block;
}
- (void)leaveChannelBlock:(TavixRtcStatsBlock)block {
  self.leaveChannelBlock = block;
}
- (void)audioQualityBlock:(TavixAudioQualityBlock)block {
  self.audioQualityBlock = block;
}
- (void)networkQualityBlock:(TavixNetworkQualityBlock)block {
  self.networkQualityBlock = block;
}
- (void)lastmileQualityBlock:(TavixLastmileQualityBlock)block {
  self.lastmileQualityBlock = block;
}
- (void)mediaEngineEventBlock:(TavixMediaEngineEventBlock)block {
  self.mediaEngineEventBlock = block;
}
- (void)firstLocalVideoFrameBlock:(TavixVideoFrameBlock)block {
  self.firstLocalVideoFrameBlock = block;
}
- (void)firstRemoteVideoDecodedBlock:(TavixRemoteVideoFrameBlock)block {
  self.firstRemoteVideoDecodedBlock = block;
}
- (void)firstRemoteVideoFrameBlock:(TavixRemoteVideoFrameBlock)block {
  self.firstRemoteVideoFrameBlock = block;
}
- (void)userJoinedBlock:(TavixUserJoinedBlock)block {
  self.userJoinedBlock = block;
}
- (void)userOfflineBlock:(TavixUserOfflineBlock)block {
  self.userOfflineBlock = block;
}
- (void)userMuteAudioBlock:(TavixUserMuteBlock)block {
  self.userMuteAudioBlock = block;
}
- (void)userMuteVideoBlock:(TavixUserMuteBlock)block {
  self.userMuteVideoBlock = block;
}
- (void)localVideoStatBlock:(TavixLocalVideoStatBlock)block {
  self.localVideoStatBlock = block;
}
- (void)remoteVideoStatBlock:(TavixRemoteVideoStatBlock)block {
  self.remoteVideoStatBlock = block;
}
- (void)cameraReadyBlock:(TavixVoidBlock)block {
  self.cameraReadyBlock = block;
}
- (void)connectionLostBlock:(TavixVoidBlock)block {
  self.connectionLostBlock = block;
}
- (void)rejoinChannelSuccessBlock:(TavixJoinSuccessBlock)block {
  self.rejoinSuccessBlock = block;
}

#pragma mark Engine calls

- (int)setParameters:(NSString*)options {
  if (options == nil || [options length] == 0) return -2;
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  return [self setParametersText:[options UTF8String]];
}

- (int)setupRemoteVideo:(TavixRtcVideoCanvas*)remote {
  if (remote == nil) return -2;
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  return [self bindCanvas:remote local:NO];
}

- (int)setupLocalVideo:(TavixRtcVideoCanvas*)local {
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  return [self bindCanvas:local local:YES];
}

- (int)leaveChannel:(TavixRtcStatsBlock)leaveChannelBlock {
  [self.userViews removeAllObjects];
  self.leaveChannelBlock = leaveChannelBlock;
  self.joined = NO;
  _started = NO;
  self.publisherConfig = nil;
  int result;
  {
    std::shared_lock<std::shared_mutex> hold(_teardownLock);
    result = _engine != nullptr ? _engine->leaveChannel() : -7;
  }
  [self releaseCanvases];
  return result;
}

- (void)monitorDeviceChange:(BOOL)enabled {
  std::lock_guard<std::mutex> hold(_monitorLock);
  if (_monitoringDevices == enabled) return;
  _monitoringDevices = enabled;
  if (enabled) {
    [self addObserverForCaptureConnectAndDisconnect];
    [self addAudioObjectPropertyListener];
  } else {
    [self removeObserverForCaptureConnectAndDisconnect];
    [self removeAudioObjectPropertyListener];
  }
}

@end

@implementation TavixRtcEngineKit (EventBridge)

#define TAVIX_KIT_BLOCK_COPY(Type, name, setter) \
  -(Type)name##Copy {                            \
    return CopyBlock<Type>(_blockLock, _##name); \
  }
TAVIX_KIT_BLOCKS(TAVIX_KIT_BLOCK_COPY)
#undef TAVIX_KIT_BLOCK_COPY

- (BOOL)tryEnterCallback {
  if (_destroying) return NO;
  return _teardownLock.try_lock_shared() ? YES : NO;
}

- (void)leaveCallback {
  _teardownLock.unlock_shared();
}

- (TavixRtcVideoCanvas*)copyWaitingCanvasForUid:(unsigned int)uid {
  NSMutableDictionary* views = self.userViews;
  id canvas = [views objectForKey:[NSNumber numberWithUnsignedInt:uid]];
  return [canvas isKindOfClass:[TavixRtcVideoCanvas class]] ? [canvas retain] : nil;
}

- (int)setParametersText:(const char*)text {
  if (_engine == nullptr) return -7;
  AParameter parameter(_engine);
  if (!parameter) return -7;
  if (text == nullptr) return -2;
  return parameter->setParameters(text);
}

- (int)bindCanvas:(TavixRtcVideoCanvas*)canvas local:(BOOL)local {
  if (_engine == nullptr) return -7;
  tavix::rtc::VideoCanvas native;
  native.view = canvas != nil ? static_cast<void*>(canvas.view) : nullptr;
  native.renderMode = canvas != nil ? static_cast<int>(canvas.renderMode) : 1;
  native.uid = local || canvas == nil ? 0 : static_cast<uint32_t>(canvas.uid);
  native.priv = nullptr;
  int result = _engine->setVideoCanvas(native);
  // The engine may draw into the view until the canvas is replaced, the call is
  // left or the kit goes.
  TavixRtcVideoCanvas* old = nil;
  [canvas retain];
  {
    std::lock_guard<std::mutex> hold(_canvasLock);
    TavixRtcVideoCanvas*& slot = _canvases[native.uid];
    old = slot;
    slot = canvas;
  }
  [old release];
  return result;
}

@end
