#import "sdk/objc/TavixRtcEngineKitDevices.h"

#include <Block.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/coreaudio/audio_hardware.h"
#import "sdk/objc/capture_device_notices.h"
#include "sdk/commons/log.h"
#include "sdk/objc/parameter_text.h"
#import "sdk/objc/TavixRtcEngineKitInternal.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"
#include "sdk/rtc/engine/device_manager.h"

using tavix::rtc::AudioDeviceManager;
using tavix::rtc::IRtcEngineEx;
using tavix::rtc::kMaxDeviceIdLength;
using tavix::rtc::VideoDeviceManager;

// Found by the runtime, not the linker: the kit's object refers to this symbol
// so that a static link keeps the category.
extern "C" void TavixRtcEngineKitDevicesCategory(void) {}

namespace objc_api {

PlayoutChange ComparePlayoutDevices(const std::vector<std::string>& previous,
                                    const std::vector<std::string>& current) {
  PlayoutChange change;
  auto without = [](std::vector<std::string> from, const std::vector<std::string>& remove) {
    from.erase(std::remove_if(from.begin(), from.end(),
                              [&](const std::string& id) {
                                return std::find(remove.begin(), remove.end(), id) != remove.end();
                              }),
               from.end());
    return from;
  };
  if (current.size() > previous.size()) {
    std::vector<std::string> added = without(current, previous);
    if (!added.empty()) change.reported = added.back();
    change.state = 0;
  } else if (current.size() < previous.size()) {
    std::vector<std::string> removed = without(previous, current);
    if (!current.empty()) change.select = current.front();
    if (!removed.empty()) change.reported = removed.back();
    change.state = 1;
  }
  return change;
}

}  // namespace objc_api

namespace {

const AudioObjectPropertyAddress kDeviceListAddress = {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal,
                                                       kAudioObjectPropertyElementMaster};

}  // namespace

OSStatus objc_api::AudioPropertyListener(AudioObjectID objectId, UInt32 addressCount,
                                         const AudioObjectPropertyAddress* addresses, void* clientData) {
  TavixRtcEngineKit* kit = static_cast<TavixRtcEngineKit*>(clientData);
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  for (UInt32 i = 0; i < addressCount; ++i) {
    const AudioObjectPropertyAddress& address = addresses[i];
    if (address.mSelector == kAudioHardwarePropertyDevices) {
      NSLog(@"audio PropertyListenerProc: kAudioHardwarePropertyDevices\n");
      [kit updateAudioPlayoutDeviceList];
    } else if (address.mSelector == kAudioDevicePropertyDataSource) {
      if (address.mScope == kAudioDevicePropertyScopeOutput) {
        UInt32 source = 0;
        UInt32 size = sizeof(source);
        AudioObjectGetPropertyData(objectId, &address, 0, nullptr, &size, &source);
        NSLog(source == AudioFourCC("ispk") ? @"Data Source is changed to internal speaker!\n"
                                            : @"Data Source is changed to headset!\n");
      }
    } else {
      NSLog(@"audio PropertyListenerProc: unknown message\n");
    }
  }
  [pool release];
  return 0;
}

namespace {

NSString* Text(const char* text) {
  NSString* s = [NSString stringWithUTF8String:text];
  return s != nil ? s : @"";
}

template <typename Collection>
NSArray* ListOf(Collection* collection, NSInteger type) {
  NSMutableArray* list = [NSMutableArray array];
  if (collection == nullptr) return [NSArray array];
  const int count = collection->getCount();
  for (int i = 0; i < count; ++i) {
    char name[kMaxDeviceIdLength];
    char id[kMaxDeviceIdLength];
    memset(name, 0, sizeof(name));
    memset(id, 0, sizeof(id));
    collection->getDevice(i, name, id);
    name[kMaxDeviceIdLength - 1] = '\0';
    id[kMaxDeviceIdLength - 1] = '\0';
    TavixRtcDeviceInfo* info = [[TavixRtcDeviceInfo alloc] init];
    info.index = i;
    info.type = type;
    info.deviceId = Text(id);
    info.deviceName = Text(name);
    [list addObject:info];
    [info release];
  }
  collection->release();
  return [[list copy] autorelease];
}

}  // namespace

// One observer of the camera notices for the whole process, registered once and
// never freed: the notification centre does not retain its observers, so a
// notice being posted on another thread could otherwise reach an observer a
// kit's teardown had just freed. Kits join and leave its set under a lock that
// a delivery holds, so a kit that has left is never called again, and leaving
// waits for a delivery to that kit that is running.
@interface TavixCaptureDeviceObserver : NSObject
- (void)deviceAdded:(NSNotification*)notification;
- (void)deviceRemoved:(NSNotification*)notification;
@end

