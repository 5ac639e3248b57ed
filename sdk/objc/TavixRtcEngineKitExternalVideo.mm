#import "sdk/objc/TavixRtcEngineKitExternalVideo.h"
#import "sdk/objc/TavixRtcEngineKitInternal.h"

#include <algorithm>
#include <cstring>

#include "chat_engine/loader/chat_engine_lib.h"
#include "sdk/objc/external_video_source.h"

// Found by the runtime, not the linker: the kit's object refers to this symbol
// so that a static link keeps the category.
extern "C" void TavixRtcEngineKitExternalVideoCategory(void) {}

namespace objc_api {

size_t FrameBytes(int format, int stride, int height) {
  if (stride <= 0 || height <= 0) return 0;
  const size_t s = static_cast<size_t>(stride), h = static_cast<size_t>(height);
  const size_t chroma = 2 * ((s + 1) / 2) * ((h + 1) / 2);
  switch (format) {
    case 1:  // I420
    case 3:  // NV21
    case 5:  // luma, then rows of U half and V half
    case 8:  // NV12
      return s * h + chroma;
    case 2:
    case 4:
    case 6:
    case 7:
      return 4 * s * h;
    default:
      return 0;
  }
}

bool CropsFit(int stride, int height, int left, int top, int right, int bottom) {
  if (left < 0 || top < 0 || right < 0 || bottom < 0) return false;
  return static_cast<int64_t>(stride) - left - right >= 2 && static_cast<int64_t>(height) - top - bottom >= 2;
}

}  // namespace objc_api

namespace {
using RegisterSource = void (*)(objc_api::VideoSourceEx* source);
constexpr int kFormatRefusedA = 10;
constexpr int kFormatRefusedB = 11;
constexpr int kFormatPixelBuffer = 12;
}  // namespace

@implementation TavixRtcEngineKit (ExternalVideo)

- (BOOL)isTextureEncodeSupported {
  return YES;
}

- (void)setExternalVideoSource:(BOOL)enable useTexture:(BOOL)useTexture pushMode:(BOOL)pushMode {
  (void)useTexture;
  (void)pushMode;
  if (!enable) {
    NSLog(@"Detach external video source from pipeline\n");
    [self setExternalSourceDetached];
    return;
  }
  std::lock_guard<std::mutex> hold(_lockSource);
  if (_extVideoSource == nullptr) _extVideoSource = new objc_api::VideoSourceEx;
  NSLog(@"Attach external video source to pipeline\n");
  if (auto registerEx = reinterpret_cast<RegisterSource>(tavix::rtc::ChatEngineLib::lookUp("registerVideoSourceEx"))) {
    registerEx(_extVideoSource);
  }
}

- (BOOL)pushExternalVideoFrame:(TavixVideoFrame*)frame {
  if (frame == nil) return NO;
  std::lock_guard<std::mutex> hold(_lockSource);
  if (_extVideoSource == nullptr || _extVideoSource->deliver == nullptr) return NO;
  const int format = static_cast<int>(frame.format);
  if (frame.format == kFormatRefusedA || frame.format == kFormatRefusedB) return NO;
  if (frame.format == kFormatPixelBuffer) return [self pushIosTexture:frame];
  if (frame.format != format) return NO;
  NSData* data = frame.dataBuf;
  const size_t needed = objc_api::FrameBytes(format, frame.stride, frame.height);
  // A buffer shorter than its format needs would be read past its end.
  if (data == nil || needed == 0 || [data length] < needed) return NO;
  return [self pushRawData:[data bytes]
                    stride:frame.stride
                    height:frame.height
                  cropLeft:frame.cropLeft
                   cropTop:frame.cropTop
                 cropRight:frame.cropRight
                cropBottom:frame.cropBottom
                  rotation:frame.rotation
                 timeStamp:frame.timeStamp
                    format:format];
}

