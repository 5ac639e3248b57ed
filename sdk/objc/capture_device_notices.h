// The Objective-C face of the camera platform layer: capture devices as objects
// with a unique id and media types, and the notices that a device was connected
// or disconnected, posted on the default notification centre with the device as
// the notice's object. Plugging a camera in or out through these functions
// changes the platform's device list first, so an observer that lists cameras
// while it handles a notice sees the list as it now is.
#pragma once

#import <Foundation/Foundation.h>

#include <memory>
#include <string>

namespace platform {
class AVCaptureDevice;
}

extern NSString* const AVCaptureDeviceWasConnectedNotification;
extern NSString* const AVCaptureDeviceWasDisconnectedNotification;
extern NSString* const AVMediaTypeVideo;
extern NSString* const AVMediaTypeAudio;

@interface AVCaptureDevice : NSObject {
  NSString* _uniqueID;
  NSString* _localizedName;
  BOOL _video;
  BOOL _audio;
}
- (instancetype)initWithUniqueID:(NSString*)uniqueID
                   localizedName:(NSString*)name
                           video:(BOOL)video
                           audio:(BOOL)audio;
- (NSString*)uniqueID;
- (NSString*)localizedName;
- (BOOL)hasMediaType:(NSString*)mediaType;
@end

namespace objc_api {

// Adds the camera to the platform's list, then posts the connected notice.
void ConnectCaptureDevice(std::shared_ptr<platform::AVCaptureDevice> device);
// Removes the camera from the platform's list, then posts the disconnected
// notice; false (and no notice) when there was no such camera.
bool DisconnectCaptureDevice(const std::string& uniqueId);
// Posts a notice for a device of the given media types without touching the
// camera list (a microphone, or a device that has both).
void PostCaptureDeviceNotice(NSString* name, NSString* uniqueId, BOOL video, BOOL audio);

}  // namespace objc_api