namespace {

std::mutex observed_kits_lock;
std::set<TavixRtcEngineKit*>& ObservedKits() {
  static std::set<TavixRtcEngineKit*>* kits = new std::set<TavixRtcEngineKit*>;
  return *kits;
}

// Held here as well: the centre keeps its observers where a leak checker does
// not look.
TavixCaptureDeviceObserver* capture_device_observer = nil;

void ObserveCaptureDevices() {
  static std::once_flag once;
  std::call_once(once, [] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    TavixCaptureDeviceObserver* observer = [[TavixCaptureDeviceObserver alloc] init];
    capture_device_observer = observer;
    NSNotificationCenter* center = [NSNotificationCenter defaultCenter];
    [center addObserver:observer
               selector:@selector(deviceAdded:)
                   name:AVCaptureDeviceWasConnectedNotification
                 object:nil];
    [center addObserver:observer
               selector:@selector(deviceRemoved:)
                   name:AVCaptureDeviceWasDisconnectedNotification
                 object:nil];
    [pool release];
  });
}

// The capture device a notice is about; nil when its object is none (notices
// are heard from any sender).
AVCaptureDevice* NoticeDevice(NSNotification* notification) {
  id object = [notification object];
  return [object isKindOfClass:[AVCaptureDevice class]] ? (AVCaptureDevice*)object : nil;
}

}  // namespace

@implementation TavixCaptureDeviceObserver

- (void)deviceAdded:(NSNotification*)notification {
  std::lock_guard<std::mutex> hold(observed_kits_lock);
  for (TavixRtcEngineKit* kit : ObservedKits()) [kit deviceAdded:notification];
}

- (void)deviceRemoved:(NSNotification*)notification {
  std::lock_guard<std::mutex> hold(observed_kits_lock);
  for (TavixRtcEngineKit* kit : ObservedKits()) [kit deviceRemoved:notification];
}

@end

namespace {

// Every device method holds the teardown lock shared (the managers go with the
// engine) and then the device lock. A method called from another (a plug
// notice lists and selects devices) takes only the device lock again, which
// is recursive: taking the teardown lock a second time, under the device lock,
// would reverse the two locks' order, and a shared lock is not recursive.
class DeviceScope {
 public:
  DeviceScope(std::shared_mutex& teardown, std::recursive_mutex& devices) : teardown_(teardown), devices_(devices) {
    outer_ = std::find(held_.begin(), held_.end(), &teardown_) == held_.end();
    if (outer_) {
      teardown_.lock_shared();
      held_.push_back(&teardown_);
    }
    devices_.lock();
  }
  ~DeviceScope() {
    devices_.unlock();
    if (outer_) {
      held_.erase(std::find(held_.begin(), held_.end(), &teardown_));
      teardown_.unlock_shared();
    }
  }
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;

 private:
  // The teardown locks this thread holds through a device scope.
  static thread_local std::vector<std::shared_mutex*> held_;
  std::shared_mutex& teardown_;
  std::recursive_mutex& devices_;
  bool outer_ = false;
};

thread_local std::vector<std::shared_mutex*> DeviceScope::held_;

}  // namespace

#define DEVICE_SCOPE DeviceScope deviceScope(_teardownLock, _deviceLock)

@implementation TavixRtcEngineKit (Devices)

- (void)addObserverForCaptureConnectAndDisconnect {
  ObserveCaptureDevices();
  std::lock_guard<std::mutex> hold(observed_kits_lock);
  ObservedKits().insert(self);
}

- (void)removeObserverForCaptureConnectAndDisconnect {
  std::lock_guard<std::mutex> hold(observed_kits_lock);
  ObservedKits().erase(self);
}

// The notice's object is the capture device; one that has both media types is
// reported twice, video first.
- (void)deviceAdded:(NSNotification*)notification {
  AVCaptureDevice* device = NoticeDevice(notification);
  const char* uniqueId = [[device uniqueID] UTF8String];
  if (uniqueId == nullptr) return;
  DEVICE_SCOPE;
  if (_eventHandler == nullptr) return;
  if ([device hasMediaType:AVMediaTypeVideo]) {
    tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "%s", "A video device was added");
    _eventHandler->onVideoDeviceStateChanged(uniqueId, 3, 0);
  }
  if ([device hasMediaType:AVMediaTypeAudio]) {
    tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "%s", "A audio recording device was added");
    _eventHandler->onAudioDeviceStateChanged(uniqueId, 0, 0);
  }
}

