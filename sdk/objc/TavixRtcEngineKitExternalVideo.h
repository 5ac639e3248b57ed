// Frames the application supplies itself: an external video source registered
// with the media engine's pipeline, raw frames and Core Video pixel buffers.
#pragma once

#import "sdk/objc/TavixRtcEngineKit.h"

@interface TavixRtcEngineKit (ExternalVideo)
- (BOOL)isTextureEncodeSupported;
- (void)setExternalVideoSource:(BOOL)enable useTexture:(BOOL)useTexture pushMode:(BOOL)pushMode;
// NO for nil, no registered source, formats 10 and 11, a dataBuf shorter than
// its format needs, an unknown format or crops that leave under 2 × 2 pixels.
- (BOOL)pushExternalVideoFrame:(TavixVideoFrame*)frame;
- (BOOL)pushIosTexture:(TavixVideoFrame*)frame;
- (BOOL)pushRawData:(const void*)data
             stride:(int)stride
             height:(int)height
           cropLeft:(int)cropLeft
            cropTop:(int)cropTop
          cropRight:(int)cropRight
         cropBottom:(int)cropBottom
           rotation:(int)rotation
          timeStamp:(NSInteger)timeStamp
             format:(int)format;
// The repacking buffer's size, for tests of its growth.
- (size_t)repackingBufferCapacity;
@end
