#import "sdk/objc/TavixObjects.h"

#include <cstdint>

#include "sdk/objc/tests/objc_test_support.h"

namespace {

using ValueClasses = ObjcPoolTest;

TEST_F(ValueClasses, FreshFrameTakesThePixelBufferPathWithEveryNumberZero) {
  TavixVideoFrame* f = [[[TavixVideoFrame alloc] init] autorelease];
  EXPECT_EQ(f.format, 12);
  EXPECT_EQ(f.timeStamp, 0);
  EXPECT_EQ(f.stride, 0);
  EXPECT_EQ(f.height, 0);
  EXPECT_EQ(f.cropLeft, 0);
  EXPECT_EQ(f.cropTop, 0);
  EXPECT_EQ(f.cropRight, 0);
  EXPECT_EQ(f.cropBottom, 0);
  EXPECT_EQ(f.rotation, 0);
  EXPECT_EQ(f.textureBuf, nullptr);
  EXPECT_EQ(f.dataBuf, nil);
}

TEST_F(ValueClasses, OtherClassesStartAtZeroAndNil) {
  TavixRtcVideoCompositingRegion* r = [[[TavixRtcVideoCompositingRegion alloc] init] autorelease];
  r.uid = 7;
  r.x = 0.1;
  r.y = 0.2;
  r.width = 0.5;
  r.height = 0.5;
  // Never set: reaches the engine as alpha 0.0 and render mode 0.
  EXPECT_EQ(r.alpha, 0.0);
  EXPECT_EQ(r.renderMode, 0u);
  EXPECT_EQ(r.zOrder, 0);
  TavixRtcVideoCompositingLayout* l = [[[TavixRtcVideoCompositingLayout alloc] init] autorelease];
  EXPECT_EQ(l.regions, nil);
  EXPECT_EQ(l.backgroundColor, nil);
  EXPECT_EQ(l.appData, nil);
  EXPECT_EQ(l.canvasWidth, 0);
  TavixRtcStats* s = [[[TavixRtcStats alloc] init] autorelease];
  EXPECT_EQ(s.duration, 0u);
  EXPECT_EQ(s.cpuTotalUsage, 0.0);
}

TEST_F(ValueClasses, TextsAreCopiedAndRegionsHeld) {
  TavixRtcVideoCompositingLayout* l = [[[TavixRtcVideoCompositingLayout alloc] init] autorelease];
  NSMutableString* colour = [NSMutableString stringWithString:@"#000000"];
  l.backgroundColor = colour;
  [colour setString:@"#FFFFFF"];
  EXPECT_STREQ([l.backgroundColor UTF8String], "#000000");
  NSMutableArray* regions = [NSMutableArray array];
  l.regions = regions;
  [regions addObject:[[[TavixRtcVideoCompositingRegion alloc] init] autorelease]];
  EXPECT_EQ([l.regions count], 1u);

  TavixRtcDeviceInfo* d = [[[TavixRtcDeviceInfo alloc] init] autorelease];
  NSMutableString* name = [NSMutableString stringWithString:@"Mic"];
  d.deviceName = name;
  d.deviceId = name;
  [name appendString:@" 2"];
  EXPECT_STREQ([d.deviceName UTF8String], "Mic");
  EXPECT_STREQ([d.deviceId UTF8String], "Mic");
}

TEST_F(ValueClasses, ObjectPropertiesAreReleasedWithTheirOwner) {
  [ObjcTestProbe resetFreed];
  ObjcTestProbe* view = [[ObjcTestProbe alloc] init];
  TavixRtcVideoCanvas* canvas = [[TavixRtcVideoCanvas alloc] init];
  canvas.view = (NSView*)view;
  canvas.view = (NSView*)view;  // the same view again keeps it alive
  [view release];
  EXPECT_EQ([ObjcTestProbe freed], 0);  // the canvas holds it
  EXPECT_EQ((id)canvas.view, (id)view);
  [canvas release];
  EXPECT_EQ([ObjcTestProbe freed], 1);

  // A layout releases its regions array; a frame its data but not its pixel buffer.
  TavixRtcVideoCompositingLayout* l = [[TavixRtcVideoCompositingLayout alloc] init];
  ObjcTestProbe* held = [[ObjcTestProbe alloc] init];
  NSArray* regions = [[NSArray alloc] initWithObjects:held, nil];
  l.regions = regions;
  [regions release];
  [held release];
  EXPECT_EQ([ObjcTestProbe freed], 1);
  [l release];
  EXPECT_EQ([ObjcTestProbe freed], 2);

  TavixVideoFrame* f = [[TavixVideoFrame alloc] init];
  NSData* data = [[NSData alloc] initWithBytes:"abcd" length:4];
  f.dataBuf = data;
  EXPECT_EQ([data retainCount], 2u);
  f.textureBuf = reinterpret_cast<CVPixelBufferRef>(uintptr_t{0x1000});  // never touched
  [f release];
  EXPECT_EQ([data retainCount], 1u);
  [data release];
}

TEST_F(ValueClasses, NumbersKeepTheFullWidthOfTheirType) {
  // What the bridge stores: an engine delay of -1 sign-extends to 2^64 - 1, a
  // 32-bit uid zero-extends.
  TavixRtcRemoteVideoStats* r = [[[TavixRtcRemoteVideoStats alloc] init] autorelease];
  int engine_delay = -1;
  uint32_t engine_uid = 0xFFFFFFF0u;
  r.delay = static_cast<NSUInteger>(static_cast<NSInteger>(engine_delay));
  r.uid = engine_uid;
  r.rxStreamType = static_cast<NSInteger>(static_cast<uint32_t>(-1));
  EXPECT_EQ(r.delay, UINT64_C(18446744073709551615));
  EXPECT_EQ(r.uid, UINT64_C(4294967280));
  EXPECT_EQ(r.rxStreamType, INT64_C(4294967295));
  TavixRtcStats* s = [[[TavixRtcStats alloc] init] autorelease];
  s.txBytes = UINT64_MAX;
  s.cpuAppUsage = 12.5;
  EXPECT_EQ(s.txBytes, UINT64_MAX);
  EXPECT_EQ(s.cpuAppUsage, 12.5);
}

TEST_F(ValueClasses, EveryPropertyHasItsGetterAndSetter) {
  struct Row {
    Class cls;
    const char* names;
  };
  const Row rows[] = {
      {[TavixRtcStats class],
       "duration txBytes rxBytes txAudioKBitrate rxAudioKBitrate txVideoKBitrate "
       "rxVideoKBitrate users cpuAppUsage cpuTotalUsage"},
      {[TavixRtcLocalVideoStats class], "sentBitrate sentFrameRate"},
      {[TavixRtcRemoteVideoStats class],
       "uid delay width height receivedBitrate receivedFrameRate rxStreamType"},
      {[TavixRtcAudioVolumeInfo class], "uid volume"},
      {[TavixRtcVideoCanvas class], "view renderMode uid"},
      {[TavixVideoFrame class],
       "format timeStamp stride height textureBuf dataBuf cropLeft cropTop cropRight "
       "cropBottom rotation"},
      {[TavixRtcVideoCompositingRegion class], "uid x y width height zOrder alpha renderMode"},
      {[TavixRtcVideoCompositingLayout class], "canvasWidth canvasHeight backgroundColor regions appData"},
      {[TavixRtcDeviceInfo class], "index type deviceId deviceName"},
  };
  for (const Row& row : rows) {
    NSArray* names = [[NSString stringWithUTF8String:row.names] componentsSeparatedByString:@" "];
    for (NSString* name in names) {
      NSString* setter = [NSString stringWithFormat:@"set%@%@:", [[name substringToIndex:1] uppercaseString],
                                                    [name substringFromIndex:1]];
      EXPECT_TRUE([row.cls instancesRespondToSelector:NSSelectorFromString(name)])
          << [NSStringFromClass(row.cls) UTF8String] << " " << [name UTF8String];
      EXPECT_TRUE([row.cls instancesRespondToSelector:NSSelectorFromString(setter)])
          << [NSStringFromClass(row.cls) UTF8String] << " " << [setter UTF8String];
    }
    EXPECT_EQ([row.cls superclass], [NSObject class]);
  }
}

}  // namespace