// The first device left of the type is selected before the removal is reported.
- (void)deviceRemoved:(NSNotification*)notification {
  AVCaptureDevice* device = NoticeDevice(notification);
  const char* uniqueId = [[device uniqueID] UTF8String];
  if (uniqueId == nullptr) return;
  DEVICE_SCOPE;
  if ([device hasMediaType:AVMediaTypeVideo]) {
    tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "%s", "A video device was removed");
    NSArray* cameras = [self enumerateDevices:3];
    if ([cameras count] > 0) [self setDevice:3 deviceId:[(TavixRtcDeviceInfo*)[cameras objectAtIndex:0] deviceId]];
    if (_eventHandler != nullptr) _eventHandler->onVideoDeviceStateChanged(uniqueId, 3, 1);
  }
  if ([device hasMediaType:AVMediaTypeAudio]) {
    tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "%s", "A audio recording device was removed");
    NSArray* microphones = [self enumerateDevices:0];
    if ([microphones count] > 0) {
      [self setDevice:0 deviceId:[(TavixRtcDeviceInfo*)[microphones objectAtIndex:0] deviceId]];
    }
    if (_eventHandler != nullptr) _eventHandler->onAudioDeviceStateChanged(uniqueId, 0, 1);
  }
}

- (void)addAudioObjectPropertyListener {
  [self updateAudioPlayoutDeviceList];
  AudioObjectAddPropertyListener(kAudioObjectSystemObject, &kDeviceListAddress, &objc_api::AudioPropertyListener, self);
}

- (void)removeAudioObjectPropertyListener {
  // Waits for a running call of the listener, so none is left with this kit.
  AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &kDeviceListAddress, &objc_api::AudioPropertyListener, self);
}

- (int)initAdm {
  DEVICE_SCOPE;
  if (_padm == nullptr && _engine != nullptr) {
    int result = 0;
    _padm = new AudioDeviceManager(_engine, result);
  }
  return 0;
}

- (int)initVdm {
  DEVICE_SCOPE;
  if (_pvdm != nullptr) return 0;
  if (_engine == nullptr) return -7;
  int result = 0;
  _pvdm = new VideoDeviceManager(_engine, result);
  return result;
}

- (NSArray*)enumerateDevices:(NSInteger)type {
  if (type == 0 || type == 1) return [self enumerateAudioDevices:type];
  if (type == 3) return [self enumerateCaptureDevices];
  return nil;
}

- (NSArray*)enumerateAudioDevices:(NSInteger)type {
  if (type != 0 && type != 1) return nil;
  DEVICE_SCOPE;
  [self initAdm];
  if (_padm == nullptr) return [NSArray array];
  return ListOf(type == 0 ? _padm->enumerateRecordingDevices() : _padm->enumeratePlaybackDevices(), type);
}

- (NSArray*)enumerateCaptureDevices {
  DEVICE_SCOPE;
  if ([self initVdm] != 0) return nil;
  return ListOf(_pvdm->enumerateVideoDevices(), 3);
}

- (NSString*)getDeviceId:(NSInteger)type {
  if (type != 0 && type != 1 && type != 3) return @"";
  DEVICE_SCOPE;
  char id[kMaxDeviceIdLength];
  memset(id, 0, sizeof(id));
  if (type == 3) {
    if ([self initVdm] != 0) return @"";
    if (_pvdm->getDevice(id) != 0) return @"";
  } else {
    [self initAdm];
    if (_padm == nullptr) return @"";
    if ((type == 0 ? _padm->getRecordingDevice(id) : _padm->getPlaybackDevice(id)) != 0) return @"";
  }
  id[kMaxDeviceIdLength - 1] = '\0';
  return Text(id);
}

- (int)setDevice:(NSInteger)type deviceId:(NSString*)deviceId {
  if (deviceId == nil || [deviceId length] == 0) return -2;
  if (type != 0 && type != 1 && type != 3) return -2;
  const char* id = [deviceId UTF8String];
  if (id == nullptr) return -2;
  DEVICE_SCOPE;
  if (type == 3) {
    if ([self initVdm] != 0) return -1;
    return _pvdm->setDevice(id);
  }
  [self initAdm];
  if (_padm == nullptr) return -1;
  return type == 0 ? _padm->setRecordingDevice(id) : _padm->setPlaybackDevice(id);
}

- (int)getDeviceVolume:(NSInteger)type {
  if (type != 0 && type != 1) return 0;
  DEVICE_SCOPE;
  [self initAdm];
  if (_padm == nullptr) return 0;
  int volume = 0;
  const int result = type == 0 ? _padm->getRecordingDeviceVolume(&volume) : _padm->getPlaybackDeviceVolume(&volume);
  return result == 0 ? volume : 0;
}

- (int)setDeviceVolume:(NSInteger)type volume:(int)volume {
  if (volume < 0 || volume > 255) return -2;
  if (type != 0 && type != 1) return -2;
  DEVICE_SCOPE;
  [self initAdm];
  if (_padm == nullptr) return -7;
  return type == 0 ? _padm->setRecordingDeviceVolume(volume) : _padm->setPlaybackDeviceVolume(volume);
}

