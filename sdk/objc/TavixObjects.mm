#import "sdk/objc/TavixObjects.h"

@implementation TavixRtcStats
@synthesize duration = _duration, txBytes = _txBytes, rxBytes = _rxBytes;
@synthesize txAudioKBitrate = _txAudioKBitrate, rxAudioKBitrate = _rxAudioKBitrate;
@synthesize txVideoKBitrate = _txVideoKBitrate, rxVideoKBitrate = _rxVideoKBitrate;
@synthesize users = _users, cpuAppUsage = _cpuAppUsage, cpuTotalUsage = _cpuTotalUsage;
@end

@implementation TavixRtcLocalVideoStats
@synthesize sentBitrate = _sentBitrate, sentFrameRate = _sentFrameRate;
@end

@implementation TavixRtcRemoteVideoStats
@synthesize uid = _uid, delay = _delay, width = _width, height = _height;
@synthesize receivedBitrate = _receivedBitrate, receivedFrameRate = _receivedFrameRate;
@synthesize rxStreamType = _rxStreamType;
@end

@implementation TavixRtcAudioVolumeInfo
@synthesize uid = _uid, volume = _volume;
@end

@implementation TavixRtcVideoCanvas
@synthesize renderMode = _renderMode, uid = _uid;
- (NSView*)view {
  return _view;
}
// The view class may be declared only forward here: retain through id.
- (void)setView:(NSView*)view {
  if (view == _view) return;
  [(id)view retain];
  [(id)_view release];
  _view = view;
}
- (void)dealloc {
  [(id)_view release];
  [super dealloc];
}
@end

@implementation TavixVideoFrame
@synthesize format = _format, timeStamp = _timeStamp, stride = _stride, height = _height;
@synthesize textureBuf = _textureBuf, dataBuf = _dataBuf;
@synthesize cropLeft = _cropLeft, cropTop = _cropTop, cropRight = _cropRight;
@synthesize cropBottom = _cropBottom, rotation = _rotation;
- (instancetype)init {
  if ((self = [super init])) {
    _format = 12;  // the pixel-buffer path
    _timeStamp = 0;
    _stride = 0;
    _height = 0;
    _textureBuf = nullptr;
    _dataBuf = nil;
    _cropLeft = _cropTop = _cropRight = _cropBottom = 0;
    _rotation = 0;
  }
  return self;
}
- (void)dealloc {
  [_dataBuf release];  // the pixel buffer was never ours
  [super dealloc];
}
@end

@implementation TavixRtcVideoCompositingRegion
@synthesize uid = _uid, x = _x, y = _y, width = _width, height = _height;
@synthesize zOrder = _zOrder, alpha = _alpha, renderMode = _renderMode;
@end

@implementation TavixRtcVideoCompositingLayout
@synthesize canvasWidth = _canvasWidth, canvasHeight = _canvasHeight;
@synthesize backgroundColor = _backgroundColor, regions = _regions, appData = _appData;
- (void)dealloc {
  [_backgroundColor release];
  [_regions release];
  [_appData release];
  [super dealloc];
}
@end

@implementation TavixRtcDeviceInfo
@synthesize index = _index, type = _type, deviceId = _deviceId, deviceName = _deviceName;
- (void)dealloc {
  [_deviceId release];
  [_deviceName release];
  [super dealloc];
}
@end
