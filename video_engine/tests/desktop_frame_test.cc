#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>

#include "video_engine/screen_capture/desktop_frame.h"

namespace {

using namespace TavixRTC;

class OwnedMemory : public SharedMemory {
 public:
  OwnedMemory(size_t size, bool* deleted)
      : SharedMemory(new uint8_t[size], size, 7, 3), deleted_(deleted) {}
  ~OwnedMemory() override {
    delete[] static_cast<uint8_t*>(data());
    *deleted_ = true;
  }

 private:
  bool* deleted_;
};

// A frame over someone else's pixels, as a capturer of inverted pictures has.
class BorrowedFrame : public DesktopFrame {
 public:
  BorrowedFrame(DesktopSize size, int32_t stride, uint8_t* data)
      : DesktopFrame(size, stride, data, nullptr) {}
};

TEST(DesktopFrameTest, BasicFrameSizesOutsideTheLimitsAreRefused) {
  const DesktopSize refused[] = {{0, 10},   {10, 0},     {-1, 10},      {10, -5},
                                 {16385, 1}, {1, 16385}, {1 << 30, 4}, {65536, 65536}};
  for (const DesktopSize& size : refused) {
    EXPECT_EQ(nullptr, BasicDesktopFrame::Create(size)) << size.width() << "x" << size.height();
    BasicDesktopFrame frame(size);
    EXPECT_EQ(nullptr, frame.data());
    EXPECT_TRUE(frame.size().is_empty());
  }
  // The largest frame allowed: 16384 x 16384 x 4 bytes is 2^30, and a 32-bit
  // product of 16384 x 16384 x 4 x 2 would already overflow.
  std::unique_ptr<BasicDesktopFrame> frame(BasicDesktopFrame::Create(DesktopSize(16384, 2)));
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(16384 * 4, frame->stride());
  frame->data()[16384 * 4 * 2 - 1] = 1;
  std::unique_ptr<BasicDesktopFrame> zeroed(BasicDesktopFrame::CreateZeroed(DesktopSize(3, 2)));
  for (int i = 0; i < 24; ++i) EXPECT_EQ(0, zeroed->data()[i]);
  EXPECT_TRUE(zeroed->dpi().is_zero());
  EXPECT_EQ(0, zeroed->capture_time_ms());
}

TEST(DesktopFrameTest, CopyOfAnInvertedFrameKeepsTheVisibleRowOrder) {
  const int w = 3, h = 4;
  uint8_t pixels[h][w * 4];
  for (int y = 0; y < h; ++y) memset(pixels[y], 10 + y, sizeof(pixels[y]));
  // Seen through stride -4w from the last row, the top row is pixels[3].
  BorrowedFrame inverted(DesktopSize(w, h), -4 * w, pixels[h - 1]);
  inverted.set_dpi(DesktopVector(96, 96));
  inverted.set_capture_time_ms(17);
  inverted.mutable_updated_region()->AddRect(DesktopRect::MakeWH(2, 2));
  std::unique_ptr<BasicDesktopFrame> copy(BasicDesktopFrame::CopyOf(inverted));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(4 * w, copy->stride());
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < 4 * w; ++i) ASSERT_EQ(10 + (h - 1 - y), copy->data()[y * 4 * w + i]);
  }
  EXPECT_TRUE(copy->dpi().equals(DesktopVector(96, 96)));
  EXPECT_EQ(17, copy->capture_time_ms());
  EXPECT_TRUE(copy->updated_region().Equals(inverted.updated_region()));

  // A wider source stride is compacted.
  uint8_t wide[2][40];
  for (int y = 0; y < 2; ++y) memset(wide[y], y + 1, 40);
  BorrowedFrame padded(DesktopSize(2, 2), 40, wide[0]);
  copy.reset(BasicDesktopFrame::CopyOf(padded));
  EXPECT_EQ(8, copy->stride());
  EXPECT_EQ(1, copy->data()[7]);
  EXPECT_EQ(2, copy->data()[8]);
}

TEST(DesktopFrameTest, SharedFramesCountTheirViews) {
  SharedDesktopFrame* frame = SharedDesktopFrame::Wrap(new BasicDesktopFrame(DesktopSize(4, 4)));
  EXPECT_FALSE(frame->IsShared());
  frame->set_dpi(DesktopVector(192, 192));
  frame->mutable_updated_region()->AddRect(DesktopRect::MakeWH(1, 1));
  SharedDesktopFrame* share = frame->Share();
  EXPECT_TRUE(frame->IsShared());
  EXPECT_TRUE(share->IsShared());
  EXPECT_EQ(frame->data(), share->data());
  EXPECT_EQ(frame->GetUnderlyingFrame(), share->GetUnderlyingFrame());
  EXPECT_TRUE(share->dpi().equals(DesktopVector(192, 192)));
  EXPECT_TRUE(share->updated_region().Equals(frame->updated_region()));
  delete share;
  EXPECT_FALSE(frame->IsShared());
  // Shares deleted on other threads leave the count right.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    SharedDesktopFrame* s = frame->Share();
    threads.emplace_back([s] {
      for (int k = 0; k < 1000; ++k) delete s->Share();
      delete s;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(frame->IsShared());
  delete frame;
}

TEST(DesktopFrameTest, SharedMemoryFrameOwnsItsMemory) {
  bool deleted = false;
  OwnedMemory* memory = new OwnedMemory(64, &deleted);
  {
    SharedMemoryDesktopFrame frame(DesktopSize(4, 4), 16, memory);
    EXPECT_EQ(memory, frame.shared_memory());
    EXPECT_EQ(memory->data(), frame.data());
    EXPECT_EQ(7, memory->handle());
    EXPECT_EQ(3, memory->id());
  }
  EXPECT_TRUE(deleted);
}

}  // namespace