- (int)startRecordingDeviceTest:(int)indicationInterval {
  if (indicationInterval < 0) return -2;
  DEVICE_SCOPE;
  [self initAdm];
  return _padm != nullptr ? _padm->startRecordingDeviceTest(indicationInterval) : -7;
}

- (int)stopRecordingDeviceTest {
  DEVICE_SCOPE;
  [self initAdm];
  return _padm != nullptr ? _padm->stopRecordingDeviceTest() : -7;
}

- (int)startPlaybackDeviceTest:(NSString*)audioFileName {
  if (audioFileName == nil || [audioFileName length] == 0) return -2;
  const char* path = [audioFileName UTF8String];
  if (path == nullptr) return -2;
  DEVICE_SCOPE;
  [self initAdm];
  return _padm != nullptr ? _padm->startPlaybackDeviceTest(path) : -7;
}

- (int)stopPlaybackDeviceTest {
  DEVICE_SCOPE;
  [self initAdm];
  return _padm != nullptr ? _padm->stopPlaybackDeviceTest() : -7;
}

- (int)startCaptureDeviceTest:(NSView*)view {
  if (view == nil) return -2;
  DEVICE_SCOPE;
  if ([self initVdm] != 0) return -1;
  return _pvdm->startDeviceTest(static_cast<void*>(view));
}

- (int)stopCaptureDeviceTest {
  DEVICE_SCOPE;
  if ([self initVdm] != 0) return -1;
  return _pvdm->stopDeviceTest();
}

- (void)updateAudioPlayoutDeviceList {
  DEVICE_SCOPE;
  std::vector<std::string> current;
  NSMutableArray* ids = [NSMutableArray array];
  for (TavixRtcDeviceInfo* info in [self enumerateDevices:1]) {
    current.push_back([info.deviceId UTF8String]);
    [ids addObject:info.deviceId];
  }
  if (NSArray* previousList = self.audioPlayoutDevices) {
    std::vector<std::string> previous;
    for (NSString* id in previousList) previous.push_back([id UTF8String]);
    const objc_api::PlayoutChange change = objc_api::ComparePlayoutDevices(previous, current);
    if (!change.select.empty()) [self setDevice:1 deviceId:@(change.select.c_str())];
    if (!change.reported.empty() && _eventHandler != nullptr) {
      tavix::commons::log(tavix::commons::LOG_FILTER_INFO, "%s",
                          change.state == 0 ? "A audio play  device was added" : "A audio play device was adremovedded");
      _eventHandler->onAudioDeviceStateChanged(change.reported.c_str(), 1, change.state);
    }
  }
  self.audioPlayoutDevices = ids;  // the kit keeps a copy of its own
}

#pragma mark Screen capture and the media URL check

- (int)startScreenCapture:(NSUInteger)windowId {
  if (windowId > UINT_MAX) return -2;
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  if (_engine == nullptr) return -7;
  tavix::rtc::AParameter parameter(_engine);
  if (!parameter) return -7;
  return parameter->setUInt("che.video.start_screen_capture", static_cast<unsigned>(windowId));
}

- (int)stopScreenCapture {
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  if (_engine == nullptr) return -7;
  tavix::rtc::AParameter parameter(_engine);
  if (!parameter) return -7;
  return parameter->setBool("che.video.stop_screen_capture", true);
}

- (int)setScreenCaptureId:(NSUInteger)windowId {
  if (windowId > UINT_MAX) return -2;
  std::shared_lock<std::shared_mutex> hold(_teardownLock);
  if (_engine == nullptr) return -7;
  tavix::rtc::AParameter parameter(_engine);
  if (!parameter) return -7;
  return parameter->setUInt("che.video.set_screen_capture_window", static_cast<unsigned>(windowId));
}

- (int)checkAVUrlCompatibility:(NSURL*)url completionBlock:(TavixVoidBlock)checkCompletionBlock {
  if (url == nil) return -2;
  std::string text;
  if (objc_api::FormatTemplate("{\"che.audio.check_url_compability\":\"%@\"}",
                               {objc_api::TemplateArg::Text([[url absoluteString] UTF8String])}, 0, &text) != 0) {
    return -2;
  }
  // The block is in place before the engine can answer; a refused check puts
  // the previous one back.
  TavixVoidBlock previous = self.checkAVUrlCompletionBlockCopy;
  self.checkAVUrlCompletionBlock = checkCompletionBlock;
  int result;
  {
    std::shared_lock<std::shared_mutex> hold(_teardownLock);
    result = [self setParametersText:text.c_str()];
  }
  if (result != 0) self.checkAVUrlCompletionBlock = previous;
  if (previous != nullptr) Block_release(previous);
  return result;
}

@end