- (BOOL)pushIosTexture:(TavixVideoFrame*)frame {
  CVPixelBufferRef buffer = frame.textureBuf;
  if (buffer == nullptr) return NO;
  if (CVPixelBufferLockBaseAddress(buffer, 0) != kCVReturnSuccess) return NO;
  const OSType type = CVPixelBufferGetPixelFormatType(buffer);
  BOOL handled = NO;
  if (type == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange || type == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange) {
    handled = YES;
    auto* luma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
    auto* chroma = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
    const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
    const size_t width = CVPixelBufferGetWidthOfPlane(buffer, 0);
    const size_t height = CVPixelBufferGetHeightOfPlane(buffer, 0);
    const size_t chromaStride = CVPixelBufferGetBytesPerRowOfPlane(buffer, 1);
    // An odd height has a last chroma row of its own.
    const size_t chromaRows = (height + 1) / 2;
    // The pipeline reads chroma rows of an even number of bytes at the frame's
    // stride: an odd luma stride is pushed as the next even one, or the last
    // chroma byte of every row would be cut and the frame overread.
    const size_t rowBytes = (stride + 1) & ~size_t{1};
    size_t left = 0, right = 0, top = 0, bottom = 0;
    CVPixelBufferGetExtendedPixels(buffer, &left, &right, &top, &bottom);
    right += rowBytes - width;
    const uint8_t* pushed = luma;
    if (!(chroma == luma + height * stride && chromaStride == stride && rowBytes == stride)) {
      const size_t size = (height + chromaRows) * rowBytes;
      if (_tempVideoBuffer.size() < size) _tempVideoBuffer.resize(size);
      uint8_t* out = _tempVideoBuffer.data();
      if (rowBytes == stride) {
        memcpy(out, luma, height * stride);
      } else {
        for (size_t r = 0; r < height; ++r) memcpy(out + r * rowBytes, luma + r * stride, stride);
      }
      uint8_t* outChroma = out + height * rowBytes;
      if (chromaStride == rowBytes) {
        memcpy(outChroma, chroma, chromaRows * rowBytes);
      } else {
        const size_t row = std::min(rowBytes, chromaStride);
        for (size_t r = 0; r < chromaRows; ++r) memcpy(outChroma + r * rowBytes, chroma + r * chromaStride, row);
      }
      pushed = out;
    }
    [self pushRawData:pushed
               stride:static_cast<int>(rowBytes)
               height:static_cast<int>(height)
             cropLeft:static_cast<int>(left) + frame.cropLeft
              cropTop:static_cast<int>(top) + frame.cropTop
            cropRight:static_cast<int>(right) + frame.cropRight
           cropBottom:static_cast<int>(bottom) + frame.cropBottom
             rotation:frame.rotation
            timeStamp:frame.timeStamp
               format:objc_api::kFrameNv12];
  } else if (type == KvFourCC("BGRA")) {
    handled = YES;
    const size_t bytesPerRow = CVPixelBufferGetBytesPerRowOfPlane(buffer, 0);
    const size_t width = CVPixelBufferGetWidth(buffer);
    [self pushRawData:CVPixelBufferGetBaseAddressOfPlane(buffer, 0)
               stride:static_cast<int>(bytesPerRow / 4)
               height:static_cast<int>(CVPixelBufferGetHeight(buffer))
             cropLeft:frame.cropLeft
              cropTop:frame.cropTop
            cropRight:static_cast<int>(bytesPerRow / 4 - width) + frame.cropRight
           cropBottom:frame.cropBottom
             rotation:frame.rotation
            timeStamp:frame.timeStamp
               format:objc_api::kFrameBgra];
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return handled;
}

- (BOOL)pushRawData:(const void*)data
             stride:(int)stride
             height:(int)height
           cropLeft:(int)cropLeft
            cropTop:(int)cropTop
          cropRight:(int)cropRight
         cropBottom:(int)cropBottom
           rotation:(int)rotation
          timeStamp:(NSInteger)timeStamp
             format:(int)format {
  if (data == nullptr || _extVideoSource == nullptr || _extVideoSource->deliver == nullptr) return NO;
  if (objc_api::FrameBytes(format, stride, height) == 0) return NO;
  if (!objc_api::CropsFit(stride, height, cropLeft, cropTop, cropRight, cropBottom)) return NO;
  _extVideoSource->deliver(_extVideoSource->context, static_cast<const uint8_t*>(data), stride, height, cropLeft,
                           cropTop, cropRight, cropBottom, rotation, static_cast<long long>(timeStamp), format);
  return YES;
}

- (size_t)repackingBufferCapacity {
  return _tempVideoBuffer.size();
}

@end
