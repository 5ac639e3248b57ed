/*
 * Exercises plain frames with real pixel buffers, then a texture frame with a counting handle. The
 * plain-frame tests follow a frame through creation, refusal, reuse, copying, swapping and
 * padding, checking sizes and pointers as well as pixels. Noise from the shared helpers serves as
 * picture content where samples are compared. Each test builds its own frames, so none depends on
 * the order they run in.
 */
#include "common_video/i420_video_frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "common_video/tests/test_frames.h"

namespace TavixRTC {
namespace {

TEST(I420VideoFrameTest, EmptyFrameStridesAndSizes) {
  I420VideoFrame frame;
  // 176 is a multiple of 16, so the strides come back unchanged.
  ASSERT_EQ(0, frame.CreateEmptyFrame(176, 144, 176, 88, 88));
  EXPECT_EQ(176, frame.stride(kYPlane));
  EXPECT_EQ(88, frame.stride(kUPlane));
  I420VideoFrame fresh;
  ASSERT_EQ(0, fresh.CreateEmptyFrame(100, 100, 100, 50, 50));
  EXPECT_EQ(112, fresh.stride(kYPlane));
  EXPECT_EQ(56, fresh.stride(kUPlane));
  EXPECT_EQ(56, fresh.stride(kVPlane));
  // 112 x 100 for luma and 56 x 50 for each chroma plane: the rounded strides, not the requested
  // ones, determine the allocation.
  EXPECT_EQ(11200, fresh.allocated_size(kYPlane));
  EXPECT_EQ(2800, fresh.allocated_size(kUPlane));
  EXPECT_EQ(2800, fresh.allocated_size(kVPlane));
  // The value 3 is kNumOfPlanes, which names no plane, so the accessors take their null and -1
  // paths.
  EXPECT_EQ(nullptr, frame.buffer(static_cast<PlaneType>(3)));
  EXPECT_EQ(-1, frame.stride(static_cast<PlaneType>(3)));
  EXPECT_EQ(-1, frame.AddRef());
  EXPECT_EQ(nullptr, frame.native_handle());
  EXPECT_EQ(11, frame.texture_kind);
  EXPECT_EQ(1.0f, frame.texture_matrix[15]);
  EXPECT_EQ(0.0f, frame.texture_matrix[1]);
}

TEST(I420VideoFrameTest, BadDimensionsLeaveTheFrameAlone) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(64, 48, 64, 32, 32));
  // A successful creation sets the timestamp to 0, so finding 7 later shows that the refused calls
  // returned before changing any field.
  frame.set_timestamp(7);
  EXPECT_EQ(-1, frame.CreateEmptyFrame(0, 48, 64, 32, 32));
  EXPECT_EQ(-1, frame.CreateEmptyFrame(80, 48, 64, 32, 32));  // stride below width
  EXPECT_EQ(-1, frame.CreateEmptyFrame(64, 48, 64, 16, 32));  // chroma stride too small
  EXPECT_EQ(64, frame.width());
  EXPECT_EQ(7u, frame.timestamp());
  // One more than the luma stride of 64. A height has no stride to exceed, so reducing it to 10
  // below is accepted.
  EXPECT_EQ(-1, frame.set_width(65));
  EXPECT_EQ(64, frame.width());
  EXPECT_EQ(0, frame.set_height(10));
  EXPECT_EQ(10, frame.height());
}

TEST(I420VideoFrameTest, ResetSizeKeepsBuffers) {
  I420VideoFrame frame;
  ASSERT_EQ(0, frame.CreateEmptyFrame(320, 240, 320, 160, 160));
  const uint8_t* y = frame.buffer(kYPlane);
  frame.ResetSize();
  EXPECT_TRUE(frame.IsZeroSize());
  ASSERT_EQ(0, frame.CreateEmptyFrame(320, 240, 320, 160, 160));
  // An equal pointer proves reuse: ResetSize clears the plane size but not the allocated size, so
  // the second creation finds enough room.
  EXPECT_EQ(y, frame.buffer(kYPlane));
  EXPECT_FALSE(frame.IsZeroSize());
}

TEST(I420VideoFrameTest, CreateFrameRefusesShortPlanes) {
  std::vector<uint8_t> y(64 * 48), u(32 * 24), v(32 * 24);
  I420VideoFrame frame;
  EXPECT_EQ(0, frame.CreateFrame(y.size(), y.data(), u.size(), u.data(), v.size(), v.data(), 64,
                                 48, 64, 32, 32));
  // Keeps the caller's strides.
  EXPECT_EQ(64, frame.stride(kYPlane));
  // Luma needs exactly 64 x 48 = 3072 bytes, so one byte less is refused. The next call does the
  // same with the last plane, whose check comes after the other two.
  EXPECT_EQ(-1, frame.CreateFrame(y.size() - 1, y.data(), u.size(), u.data(), v.size(), v.data(),
                                  64, 48, 64, 32, 32));
  EXPECT_EQ(-1, frame.CreateFrame(y.size(), y.data(), u.size(), u.data(), v.size() - 1, v.data(),
                                  64, 48, 64, 32, 32));
  EXPECT_EQ(-1, frame.CreateFrame(0, y.data(), u.size(), u.data(), v.size(), v.data(), 64, 48,
                                  64, 32, 32));
}

