// Frames from the application's own source: the checks before a frame reaches
// the pipeline, and pixel buffers passed in place or repacked row by row. The
// media engine's registration entry points are stand-ins this program exports
// (the kit finds them by name, as it finds the media engine's).
#import "sdk/objc/TavixRtcEngineKitExternalVideo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <libyuv/convert.h>

#include "chat_engine/pipeline/pipeline_manager.h"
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
// When set, sources register with this pipeline instead of the recorder.
tavix::media::PipelineManager* pipeline = nullptr;

// The record the media engine's pipeline fills: the kit's source from its
// deliver field on (the same layout, which the kit relies on).
tavix::media::PipelineVideoSource* PipelineRecord(objc_api::VideoSourceEx* source) {
  return source != nullptr ? reinterpret_cast<tavix::media::PipelineVideoSource*>(&source->deliver) : nullptr;
}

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
  if (pipeline != nullptr) {
    pipeline->RegisterSource(PipelineRecord(source), true);
  } else if (source != nullptr) {
    source->deliver = &Deliver;
  }
}

extern "C" __attribute__((visibility("default"))) void registerVideoSource(objc_api::VideoSourceEx* source) {
  if (source == nullptr && registered != nullptr) registered->deliver = nullptr;
  registered = source;
  if (pipeline != nullptr) pipeline->RegisterSource(PipelineRecord(source), false);
}

