/*
 * Checks how the mouse cursor and single windows are captured, and how the two are combined in one
 * frame. A fixture paints a known pattern on the root window, the tests set a cursor and move the
 * pointer, and a collector holds the frame as soon as Capture returns. The expected pictures come
 * from a separate blend written here, so a change of the blending rule has to be made in both
 * places. Two small observers count shape reports and own the newest shape. The tests without the
 * fixture feed hand-made or random input straight to the drawing and copying code.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "video_engine/screen_capture/desktop_and_cursor_composer.h"
#include "video_engine/screen_capture/mouse_cursor_monitor.h"
#include "video_engine/screen_capture/screen_capturer.h"
#include "video_engine/screen_capture/window_capturer.h"
#include "video_engine/tests/screen_test_support.h"

namespace {

using namespace TavixRTC;
using kolvane::test::FrameCollector;
using kolvane::test::FrameRgb;
using kolvane::test::Pattern;
using kolvane::test::ShowsPixels;

constexpr int kWidth = 640, kHeight = 480;

// A 12 x 12 cursor: opaque inside, a half-transparent edge, clear corners.
// Premultiplied 0xAARRGGBB.
std::vector<uint32_t> TestCursor(int size = 12) {
  std::vector<uint32_t> p(size * size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool corner = (x == 0 || x == size - 1) && (y == 0 || y == size - 1);
      const bool edge = x == 0 || y == 0 || x == size - 1 || y == size - 1;
      uint32_t v;
      if (corner) {
        v = 0;
      } else if (edge) {
        // Premultiplied colours may not exceed their alpha: 0x40, 0x20 and 0x7f all stay below
        // 0x80, so this edge never saturates in the blend.
        v = 0x80000000u | (0x40u << 16) | (0x20u << 8) | 0x7fu;  // alpha 128
      } else {
        // For sizes above 14 the products pass 255, as 30 x 20 = 600 does at size 32. The excess
        // of x falls into alpha bits that are already set and that of y into red, so the pixel
        // stays opaque and the pattern repeatable.
        v = 0xff000000u | ((x * 20) << 16) | ((y * 20) << 8) | 0x33u;
      }
      p[y * size + x] = v;
    }
  }
  return p;
}

// The background with the cursor blended in at |origin| (its top-left).
std::vector<uint32_t> Expected(const std::vector<uint32_t>& background,
                               const std::vector<uint32_t>& cursor, int size, int ox, int oy) {
  std::vector<uint32_t> out(background);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const int fx = ox + x, fy = oy + y;
      // The origin may be negative. At (-2, -3) the cursor's first two columns and first three
      // rows are skipped, and without this check they would index outside the picture.
      if (fx < 0 || fy < 0 || fx >= kWidth || fy >= kHeight) continue;
      const uint32_t s = cursor[y * size + x];
      const int a = s >> 24;
      if (a == 0) continue;
      uint32_t& d = out[fy * kWidth + fx];
      if (a == 255) {
        // The alpha byte is dropped because the comparison is about colour; a drawn pixel is kept
        // as 0x00RRGGBB.
        d = s & 0xffffff;
        continue;
      }
      uint32_t blended = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        // The cursor's colour is already multiplied by its alpha, so it is added whole and only
        // the background is weighted. Blue 0x7f at alpha 128 over 200 gives 127 + 200 x 127 / 255
        // = 127 + 99 = 226, with the division rounding down.
        const int c = ((s >> shift) & 0xff) + ((d >> shift) & 0xff) * (255 - a) / 255;
        // Clamping comes before the shift, since a sum above 255 would carry into the next
        // channel.
        blended |= static_cast<uint32_t>(c > 255 ? 255 : c) << shift;
      }
      d = blended;
    }
  }
  return out;
}

// Records what a monitor reports. Each shape passed in belongs to this object, which frees the one
// before it, so a test may look at the newest shape until the next report.
class CursorCounter : public MouseCursorMonitor::Callback {
 public:
  void OnMouseCursor(MouseCursor* cursor) override {
    ++shapes;
    last.reset(cursor);
  }
  void OnMouseCursorPosition(MouseCursorMonitor::CursorState s, const DesktopVector& p) override {
    state = s;
    position = p;
  }
  int shapes = 0;
  std::unique_ptr<MouseCursor> last;
  MouseCursorMonitor::CursorState state = MouseCursorMonitor::OUTSIDE;
  DesktopVector position;
};

// Gives every test the same painted background. Members such as the painter come from the base
// class, whose SetUp therefore runs before the pattern is drawn.
class WindowCursorTest : public kolvane::test::XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    background_ = Pattern(kWidth, kHeight, 4);
    painter_->PutPixels(painter_->root(), 0, 0, kWidth, kHeight, background_);
  }
  void TearDown() override {
    // The fault setting outlives the capturer that met it. Clearing it here keeps a test that
    // stops early at a failed assertion from spoiling the next one.
    platform::SetWindowImageFaultForTesting(0, 0);
    XServerTest::TearDown();
  }
  // Builds a new composer for each call, so nothing remembered from an earlier capture can hide a
  // cursor change. The frame returned may be null, which callers check before using it.
  std::unique_ptr<DesktopFrame> CaptureScreenWithCursor() {
    DesktopAndCursorComposer composer(
        ScreenCapturer::Create(),
        MouseCursorMonitor::CreateForScreen(DesktopCaptureOptions::CreateDefault()));
    FrameCollector collector;
    composer.Start(&collector);
    composer.Capture(DesktopRegion());
    // Checked straight after Capture with no waiting: delivery has to happen within the call.
    EXPECT_EQ(1, collector.completed);
    return std::move(collector.last);
  }
  std::vector<uint32_t> background_;
};

// The hot spot, not the top-left corner, lies under the pointer: (50, 40) minus (3, 5) puts the
// image at (47, 35).
TEST_F(WindowCursorTest, TheCursorIsBlendedAtItsHotSpotAndNothingElseChanges) {
  const std::vector<uint32_t> cursor = TestCursor();
  painter_->SetRootCursor(12, 12, 3, 5, cursor);
  painter_->WarpPointer(50, 40);
  std::unique_ptr<DesktopFrame> frame = CaptureScreenWithCursor();
  ASSERT_NE(nullptr, frame);
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, kWidth, kHeight, Expected(background_, cursor, 12, 47, 35)));
}

// The image starts at (1 - 3, 2 - 5) = (-2, -3), which leaves 10 columns and 9 rows of it in the
// frame.
TEST_F(WindowCursorTest, ACursorBeyondTheLeftAndTopEdgesIsClipped) {
  const std::vector<uint32_t> cursor = TestCursor();
  painter_->SetRootCursor(12, 12, 3, 5, cursor);
  painter_->WarpPointer(1, 2);
  std::unique_ptr<DesktopFrame> frame = CaptureScreenWithCursor();
  ASSERT_NE(nullptr, frame);
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, kWidth, kHeight, Expected(background_, cursor, 12, -2, -3)));
}

TEST_F(WindowCursorTest, AtScaleTwoA32PixelImageIsA16PointCursorInItsPlace) {
  // Set before the monitor and the capturer are created, so both start out with the scale of two.
  platform::SetDisplayScaleForTesting(1, 2.0);
  const std::vector<uint32_t> cursor = TestCursor(32);
  painter_->SetRootCursor(32, 32, 3, 5, cursor);
  painter_->WarpPointer(50, 40);
  CursorCounter counter;
  std::unique_ptr<MouseCursorMonitor> monitor(
      MouseCursorMonitor::CreateForScreen(DesktopCaptureOptions::CreateDefault()));
  monitor->Init(&counter, MouseCursorMonitor::SHAPE_AND_POSITION);
  monitor->Capture();
  ASSERT_EQ(1, counter.shapes);
  // Size, hot spot and position are all expected in pixels, unhalved, which is why the composed
  // picture below has the same origin (47, 35) as at scale one.
  EXPECT_TRUE(counter.last->image()->size().equals(DesktopSize(32, 32)));
  EXPECT_TRUE(counter.last->hotspot().equals(DesktopVector(3, 5)));
  EXPECT_TRUE(counter.position.equals(DesktopVector(50, 40)));

  std::unique_ptr<DesktopFrame> frame = CaptureScreenWithCursor();
  ASSERT_NE(nullptr, frame);
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, kWidth, kHeight, Expected(background_, cursor, 32, 47, 35)));

  // A 16-point cursor that comes as a 16-pixel image is not reported.
  platform::SetCursorScaleForTesting(1.0);
  painter_->SetRootCursor(16, 16, 3, 5, TestCursor(16));
  CursorCounter low;
  // A new monitor has no earlier shape to compare with, so a count of zero means that this image
  // was held back, not that it was taken for a repeat.
  monitor.reset(MouseCursorMonitor::CreateForScreen(DesktopCaptureOptions::CreateDefault()));
  monitor->Init(&low, MouseCursorMonitor::SHAPE_ONLY);
  monitor->Capture();
  EXPECT_EQ(0, low.shapes);
}

TEST_F(WindowCursorTest, TheSameCursorIsReportedOnceAndAHotSpotChangeAgain) {
  painter_->SetRootCursor(12, 12, 3, 5, TestCursor());
  CursorCounter counter;
  std::unique_ptr<MouseCursorMonitor> monitor(
      MouseCursorMonitor::CreateForScreen(DesktopCaptureOptions::CreateDefault()));
  monitor->Init(&counter, MouseCursorMonitor::SHAPE_ONLY);
  monitor->Capture();
  monitor->Capture();
  EXPECT_EQ(1, counter.shapes);
  // The pixels are the same as before. The hot spot alone has to make this a new shape.
  painter_->SetRootCursor(12, 12, 4, 5, TestCursor());
  monitor->Capture();
  EXPECT_EQ(2, counter.shapes);
  EXPECT_TRUE(counter.last->hotspot().equals(DesktopVector(4, 5)));
  // A hot spot on the last pixel stays there.
  painter_->SetRootCursor(12, 12, 11, 11, TestCursor());
  monitor->Capture();
  EXPECT_EQ(3, counter.shapes);
  EXPECT_TRUE(counter.last->hotspot().equals(DesktopVector(11, 11)));
}

TEST(CursorDrawingTest, BlendingSaturatesInsteadOfWrapping) {
  // A colour above its alpha: 200 + 200 x 127 / 255 would be 299.
  BasicDesktopFrame* image = BasicDesktopFrame::Create(DesktopSize(1, 1));
  // Deliberately not a valid premultiplied colour, as 200 exceeds the alpha of 128. Wrapping to
  // eight bits would turn 299 into 43.
  image->data()[0] = image->data()[1] = image->data()[2] = 200;
  image->data()[3] = 128;
  MouseCursor cursor(image, DesktopVector(0, 0));
  std::unique_ptr<BasicDesktopFrame> frame(BasicDesktopFrame::Create(DesktopSize(2, 1)));
  // Eight bytes are the two pixels of the single row. The cursor covers just the first, so the
  // second shows whether drawing runs past it.
  memset(frame->data(), 200, 8);
  frame->data()[3] = 7;
  DrawCursorOnFrame(cursor, DesktopVector(0, 0), frame.get());
  EXPECT_EQ(255, frame->data()[0]);
  EXPECT_EQ(255, frame->data()[2]);
  EXPECT_EQ(7, frame->data()[3]);  // The frame's alpha byte is left.
  EXPECT_EQ(200, frame->data()[4]);
}

TEST_F(WindowCursorTest, AWindowIsCapturedExactlyAndListedOnlyWithATitleInLayerZero) {
  const std::vector<uint32_t> content = Pattern(301, 199, 8);
  const Window window = painter_->CreateWindow(20, 30, 301, 199, "Test window");
  painter_->PutPixels(window, 0, 0, 301, 199, content);
  painter_->CreateWindow(400, 300, 50, 50, "Menu", true);
  painter_->CreateWindow(400, 380, 50, 50, "");

  std::unique_ptr<WindowCapturer> capturer(WindowCapturer::Create());
  WindowCapturer::WindowList windows;
  ASSERT_TRUE(capturer->GetWindowList(&windows));
  // Three windows exist by now, and the other two have to be left out of the list.
  ASSERT_EQ(1u, windows.size());
  EXPECT_EQ(static_cast<WindowCapturer::WindowId>(window), windows[0].id);
  EXPECT_EQ("Test window", windows[0].title);

  // Without a chosen window there is no size, and -1 says so; zero is not used for it.
  EXPECT_EQ(-1, capturer->GetFrameWidth());
  ASSERT_TRUE(capturer->SelectWindow(windows[0].id));
  EXPECT_EQ(301, capturer->GetFrameWidth());
  EXPECT_EQ(199, capturer->GetFrameHeight());
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(collector.last->size().equals(DesktopSize(301, 199)));
  EXPECT_TRUE(ShowsPixels(*collector.last, 0, 0, 301, 199, content));
  EXPECT_TRUE(collector.last->updated_region().is_empty());
  EXPECT_TRUE(collector.last->dpi().is_zero());

  // Rows or data short of what the picture needs are refused.
  for (const auto& fault : {std::make_pair<size_t, size_t>(4, 0), std::make_pair<size_t, size_t>(0, 1)}) {
    platform::SetWindowImageFaultForTesting(fault.first, fault.second);
    capturer->Capture(DesktopRegion());
    // The collector held a good frame before the first fault, so null here shows that a failed
    // capture still delivers, with a null frame, and does not leave the old picture standing.
    EXPECT_EQ(nullptr, collector.last) << fault.first << " " << fault.second;
  }
  platform::SetWindowImageFaultForTesting(0, 0);

  // A closed window: not selectable, and the previous choice stays.
  const Window other = painter_->CreateWindow(500, 10, 30, 30, "Other");
  painter_->DestroyWindow(other);
  // A refused choice must not disturb the current one: the next frame is still 301 x 199, not 30 x
  // 30.
  EXPECT_FALSE(capturer->SelectWindow(static_cast<WindowCapturer::WindowId>(other)));
  capturer->Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(collector.last->size().equals(DesktopSize(301, 199)));
  // The chosen window closing: null frames and sizes of -1.
  painter_->DestroyWindow(window);
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(nullptr, collector.last);
  EXPECT_EQ(-1, capturer->GetFrameWidth());
  EXPECT_EQ(-1, capturer->GetFrameHeight());
}

TEST_F(WindowCursorTest, TheCursorIsDrawnIntoAWindowOnlyWhereItShowsThroughIt) {
  const std::vector<uint32_t> content = Pattern(200, 100, 2);
  const Window window = painter_->CreateWindow(100, 100, 200, 100, "Target");
  painter_->PutPixels(window, 0, 0, 200, 100, content);
  const std::vector<uint32_t> cursor = TestCursor();
  painter_->SetRootCursor(12, 12, 3, 5, cursor);
  const auto id = static_cast<WindowCapturer::WindowId>(window);

  // The composer works with this same object, and the raw pointer is kept to choose another window
  // later while the composer is alive.
  WindowCapturer* capturer = WindowCapturer::Create();
  ASSERT_TRUE(capturer->SelectWindow(id));
  DesktopAndCursorComposer composer(
      capturer, MouseCursorMonitor::CreateForWindow(DesktopCaptureOptions::CreateDefault(), id));
  FrameCollector collector;
  composer.Start(&collector);

  // Outside the window: nothing drawn.
  painter_->WarpPointer(20, 20);
  composer.Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(ShowsPixels(*collector.last, 0, 0, 200, 100, content));

  // Inside: drawn relative to the window.
  painter_->WarpPointer(150, 140);
  composer.Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  // Every pixel of the cursor but its four clear corners differs from the
  // window's content, and nothing else does.
  int changed = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (FrameRgb(*collector.last, x, y) == (content[y * 200 + x] & 0xffffff)) continue;
      ++changed;
      // In window coordinates the cursor starts at 150 - 100 - 3 = 47 and 140 - 100 - 5 = 35, so
      // its 12 pixels reach 58 and 46.
      ASSERT_TRUE(x >= 47 && x < 59 && y >= 35 && y < 47) << x << "," << y;
    }
  }
  // The count holds only while no blended pixel happens to equal the content under it. A new
  // pattern or cursor colour can break it without any fault in the drawing.
  EXPECT_EQ(12 * 12 - 4, changed);

  // Covered there by another window: nothing drawn.
  const Window cover = painter_->CreateWindow(140, 130, 30, 30, "Cover");
  composer.Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  for (int y = 35; y < 47; ++y) {
    for (int x = 47; x < 59; ++x) {
      // Where the cover lies the window shows the cover; elsewhere its own content.
      const bool covered = x >= 40 && x < 70 && y >= 30 && y < 60;
      if (!covered) {
        ASSERT_EQ(content[y * 200 + x] & 0xffffff, FrameRgb(*collector.last, x, y));
      }
    }
  }
  painter_->DestroyWindow(cover);

  // Another window chosen: the composer keeps the capturer and takes the new monitor.
  const Window second = painter_->CreateWindow(400, 300, 50, 50, "Second");
  // The capturer and the monitor are each bound to a window of their own, so a switch takes both
  // steps.
  ASSERT_TRUE(capturer->SelectWindow(static_cast<WindowCapturer::WindowId>(second)));
  composer.ReplaceMouseCursorMonitor(MouseCursorMonitor::CreateForWindow(
      DesktopCaptureOptions::CreateDefault(), static_cast<WindowCapturer::WindowId>(second)));
  composer.Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(collector.last->size().equals(DesktopSize(50, 50)));
}

}  // namespace

#include <random>

#include "fuzz/video_engine/desktop_image_inputs.h"

namespace {

// Seeded twin of the desktop image fuzz target.
TEST(DesktopImageFuzzTwinTest, RandomPictureLayoutsAndCursorsAreHandledSafely) {
  // The fixed seed makes every run use the same inputs, so a failure can be repeated.
  std::mt19937 rng(4711);
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 7999, so empty input can occur too.
    std::vector<uint8_t> bytes(rng() % 8000);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    kolvane::fuzz::RunDesktopImageInput(bytes.data(), bytes.size());
  }
}

// A picture needs (height - 1) x stride + width x 4 bytes, as the last row may end without
// padding: 2 x 20 + 16 = 56 is accepted and 55 refused. For the same reason one row with a stride
// of 1000 needs just 16 bytes.
TEST(WindowImageTest, LayoutsThatDoNotHoldTheirRowsAreRefused) {
  struct Case {
    size_t width, height, bits, stride, bytes;
    bool accepted;
  };
  const Case cases[] = {
      {4, 3, 32, 16, 48, true},   {4, 3, 32, 20, 56, true},    {4, 3, 32, 20, 55, false},
      {4, 3, 32, 12, 48, false},  {4, 3, 24, 16, 48, false},   {0, 3, 32, 16, 48, false},
      {4, 3, 32, 16, 47, false},  {4, 1, 32, 1000, 16, true}, {4, 2, 32, SIZE_MAX / 2, 64, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.bytes, 0x42);
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    platform::CGImageRef image = platform::KvCGImageCreate(c.width, c.height, 8, c.bits, c.stride, data);
    // Drops the test's own reference before the copy is made, so the image has to keep the pixel
    // data alive by itself.
    CFRelease(data);
    std::unique_ptr<TavixRTC::BasicDesktopFrame> frame(TavixRTC::CopyWindowImage(image));
    platform::CGImageRelease(image);
    EXPECT_EQ(c.accepted, frame != nullptr) << c.width << "x" << c.height << " stride " << c.stride
                                            << " bytes " << c.bytes;
  }
}

}  // namespace

namespace {

// Counterpart of the cursor counter for the screen capturer's own observer interface; it likewise
// takes over each shape it is given.
class ShapeCounter : public TavixRTC::ScreenCapturer::MouseShapeObserver {
 public:
  void OnMouseShape(TavixRTC::MouseCursorShape* shape) override {
    ++shapes;
    last.reset(shape);
  }
  int shapes = 0;
  std::unique_ptr<TavixRTC::MouseCursorShape> last;
};

TEST_F(WindowCursorTest, TheScreenCapturerReportsEachNewCursorShapeOnce) {
  painter_->SetRootCursor(12, 12, 3, 5, TestCursor());
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  ShapeCounter observer;
  capturer->SetMouseShapeObserver(&observer);
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  capturer->Capture(DesktopRegion());
  ASSERT_EQ(1, observer.shapes);
  EXPECT_TRUE(observer.last->size.equals(DesktopSize(12, 12)));
  EXPECT_TRUE(observer.last->hotspot.equals(DesktopVector(3, 5)));
  // Four bytes a pixel with no padding between rows, 576 in all, so pixel n has its alpha at byte
  // 4n + 3.
  ASSERT_EQ(12u * 12u * 4u, observer.last->data.size());
  // The first pixel is a clear corner, the next one the half-transparent edge.
  EXPECT_EQ(0, observer.last->data[3]);
  // The cast keeps 0x80 from comparing as -128 where the element type is a signed char.
  EXPECT_EQ(0x80, static_cast<uint8_t>(observer.last->data[7]));
  painter_->SetRootCursor(12, 12, 6, 6, TestCursor());
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(2, observer.shapes);
  // Frames are delivered all the same, and no shape goes out once switched off.
  capturer->SetMouseShapeObserver(nullptr);
  painter_->SetRootCursor(12, 12, 1, 1, TestCursor());
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(2, observer.shapes);
  // Two captures of the first cursor, one of the second and one with the observer off.
  EXPECT_EQ(4, collector.completed);
}

}  // namespace
