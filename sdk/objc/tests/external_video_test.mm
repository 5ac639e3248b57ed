// Frames from the application's own source: the checks before a frame reaches
// the pipeline, and pixel buffers passed in place or repacked row by row. The
// media engine's registration entry points are stand-ins this program exports
// (the kit finds them by name, as it finds the media engine's).
#import "sdk/objc/TavixRtcEngineKitExternalVideo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/corevideo/corevideo.h"
#include "sdk/objc/external_video_source.h"
#include "sdk/objc/tests/objc_test_support.h"
#include "sdk/objc/tests/recording_engine.h"

namespace {

struct Delivered {
  const uint8_t* buffer = nullptr;
  std::vector<uint8_t> bytes;
  int width = 0, height = 0, left = 0, top = 0, right = 0, bottom = 0, rotation = 0, format = 0;
  long long timestamp = 0;
};
std::vector<Delivered> delivered;
objc_api::VideoSourceEx* registered = nullptr;

// Reads every byte it is told of, so that a frame claiming more than it holds
// shows under the address sanitizer.
void Deliver(void*, const uint8_t* buffer, int width, int height, int left, int top, int right, int bottom,
             int rotation, long long timestamp, int format) {
  Delivered d;
  d.buffer = buffer;
  d.bytes.assign(buffer, buffer + objc_api::FrameBytes(format, width, height));
  d.width = width, d.height = height, d.left = left, d.top = top, d.right = right, d.bottom = bottom;
  d.rotation = rotation, d.timestamp = timestamp, d.format = format;
  delivered.push_back(std::move(d));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void registerVideoSourceEx(objc_api::VideoSourceEx* source) {
  registered = source;
  if (source != nullptr) source->deliver = &Deliver;
}

extern "C" __attribute__((visibility("default"))) void registerVideoSource(objc_api::VideoSourceEx* source) {
  if (source == nullptr && registered != nullptr) registered->deliver = nullptr;
  registered = source;
}

namespace {

class ExternalVideoTest : public ObjcPoolTest {
 protected:
  void SetUp() override {
    ObjcPoolTest::SetUp();
    delivered.clear();
    kit_ = [[TavixRtcEngineKit alloc] initEngineKitWithAppId:@"0123456789abcdef0123456789abcdef" delegate:nil];
  }
  void TearDown() override {
    [kit_ release];
    EXPECT_EQ(registered, nullptr);  // teardown detaches the source
    ObjcPoolTest::TearDown();
  }
  TavixVideoFrame* frame(int format, int stride, int height, size_t bytes) {
    TavixVideoFrame* f = [[[TavixVideoFrame alloc] init] autorelease];
    f.format = format;
    f.stride = stride;
    f.height = height;
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
    f.dataBuf = [NSData dataWithBytes:data.data() length:data.size()];
    f.timeStamp = 1234;
    f.rotation = 90;
    return f;
  }
  objc_api::testing::ScopedRecordingEngine maker_;
  TavixRtcEngineKit* kit_ = nil;
};

TEST_F(ExternalVideoTest, RawFramesAreCheckedBeforeTheyReachThePipeline) {
  const size_t i420 = 640 * 480 + 2 * 320 * 240;
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(1, 640, 480, i420)]);  // no source yet
  [kit_ setExternalVideoSource:NO useTexture:NO pushMode:YES];           // only logs
  [kit_ setExternalVideoSource:YES useTexture:NO pushMode:YES];
  ASSERT_NE(registered, nullptr);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:nil]);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(10, 640, 480, i420)]);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(11, 640, 480, i420)]);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(99, 640, 480, i420)]);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(1, 640, 480, i420 - 1)]);
  // An odd height has one more chroma row.
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(8, 640, 481, 640 * 481 + 640 * 240)]);
  TavixVideoFrame* cropped = frame(1, 640, 480, i420);
  cropped.cropLeft = -1;
  EXPECT_FALSE([kit_ pushExternalVideoFrame:cropped]);
  cropped.cropLeft = 320;
  cropped.cropRight = 319;
  EXPECT_FALSE([kit_ pushExternalVideoFrame:cropped]);  // one column left
  EXPECT_TRUE(delivered.empty());
  cropped.cropRight = 318;
  EXPECT_TRUE([kit_ pushExternalVideoFrame:cropped]);
  EXPECT_TRUE([kit_ pushExternalVideoFrame:frame(8, 640, 481, 640 * 481 + 640 * 241)]);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].left, 320);
  EXPECT_EQ(delivered[0].right, 318);
  EXPECT_EQ(delivered[0].rotation, 90);
  EXPECT_EQ(delivered[0].timestamp, 1234);
  EXPECT_EQ(delivered[1].format, 8);
  EXPECT_EQ(delivered[1].height, 481);
  [kit_ setExternalVideoSource:NO useTexture:NO pushMode:YES];
  EXPECT_EQ(registered, nullptr);
  EXPECT_FALSE([kit_ pushExternalVideoFrame:frame(1, 640, 480, i420)]);
}