namespace {

// A frame of the pixel-buffer code holding |buffer| (not retained).
TavixVideoFrame* BufferFrame(CVPixelBufferRef buffer) {
  TavixVideoFrame* f = [[[TavixVideoFrame alloc] init] autorelease];
  f.format = 12;
  f.textureBuf = buffer;
  return f;
}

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
  TavixVideoFrame* f = BufferFrame(plain);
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

// 640 x 481, luma rows of 704 bytes, chroma rows of 768 and 128 bytes between
// the planes, every byte told apart from its neighbours; null when refused.
CVPixelBufferRef WideChromaBuffer() {
  CVPixelBufferRef buffer = nullptr;
  if (KvCVPixelBufferCreateWithRows(640, 481, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, 704, 768, 128,
                                    &buffer) != kCVReturnSuccess) {
    return nullptr;
  }
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  for (size_t r = 0; r < 481; ++r) {
    for (size_t c = 0; c < 704; ++c) y[r * 704 + c] = static_cast<uint8_t>(r * 7 + c * 3);
  }
  for (size_t r = 0; r < 241; ++r) {
    for (size_t c = 0; c < 768; ++c) uv[r * 768 + c] = static_cast<uint8_t>(r * 5 + c * (c % 2 ? 11 : 2));
  }
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  return buffer;
}

TEST_F(ExternalVideoTest, WiderChromaRowsAreRepackedRowExact) {
  [kit_ setExternalVideoSource:YES useTexture:YES pushMode:YES];
  CVPixelBufferRef buffer = WideChromaBuffer();
  ASSERT_NE(buffer, nullptr);
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  TavixVideoFrame* f = BufferFrame(buffer);
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ASSERT_EQ(delivered.size(), 1u);
  const Delivered& d = delivered[0];
  EXPECT_EQ(d.width, 704);
  EXPECT_EQ(d.right, 704 - 640);
  ASSERT_EQ(d.bytes.size(), 481u * 704 + 241u * 704);
  // Each chroma row: its first 704 bytes at the luma's row distance.
  bool exact = true;
  for (size_t r = 0; r < 481 && exact; ++r) exact = memcmp(&d.bytes[r * 704], &y[r * 704], 704) == 0;
  for (size_t r = 0; r < 241 && exact; ++r) exact = memcmp(&d.bytes[481 * 704 + r * 704], &uv[r * 768], 704) == 0;
  EXPECT_TRUE(exact);
  CVPixelBufferRelease(buffer);
}

// The pipeline takes two-plane frames with chroma rows of an even number of
// bytes at the frame's stride: a buffer whose luma rows are an odd number of
// bytes (33 x 9, rows of 33 and 34 bytes) is repacked at a row distance of 34,
// whole chroma rows included, rather than cut to 33 and overread.
TEST_F(ExternalVideoTest, OddLumaRowsAreRepackedAtAnEvenRowDistance) {
  [kit_ setExternalVideoSource:YES useTexture:YES pushMode:YES];
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(KvCVPixelBufferCreateWithRows(33, 9, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, 33, 34, 0, &buffer),
            kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  for (size_t i = 0; i < 33 * 9; ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < 34 * 5; ++i) uv[i] = static_cast<uint8_t>(200 - i);
  TavixVideoFrame* f = BufferFrame(buffer);
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ASSERT_EQ(delivered.size(), 1u);
  const Delivered& d = delivered[0];
  EXPECT_EQ(d.width, 34);
  EXPECT_EQ(d.right, 1);
  ASSERT_EQ(d.bytes.size(), 34u * 9 + 34u * 5);
  bool exact = true;
  for (size_t r = 0; r < 9 && exact; ++r) exact = memcmp(&d.bytes[r * 34], &y[r * 33], 33) == 0;
  for (size_t r = 0; r < 5 && exact; ++r) exact = memcmp(&d.bytes[9 * 34 + r * 34], &uv[r * 34], 34) == 0;
  EXPECT_TRUE(exact);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  CVPixelBufferRelease(buffer);
}

TEST_F(ExternalVideoTest, WideBgraRowsSetTheRightMargin) {
  [kit_ setExternalVideoSource:YES useTexture:YES pushMode:YES];
  struct Case {
    size_t width, height, bytesPerRow;
    int cropRight;
  };
  for (const Case& c : {Case{300, 200, 1408, 0}, Case{300, 200, 1200, 0}, Case{64, 3, 4 * 64 + 4, 6}}) {
    delivered.clear();
    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(KvCVPixelBufferCreateWithRows(c.width, c.height, kCVPixelFormatType_32BGRA, c.bytesPerRow, 0, 0, &buffer),
              kCVReturnSuccess);
    TavixVideoFrame* f = BufferFrame(buffer);
    f.cropLeft = 2;
    f.cropRight = c.cropRight;
    f.cropBottom = 1;
    ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
    ASSERT_EQ(delivered.size(), 1u);
    const Delivered& d = delivered[0];
    const int stride = static_cast<int>(c.bytesPerRow / 4);
    // The pipeline's code for bytes in blue, green, red, alpha order (its code
    // 4 takes them as red first).
    EXPECT_EQ(d.format, 2);
    EXPECT_EQ(d.width, stride);
    EXPECT_EQ(d.height, static_cast<int>(c.height));
    EXPECT_EQ(d.left, 2);
    EXPECT_EQ(d.bottom, 1);
    // The bytes past the width at each row's end are cut off on the right.
    EXPECT_EQ(d.right, stride - static_cast<int>(c.width) + c.cropRight) << c.bytesPerRow;
    EXPECT_EQ(d.bytes.size(), c.bytesPerRow * c.height);
    CVPixelBufferRelease(buffer);
  }
}

// The media engine's pipeline behind the kit: pushed pixel buffers come out as
// the I420 of their visible region, which libyuv's own conversion of that
// region of the original buffer gives.
class ExternalVideoPipelineTest : public ExternalVideoTest, public tavix::media::PipelineDestination {
 protected:
  void SetUp() override {
    pipeline = &pipeline_;
    pipeline_.SetDest(this);
    ExternalVideoTest::SetUp();
    [kit_ setExternalVideoSource:YES useTexture:YES pushMode:YES];
  }
  void TearDown() override {
    ExternalVideoTest::TearDown();
    pipeline_.SetDest(nullptr);
    pipeline = nullptr;
  }
  void GetSendCodecSize(int* width, int* height) override {
    *width = encoderWidth_;
    *height = encoderHeight_;
  }
  bool ServerMode() override { return false; }
  int DeliverFrame(int, TavixRTC::I420VideoFrame& frame, int, void*) override {
    ++frames_;
    width_ = frame.width();
    height_ = frame.height();
    Copy(frame, TavixRTC::kYPlane, width_, height_, &y_);
    Copy(frame, TavixRTC::kUPlane, (width_ + 1) / 2, (height_ + 1) / 2, &u_);
    Copy(frame, TavixRTC::kVPlane, (width_ + 1) / 2, (height_ + 1) / 2, &v_);
    return 0;
  }
  static void Copy(TavixRTC::I420VideoFrame& frame, TavixRTC::PlaneType plane, int width, int rows,
                   std::vector<uint8_t>* out) {
    out->resize(static_cast<size_t>(width) * rows);
    for (int r = 0; r < rows; ++r) {
      memcpy(out->data() + static_cast<size_t>(r) * width, frame.buffer(plane) + r * frame.stride(plane), width);
    }
  }
  // The frame equals the reference planes exactly.
  void ExpectFrame(const std::vector<uint8_t>& y, const std::vector<uint8_t>& u, const std::vector<uint8_t>& v) {
    ASSERT_EQ(frames_, 1);
    EXPECT_EQ(width_, encoderWidth_);
    EXPECT_EQ(height_, encoderHeight_);
    EXPECT_TRUE(y_ == y) << "luma differs";
    EXPECT_TRUE(u_ == u) << "U differs";
    EXPECT_TRUE(v_ == v) << "V differs";
  }

  tavix::media::PipelineManager pipeline_;
  int encoderWidth_ = 0, encoderHeight_ = 0;
  int frames_ = 0, width_ = 0, height_ = 0;
  std::vector<uint8_t> y_, u_, v_;
};

TEST_F(ExternalVideoPipelineTest, TwoPlaneBuffersBecomeTheI420OfTheirVisibleRegion) {
  CVPixelBufferRef buffer = WideChromaBuffer();
  ASSERT_NE(buffer, nullptr);
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* y = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  auto* uv = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 1));
  // Rows 2 to 479 of the 640 visible columns, at the encoder's own shape.
  encoderWidth_ = 640;
  encoderHeight_ = 478;
  const int top = 2;
  std::vector<uint8_t> ry(640 * 478), ru(320 * 239), rv(320 * 239);
  ASSERT_EQ(libyuv::NV12ToI420(y + top * 704, 704, uv + (top / 2) * 768, 768, ry.data(), 640, ru.data(), 320,
                               rv.data(), 320, 640, 478),
            0);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  TavixVideoFrame* f = BufferFrame(buffer);
  f.cropTop = top;
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ExpectFrame(ry, ru, rv);
  CVPixelBufferRelease(buffer);
}

