// Frames an application pushes into the kit's external video source: the
// geometry, the format code, the crops and the bytes are all the
// application's. The first bytes of an input choose them, the rest is the
// frame's data; with the pixel-buffer code they choose a buffer's layout
// instead. The source is registered with a deliver function that reads every
// byte the kit tells it of, so a frame claiming more than it holds is a
// fault under the address sanitizer.
#import <Foundation/Foundation.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/corevideo/corevideo.h"
#include "sdk/objc/engine_maker.h"
#include "sdk/objc/external_video_source.h"
#import "sdk/objc/TavixRtcEngineKit.h"
#import "sdk/objc/TavixRtcEngineKitExternalVideo.h"

namespace {

volatile uint32_t sink = 0;

void Deliver(void*, const uint8_t* buffer, int width, int height, int left, int top, int right, int bottom, int,
             long long, int format) {
  if (left < 0 || top < 0 || right < 0 || bottom < 0 || width - left - right < 2 || height - top - bottom < 2) {
    __builtin_trap();  // the kit passed crops it should have refused
  }
  const size_t bytes = objc_api::FrameBytes(format, width, height);
  if (bytes == 0) __builtin_trap();
  uint32_t sum = 0;
  for (size_t i = 0; i < bytes; ++i) sum += buffer[i];
  sink = sink + sum;
}

tavix::rtc::IRtcEngine* NoEngine() { return nullptr; }

struct Reader {
  const uint8_t* data;
  size_t size;
  uint32_t take(int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v = v << 8;
      if (size > 0) {
        v |= *data++;
        --size;
      }
    }
    return v;
  }
};

// GNUstep Base makes some classes' shared placeholders at +initialize and keeps
// them out of LeakSanitizer's sight: those classes are set up first, in a frame
// the suppressions name.
extern "C" __attribute__((noinline, used)) void PushFrameFoundationSetUp() {
  Class classes[] = {[NSArray class], [NSMutableArray class], [NSDictionary class], [NSMutableDictionary class],
                     [NSString class], [NSMutableString class], [NSData class], [NSMutableData class],
                     [NSNumber class], [NSSet class]};
  for (Class c : classes) [[[c alloc] init] release];
}

TavixRtcEngineKit* Kit() {
  static TavixRtcEngineKit* kit = [] {
    NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
    PushFrameFoundationSetUp();
    objc_api::SetEngineMaker(&NoEngine);
    TavixRtcEngineKit* made = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@"0123456789abcdef0123456789abcdef"
                                                                        delegate:nil];
    [made setExternalVideoSource:YES useTexture:YES pushMode:YES];
    [pool release];
    return made;
  }();
  return kit;
}

// A pixel buffer of the input's layout (sides up to 256, rows up to 64 bytes
// past what the picture needs, planes up to 255 bytes apart).
BOOL PushPixelBuffer(TavixRtcEngineKit* kit, TavixVideoFrame* frame, Reader& in) {
  const bool bgra = (in.take(1) & 1) != 0;
  const size_t width = 1 + in.take(1);
  const size_t height = 1 + in.take(1);
  const size_t lumaRow = (bgra ? 4 * width : width) + in.take(1) % 64;
  const size_t chromaRow = ((width + 1) / 2) * 2 + in.take(1) % 64;
  const size_t gap = in.take(1);
  CVPixelBufferRef buffer = nullptr;
  const OSType type = bgra ? kCVPixelFormatType_32BGRA : kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (KvCVPixelBufferCreateWithRows(width, height, type, lumaRow, chromaRow, gap, &buffer) != kCVReturnSuccess) {
    return NO;
  }
  frame.textureBuf = buffer;
  const BOOL pushed = [kit pushExternalVideoFrame:frame];
  frame.textureBuf = nullptr;
  CVPixelBufferRelease(buffer);
  return pushed;
}

}  // namespace

// The Objective-C runtime and GNUstep Base keep what they build when a class is
// registered for the life of the process (sdk/objc/lsan-runtime.supp): the leak
// check at exit leaves those alone, and only full unwinding shows their frames,
// since the runtime keeps no frame pointers.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:__objc_exec_class\nleak:GSObjCAddClassBehavior\nleak:NSLogv\n"
         "leak:PushFrameFoundationSetUp\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" __attribute__((visibility("default"))) void registerVideoSourceEx(objc_api::VideoSourceEx* source) {
  if (source != nullptr) source->deliver = &Deliver;
}

extern "C" __attribute__((visibility("default"))) void registerVideoSource(objc_api::VideoSourceEx* source) {
  if (source != nullptr) source->deliver = nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TavixRtcEngineKit* kit = Kit();
  NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
  Reader in{data, size};
  TavixVideoFrame* frame = [[TavixVideoFrame alloc] init];
  frame.format = static_cast<int8_t>(in.take(1));  // every code, negative ones too
  frame.stride = static_cast<int16_t>(in.take(2));
  frame.height = static_cast<int16_t>(in.take(2));
  frame.cropLeft = static_cast<int8_t>(in.take(1));
  frame.cropTop = static_cast<int8_t>(in.take(1));
  frame.cropRight = static_cast<int8_t>(in.take(1));
  frame.cropBottom = static_cast<int8_t>(in.take(1));
  frame.rotation = static_cast<int>(in.take(1)) * 90 % 360;
  frame.timeStamp = static_cast<NSInteger>(in.take(4));
  if (frame.format == 12) {
    PushPixelBuffer(kit, frame, in);
  } else {
    // The rest is the frame's data, in a buffer of exactly its length.
    frame.dataBuf = [NSData dataWithBytes:in.data length:in.size];
    [kit pushExternalVideoFrame:frame];
  }
  [frame release];
  [pool release];
  return 0;
}
