// The plain value objects the engine kit exchanges with the application: call and
// video statistics and speaker volumes (filled by the event bridge), canvases and
// compositing layouts (filled by the application), the external video frame and
// device entries. Manual retain/release: texts are copied, other objects retained,
// numbers and the frame's pixel buffer assigned.
#pragma once

#import <Foundation/Foundation.h>

#include "platform/corevideo/corevideo.h"

@class NSView;

@interface TavixRtcStats : NSObject {
  NSUInteger _duration;
  NSUInteger _txBytes;
  NSUInteger _rxBytes;
  NSUInteger _txAudioKBitrate;
  NSUInteger _rxAudioKBitrate;
  NSUInteger _txVideoKBitrate;
  NSUInteger _rxVideoKBitrate;
  NSUInteger _users;
  double _cpuAppUsage;
  double _cpuTotalUsage;
}
@property(nonatomic) NSUInteger duration;
@property(nonatomic) NSUInteger txBytes;
@property(nonatomic) NSUInteger rxBytes;
@property(nonatomic) NSUInteger txAudioKBitrate;
@property(nonatomic) NSUInteger rxAudioKBitrate;
@property(nonatomic) NSUInteger txVideoKBitrate;
@property(nonatomic) NSUInteger rxVideoKBitrate;
@property(nonatomic) NSUInteger users;
@property(nonatomic) double cpuAppUsage;
@property(nonatomic) double cpuTotalUsage;
@end

@interface TavixRtcLocalVideoStats : NSObject {
  NSUInteger _sentBitrate;
  NSUInteger _sentFrameRate;
}
@property(nonatomic) NSUInteger sentBitrate;
@property(nonatomic) NSUInteger sentFrameRate;
@end

@interface TavixRtcRemoteVideoStats : NSObject {
  NSUInteger _uid;
  NSUInteger _delay;
  NSUInteger _width;
  NSUInteger _height;
  NSUInteger _receivedBitrate;
  NSUInteger _receivedFrameRate;
  NSInteger _rxStreamType;
}
@property(nonatomic) NSUInteger uid;
@property(nonatomic) NSUInteger delay;
@property(nonatomic) NSUInteger width;
@property(nonatomic) NSUInteger height;
@property(nonatomic) NSUInteger receivedBitrate;
@property(nonatomic) NSUInteger receivedFrameRate;
@property(nonatomic) NSInteger rxStreamType;
@end

@interface TavixRtcAudioVolumeInfo : NSObject {
  NSUInteger _uid;
  NSUInteger _volume;
}
@property(nonatomic) NSUInteger uid;
@property(nonatomic) NSUInteger volume;
@end

@interface TavixRtcVideoCanvas : NSObject {
  NSView* _view;
  NSUInteger _renderMode;
  NSUInteger _uid;
}
@property(nonatomic, retain) NSView* view;
@property(nonatomic) NSUInteger renderMode;
@property(nonatomic) NSUInteger uid;
@end

@interface TavixVideoFrame : NSObject {
  NSInteger _format;
  NSInteger _timeStamp;
  int _stride;
  int _height;
  CVPixelBufferRef _textureBuf;
  NSData* _dataBuf;
  int _cropLeft;
  int _cropTop;
  int _cropRight;
  int _cropBottom;
  int _rotation;
}
@property(nonatomic) NSInteger format;
@property(nonatomic) NSInteger timeStamp;
@property(nonatomic) int stride;
@property(nonatomic) int height;
// Not retained: the application holds the buffer until the push returns.
@property(nonatomic, assign) CVPixelBufferRef textureBuf;
@property(nonatomic, retain) NSData* dataBuf;
@property(nonatomic) int cropLeft;
@property(nonatomic) int cropTop;
@property(nonatomic) int cropRight;
@property(nonatomic) int cropBottom;
@property(nonatomic) int rotation;
@end

@interface TavixRtcVideoCompositingRegion : NSObject {
  NSUInteger _uid;
  double _x;
  double _y;
  double _width;
  double _height;
  NSInteger _zOrder;
  double _alpha;
  NSUInteger _renderMode;
}
@property(nonatomic) NSUInteger uid;
@property(nonatomic) double x;
@property(nonatomic) double y;
@property(nonatomic) double width;
@property(nonatomic) double height;
@property(nonatomic) NSInteger zOrder;
@property(nonatomic) double alpha;
@property(nonatomic) NSUInteger renderMode;
@end

@interface TavixRtcVideoCompositingLayout : NSObject {
  NSInteger _canvasWidth;
  NSInteger _canvasHeight;
  NSString* _backgroundColor;
  NSArray* _regions;
  NSString* _appData;
}
@property(nonatomic) NSInteger canvasWidth;
@property(nonatomic) NSInteger canvasHeight;
@property(nonatomic, copy) NSString* backgroundColor;
// Held, not copied: a mutable array changed later changes the layout.
@property(nonatomic, retain) NSArray* regions;
@property(nonatomic, copy) NSString* appData;
@end

@interface TavixRtcDeviceInfo : NSObject {
  int _index;
  NSInteger _type;
  NSString* _deviceId;
  NSString* _deviceName;
}
@property(nonatomic) int index;
@property(nonatomic) NSInteger type;
@property(nonatomic, copy) NSString* deviceId;
@property(nonatomic, copy) NSString* deviceName;
@end