TEST_F(ExternalVideoTest, PixelBuffersPassInPlaceWhenContiguousAndAreRepackedRowByRowOtherwise) {
  [kit_ setExternalVideoSource:YES useTexture:YES pushMode:YES];
  CVPixelBufferRef plain = nullptr;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 640, 480, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &plain),
            kCVReturnSuccess);
  TavixVideoFrame* f = [[[TavixVideoFrame alloc] init] autorelease];
  f.format = 12;
  f.textureBuf = plain;
  CVPixelBufferLockBaseAddress(plain, 0);
  auto* base = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(plain, 0));
  const size_t stride = CVPixelBufferGetBytesPerRowOfPlane(plain, 0);
  const bool contiguous = CVPixelBufferGetBaseAddressOfPlane(plain, 1) == base + 480 * stride &&
                          CVPixelBufferGetBytesPerRowOfPlane(plain, 1) == stride;
  CVPixelBufferUnlockBaseAddress(plain, 0);
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ASSERT_EQ(delivered.size(), 1u);
  if (contiguous) {
    EXPECT_EQ(delivered[0].buffer, base);  // not copied
    EXPECT_EQ([kit_ repackingBufferCapacity], 0u);
  }
  CVPixelBufferRelease(plain);

  // A camera's layout: 640 × 481, rows of 704 bytes, 3 padding rows below the
  // luma, so the chroma plane does not follow the luma directly.
  CVPixelBufferRef camera = nullptr;
  ASSERT_EQ(KvCVPixelBufferCreateCameraLayout(640, 481, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 704, 3, &camera),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(camera, 0);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(camera, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(camera, 1));
  const size_t yStride = CVPixelBufferGetBytesPerRowOfPlane(camera, 0);
  const size_t uvStride = CVPixelBufferGetBytesPerRowOfPlane(camera, 1);
  for (size_t r = 0; r < 481; ++r) memset(y + r * yStride, static_cast<int>(r & 0xFF), yStride);
  for (size_t r = 0; r < 241; ++r) memset(uv + r * uvStride, static_cast<int>((r * 3) & 0xFF), uvStride);
  CVPixelBufferUnlockBaseAddress(camera, 0);
  size_t left = 0, right = 0, top = 0, bottom = 0;
  CVPixelBufferGetExtendedPixels(camera, &left, &right, &top, &bottom);
  delivered.clear();
  f.textureBuf = camera;
  f.cropTop = 2;
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ASSERT_EQ(delivered.size(), 1u);
  const Delivered& d = delivered[0];
  EXPECT_EQ(d.width, static_cast<int>(yStride));
  EXPECT_EQ(d.height, 481);
  EXPECT_EQ(d.right, static_cast<int>(right + yStride - 640));
  EXPECT_EQ(d.top, static_cast<int>(top + 2));
  EXPECT_EQ(d.format, 8);
  ASSERT_EQ(d.bytes.size(), 481 * yStride + 241 * yStride);
  for (size_t r = 0; r < 481; ++r) EXPECT_EQ(d.bytes[r * yStride + 5], r & 0xFF) << r;
  for (size_t r = 0; r < 241; ++r) EXPECT_EQ(d.bytes[481 * yStride + r * yStride + 5], (r * 3) & 0xFF) << r;
  const size_t capacity = [kit_ repackingBufferCapacity];
  EXPECT_EQ(capacity, 481 * yStride + 241 * yStride);
  // Steady frames reuse the buffer.
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  EXPECT_EQ([kit_ repackingBufferCapacity], capacity);
  CVPixelBufferRelease(camera);
}

}  // namespace