TEST(I420VideoFrameTest, CopyAndSwapCarryEverything) {
  I420VideoFrame a;
  // Both dimensions are odd, so chroma is 31 x 17 and any rounding down would lose a column and a
  // row.
  test::MakeNoiseFrame(&a, 61, 33, 1);
  a.set_timestamp(90000);
  a.set_render_time_ms(1234);
  a.set_rotation(270);
  a.set_frame_tag(99);
  a.texture_aux = 2;
  a.texture_matrix[3] = 0.5f;
  I420VideoFrame b;
  ASSERT_EQ(0, b.CopyFrame(a));
  EXPECT_TRUE(test::SamePixels(a, b));
  EXPECT_EQ(90000u, b.timestamp());
  EXPECT_EQ(1234, b.render_time_ms());
  EXPECT_EQ(270, b.get_rotation());
  EXPECT_EQ(99, b.frame_tag());
  EXPECT_EQ(2, b.texture_aux);
  EXPECT_EQ(0.5f, b.texture_matrix[3]);
  // Different pointers show that the copy owns its pixels rather than sharing them.
  EXPECT_NE(a.buffer(kYPlane), b.buffer(kYPlane));

  I420VideoFrame c;
  test::MakeNoiseFrame(&c, 16, 16, 2);
  const uint8_t* a_y = a.buffer(kYPlane);
  c.SwapFrame(&a);
  // The very same pointer has moved across, so the swap exchanged buffers instead of copying
  // samples.
  EXPECT_EQ(a_y, c.buffer(kYPlane));
  EXPECT_EQ(61, c.width());
  EXPECT_EQ(16, a.width());
  EXPECT_EQ(90000u, c.timestamp());
  EXPECT_EQ(0u, a.timestamp());
}

// Odd widths: chroma holds (w + 1) / 2 samples, which must stay as they are.
TEST(I420VideoFrameTest, PadFrameRepeatsTheLastSample) {
  // These widths give 1, 3, 9 and 16 chroma samples per row. The stride of 48 is a multiple of 16
  // and wider than each of them, so it is kept and there is always padding to fill.
  for (int width : {1, 5, 17, 32}) {
    I420VideoFrame frame;
    ASSERT_EQ(0, frame.CreateEmptyFrame(width, 5, 48, 24, 24)) << width;
    test::FillNoise(&frame, width);
    // Taken before padding, so that real chroma samples can be told from padding. At width 5,
    // padding from width / 2 = 2 instead of 3 would overwrite the sample at index 2.
    std::vector<uint8_t> u_before(frame.buffer(kUPlane),
                                  frame.buffer(kUPlane) + frame.allocated_size(kUPlane));
    frame.PadFrame();
    const int cw = (width + 1) / 2;
    for (int r = 0; r < 5; ++r) {
      const uint8_t* row = frame.buffer(kYPlane) + r * 48;
      for (int c = width; c < 48; ++c) ASSERT_EQ(row[width - 1], row[c]) << width;
    }
    // Five luma rows come with (5 + 1) / 2 = 3 chroma rows.
    for (int r = 0; r < 3; ++r) {
      const uint8_t* row = frame.buffer(kUPlane) + r * 24;
      for (int c = 0; c < cw; ++c) ASSERT_EQ(u_before[r * 24 + c], row[c]) << width;
      for (int c = cw; c < 24; ++c) ASSERT_EQ(row[cw - 1], row[c]) << width;
    }
  }
}

// Counts references from 0 and never deletes itself, so it can live on the stack and be inspected
// after the frame is gone.
class CountingHandle : public NativeHandle {
 public:
  int32_t AddRef() override { return ++count; }
  int32_t Release() override { return --count; }
  void* GetHandle() override { return this; }
  int count = 0;
};

TEST(TextureVideoFrameTest, PixelOperationsFail) {
  CountingHandle handle;
  {
    // The inner scope destroys the frame before the final count is read, so a count of 0 shows
    // that the destructor released the one reference.
    TextureVideoFrame frame(&handle, 640, 360, 900, 10);
    EXPECT_EQ(1, handle.count);
    EXPECT_EQ(640, frame.width());
    EXPECT_EQ(360, frame.height());
    EXPECT_EQ(900u, frame.timestamp());
    EXPECT_EQ(10, frame.render_time_ms());
    EXPECT_EQ(&handle, frame.native_handle());
    EXPECT_EQ(-1, frame.CreateEmptyFrame(16, 16, 16, 8, 8));
    EXPECT_EQ(nullptr, frame.buffer(kYPlane));
    EXPECT_EQ(-1, frame.stride(kYPlane));
    EXPECT_EQ(-1, frame.allocated_size(kUPlane));
    EXPECT_TRUE(frame.IsZeroSize());
    I420VideoFrame other;
    test::MakeNoiseFrame(&other, 16, 16, 3);
    // The source is a valid picture, so the refusal comes from the texture frame itself.
    EXPECT_EQ(-1, frame.CopyFrame(other));
  }
  EXPECT_EQ(0, handle.count);
}

}  // namespace
}  // namespace TavixRTC
