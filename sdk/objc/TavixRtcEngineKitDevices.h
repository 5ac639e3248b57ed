// The kit's device methods (lists, choice, volumes, device tests), the playout
// device bookkeeping that turns list changes into device-state events, screen
// capture and the media URL check.
#pragma once

#import "sdk/objc/TavixRtcEngineKit.h"

#include <string>
#include <vector>

#include "platform/coreaudio/audio_hardware.h"

namespace objc_api {

// What a change of the playout device list means: which device to select
// first (empty: none), and which device to report with which state (empty id:
// nothing).
struct PlayoutChange {
  std::string select;
  std::string reported;
  int state = 0;  // 0 added, 1 removed
};

// Compares the playout devices seen last with the current ones (identifiers in
// enumeration order). More devices: the last new one is reported added. Fewer:
// the first remaining one is selected and the last vanished one reported
// removed. The same count: nothing, even when the devices differ.
PlayoutChange ComparePlayoutDevices(const std::vector<std::string>& previous,
                                    const std::vector<std::string>& current);

// The kit's listener of the system audio object; its client data is the kit.
// Exposed for tests that check the registration.
OSStatus AudioPropertyListener(AudioObjectID objectId, UInt32 addressCount,
                               const AudioObjectPropertyAddress* addresses, void* clientData);

}  // namespace objc_api

@interface TavixRtcEngineKit (Devices)
- (int)initAdm;
- (int)initVdm;
- (NSArray*)enumerateDevices:(NSInteger)type;
- (NSArray*)enumerateAudioDevices:(NSInteger)type;
- (NSArray*)enumerateCaptureDevices;
- (NSString*)getDeviceId:(NSInteger)type;
- (int)setDevice:(NSInteger)type deviceId:(NSString*)deviceId;
- (int)getDeviceVolume:(NSInteger)type;
- (int)setDeviceVolume:(NSInteger)type volume:(int)volume;
- (int)startRecordingDeviceTest:(int)indicationInterval;
- (int)stopRecordingDeviceTest;
- (int)startPlaybackDeviceTest:(NSString*)audioFileName;
- (int)stopPlaybackDeviceTest;
- (int)startCaptureDeviceTest:(NSView*)view;
- (int)stopCaptureDeviceTest;
// Reads the playout devices, reports what changed since the last reading and
// keeps the new list.
- (void)updateAudioPlayoutDeviceList;
// Device monitoring's audio half: a first reading of the playout devices, then
// the listener of the system audio object's device list; removal waits for a
// running call of the listener.
- (void)addAudioObjectPropertyListener;
- (void)removeAudioObjectPropertyListener;
// Device monitoring's camera half: the connected and disconnected notices of
// capture devices, from any sender. Removal waits for a running delivery.
- (void)addObserverForCaptureConnectAndDisconnect;
- (void)removeObserverForCaptureConnectAndDisconnect;
- (void)deviceAdded:(NSNotification*)notification;
- (void)deviceRemoved:(NSNotification*)notification;

- (int)startScreenCapture:(NSUInteger)windowId;
- (int)stopScreenCapture;
- (int)setScreenCaptureId:(NSUInteger)windowId;
- (int)checkAVUrlCompatibility:(NSURL*)url completionBlock:(TavixVoidBlock)checkCompletionBlock;
@end
