#import "sdk/objc/capture_device_notices.h"

#include <utility>

#include "platform/avfoundation/capture.h"

NSString* const AVCaptureDeviceWasConnectedNotification = @"AVCaptureDeviceWasConnectedNotification";
NSString* const AVCaptureDeviceWasDisconnectedNotification = @"AVCaptureDeviceWasDisconnectedNotification";
NSString* const AVMediaTypeVideo = @"vide";
NSString* const AVMediaTypeAudio = @"soun";

@implementation AVCaptureDevice

- (instancetype)initWithUniqueID:(NSString*)uniqueID
                   localizedName:(NSString*)name
                           video:(BOOL)video
                           audio:(BOOL)audio {
  if ((self = [super init]) != nil) {
    _uniqueID = [uniqueID copy];
    _localizedName = [name copy];
    _video = video;
    _audio = audio;
  }
  return self;
}

- (void)dealloc {
  [_uniqueID release];
  [_localizedName release];
  [super dealloc];
}

- (NSString*)uniqueID {
  return _uniqueID;
}

- (NSString*)localizedName {
  return _localizedName;
}

- (BOOL)hasMediaType:(NSString*)mediaType {
  if ([mediaType isEqualToString:AVMediaTypeVideo]) return _video;
  if ([mediaType isEqualToString:AVMediaTypeAudio]) return _audio;
  return NO;
}

@end

namespace objc_api {

namespace {

NSString* Text(const std::string& text) {
  NSString* s = [NSString stringWithUTF8String:text.c_str()];
  return s != nil ? s : @"";
}

}  // namespace

void PostCaptureDeviceNotice(NSString* name, NSString* uniqueId, BOOL video, BOOL audio) {
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  AVCaptureDevice* device = [[[AVCaptureDevice alloc] initWithUniqueID:uniqueId
                                                         localizedName:uniqueId
                                                                 video:video
                                                                 audio:audio] autorelease];
  [[NSNotificationCenter defaultCenter] postNotificationName:name object:device];
  [pool release];
}

void ConnectCaptureDevice(std::shared_ptr<platform::AVCaptureDevice> device) {
  if (!device) return;
  const std::string id = device->uniqueID();
  platform::KvAddCaptureDevice(std::move(device));
  PostCaptureDeviceNotice(AVCaptureDeviceWasConnectedNotification, Text(id), YES, NO);
}

bool DisconnectCaptureDevice(const std::string& uniqueId) {
  if (!platform::KvRemoveCaptureDevice(uniqueId)) return false;
  PostCaptureDeviceNotice(AVCaptureDeviceWasDisconnectedNotification, Text(uniqueId), YES, NO);
  return true;
}

}  // namespace objc_api