TEST_F(ExternalVideoPipelineTest, BgraBuffersBecomeTheI420OfTheirVisibleRegion) {
  CVPixelBufferRef buffer = nullptr;
  ASSERT_EQ(KvCVPixelBufferCreateWithRows(300, 200, kCVPixelFormatType_32BGRA, 1408, 0, 0, &buffer), kCVReturnSuccess);
  CVPixelBufferLockBaseAddress(buffer, 0);
  auto* pixels = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(buffer, 0));
  // Blue, green and red apart, so that channels taken in the wrong order show.
  for (size_t r = 0; r < 200; ++r) {
    for (size_t c = 0; c < 352; ++c) {
      uint8_t* p = pixels + r * 1408 + c * 4;
      p[0] = static_cast<uint8_t>(c * 5);        // blue
      p[1] = static_cast<uint8_t>(r * 3);        // green
      p[2] = static_cast<uint8_t>(255 - c * 2);  // red
      p[3] = 255;
    }
  }
  const int left = 4, top = 6;
  encoderWidth_ = 296;
  encoderHeight_ = 194;
  std::vector<uint8_t> ry(296 * 194), ru(148 * 97), rv(148 * 97);
  ASSERT_EQ(libyuv::ARGBToI420(pixels + top * 1408 + left * 4, 1408, ry.data(), 296, ru.data(), 148, rv.data(), 148,
                               296, 194),
            0);
  CVPixelBufferUnlockBaseAddress(buffer, 0);
  TavixVideoFrame* f = BufferFrame(buffer);
  f.cropLeft = left;
  f.cropTop = top;
  ASSERT_TRUE([kit_ pushExternalVideoFrame:f]);
  ExpectFrame(ry, ru, rv);
  CVPixelBufferRelease(buffer);
}

}  // namespace
