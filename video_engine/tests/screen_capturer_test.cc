/*
 * Paints known patterns on the root window of an X server, captures them through ScreenCapturer
 * and compares the delivered frames with what was painted. A test usually sets the platform hooks
 * first, creates a capturer, hands it a collector with Start and reads the collector as soon as
 * Capture returns, since the frame is delivered within that call. The hooks give the system
 * version, display layout, scale, image faults and missing frameworks that creation or capture
 * will meet. Fixtures derived from the first one change only the screens the server is started
 * with. Threads come in where a capture has to wait, or runs beside painting and reconfiguration.
 */
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "platform/coregraphics/framework.h"
#include "platform/coregraphics/iokit_power.h"
#include "platform/foundation/os_version.h"
#include "tests/support/temp_dir.h"
#include "video_engine/screen_capture/differ.h"
#include "video_engine/screen_capture/screen_capturer_mac.h"
#include "video_engine/tests/screen_test_support.h"

namespace {

using namespace TavixRTC;
using kolvane::test::FrameCollector;
using kolvane::test::Pattern;
using kolvane::test::ShowsPixels;
using kolvane::test::XServer;

class ScreenCapturerTest : public kolvane::test::XServerTest {
 protected:
  // Runs even when a failed ASSERT leaves the test body early. Without it, a later test could
  // still run as system 10.6 or with a framework missing.
  void TearDown() override {
    platform::SetOperatingSystemVersionForTesting(-1, 0);
    platform::SetFrameworkMissingForTesting("");
    platform::SetFrameworkSymbolMissingForTesting("");
    XServerTest::TearDown();
  }
  // The collector lives only for this call, so a capturer that is to capture again needs Start
  // with another one first. The result can be null, which callers check.
  std::unique_ptr<DesktopFrame> CaptureOne(ScreenCapturer* capturer) {
    FrameCollector collector;
    capturer->Start(&collector);
    capturer->Capture(DesktopRegion());
    EXPECT_EQ(1, collector.completed);
    return std::move(collector.last);
  }
};

// A plain TEST, without the fixture, because this case wants no X server.
TEST(ScreenCapturerNoServerTest, CreateGivesNullWithoutADisplay) {
  const char* old = std::getenv("DISPLAY");
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(nullptr, ScreenCapturer::Create());
  // A variable that was not set stays unset; setting it to an empty string would be a different
  // state for later tests.
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

// Checks the frame twice: against the painted pattern, then against what ffmpeg reads from the
// same server. The second check would catch a mistake that painting and ShowsPixels have in
// common.
TEST_F(ScreenCapturerTest, PatternOnTheRootIsCapturedExactlyAndAsX11GrabSeesIt) {
  constexpr int w = 640, h = 480;
  const std::vector<uint32_t> pattern = Pattern(w, h);
  painter_->PutPixels(painter_->root(), 0, 0, w, h, pattern);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  EXPECT_EQ(w, capturer->GetFrameWidth());
  EXPECT_EQ(h, capturer->GetFrameHeight());
  std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(frame->size().equals(DesktopSize(w, h)));
  // 640 * 4 = 2560 bytes, so rows follow each other without padding. The flat index 4 * i + c and
  // the conversion below rely on this.
  EXPECT_EQ(w * 4, frame->stride());
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, w, h, pattern));
  EXPECT_TRUE(frame->dpi().equals(DesktopVector(96, 96)));

  // An independent grabber reads the same server.
  kolvane::test::TempDir dir("kolvane-grab-");
  const std::string out = dir.file("grab.bgr0");
  // The pointer is left out of the grab, as it is no part of the pattern, and input comes from
  // /dev/null so that ffmpeg does not read the test's own.
  const std::string command = "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size " +
                              std::to_string(w) + "x" + std::to_string(h) + " -i " +
                              server_.display() + " -frames:v 1 -f rawvideo -pix_fmt bgr0 " + out +
                              " </dev/null";
  ASSERT_EQ(0, std::system(command.c_str()));
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses make this a variable; without them the line would declare a function.
  std::vector<uint8_t> grabbed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 640 * 480 * 4 = 1228800 bytes. A short grab has to stop the test here, before the loop reads
  // past its end.
  ASSERT_EQ(static_cast<size_t>(w * h * 4), grabbed.size());
  for (int i = 0; i < w * h; ++i) {
    // Blue, green and red only: the fourth byte is padding in bgr0.
    for (int c = 0; c < 3; ++c) ASSERT_EQ(grabbed[4 * i + c], frame->data()[4 * i + c]) << i;
  }

  // Its I420 is libyuv's I420 of the grabbed picture (alpha plays no part).
  std::vector<uint8_t> ours(w * h * 3 / 2), theirs(w * h * 3 / 2);
  // The planes lie one after another in one buffer: 307200 bytes of y, then 76800 each of u and v,
  // which is w * h * 3 / 2 = 460800 in all.
  auto convert = [](const uint8_t* argb, std::vector<uint8_t>* out_i420) {
    uint8_t* y = out_i420->data();
    uint8_t* u = y + w * h;
    uint8_t* v = u + w * h / 4;
    return libyuv::ARGBToI420(argb, w * 4, y, w, u, w / 2, v, w / 2, w, h);
  };
  ASSERT_EQ(0, convert(frame->data(), &ours));
  ASSERT_EQ(0, convert(grabbed.data(), &theirs));
  EXPECT_TRUE(ours == theirs);
}

// The screens differ in height. Side by side they make a desktop of 2080 by 720, where the 800 by
// 120 pixels below the second belong to no screen.
class TwoScreenCapturerTest : public ScreenCapturerTest {
 protected:
  std::vector<XServer::Screen> Screens() const override { return {{1280, 720}, {800, 600}}; }
};

TEST_F(TwoScreenCapturerTest, ScreensSideBySideWithTheUncoveredCornerBlack) {
  // Two different patterns, so that swapped screens or one screen copied twice would fail.
  const std::vector<uint32_t> first = Pattern(1280, 720, 1);
  const std::vector<uint32_t> second = Pattern(800, 600, 2);
  painter_->PutPixels(painter_->root(), 0, 0, 1280, 720, first);
  painter_->PutPixels(painter_->root(), 1280, 0, 800, 600, second);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  // Fresh heap memory is filled with a non-zero byte, so a frame that is not
  // cleared shows it in the corner.
  mallopt(M_PERTURB, 0x5a);
  // The frame's memory has to be allocated while the fill is on, so the whole capture runs between
  // the two mallopt calls.
  std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
  mallopt(M_PERTURB, 0);
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(frame->size().equals(DesktopSize(2080, 720)));
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, 1280, 720, first));
  EXPECT_TRUE(ShowsPixels(*frame, 1280, 0, 800, 600, second));
  for (int y = 600; y < 720; ++y) {
    for (int x = 1280; x < 2080; ++x) {
      const uint8_t* p = frame->GetFrameDataAtPos(DesktopVector(x, y));
      // All four bytes are joined, so a corner with black colour but a set alpha byte fails too.
      ASSERT_EQ(0u, uint32_t{p[0]} | p[1] | p[2] | p[3]) << x << "," << y;
    }
  }
}

// Whether every byte of the frame's rectangle is 0.
::testing::AssertionResult IsBlack(const DesktopFrame& frame, const DesktopRect& r) {
  // Right and bottom are exclusive, so an empty rectangle succeeds. The first pixel that is not
  // black is named in the failure.
  for (int y = r.top(); y < r.bottom(); ++y) {
    for (int x = r.left(); x < r.right(); ++x) {
      const uint8_t* p = frame.GetFrameDataAtPos(DesktopVector(x, y));
      if ((p[0] | p[1] | p[2] | p[3]) != 0) return ::testing::AssertionFailure() << "not black at " << x << "," << y;
    }
  }
  return ::testing::AssertionSuccess();
}

// Display images of another depth are not copied, and images smaller than
// their display give only what they hold: the rest of the display stays as
// the zeroed first frame has it. |screens| are side by side, tops aligned.
void ExpectOnlyWhatTheImagesHold(kolvane::test::XPainter* painter, const std::vector<XServer::Screen>& screens) {
  std::vector<std::vector<uint32_t>> patterns;
  int left = 0;
  for (size_t i = 0; i < screens.size(); ++i) {
    // The pattern changes with the index, so one screen's pixels can't pass for another's.
    patterns.push_back(Pattern(screens[i].width, screens[i].height, static_cast<uint32_t>(i + 1)));
    painter->PutPixels(painter->root(), left, 0, screens[i].width, screens[i].height, patterns.back());
    left += screens[i].width;
  }
  // In the first field 0 leaves the image's depth alone, and any other value makes it one that
  // must not be copied. The last case has both faults, and there the depth decides.
  struct {
    size_t bits_per_pixel, columns_short, rows_short;
  } cases[] = {{24, 0, 0}, {16, 0, 0}, {0, 7, 10}, {24, 7, 10}};
  for (auto& c : cases) {
    platform::SetDisplayImageFaultForTesting(c.bits_per_pixel, c.columns_short, c.rows_short);
    // A new capturer for each case: its first frame starts zeroed, while a frame used again could
    // still hold pixels of the case before.
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
    ASSERT_NE(nullptr, capturer);
    FrameCollector collector;
    capturer->Start(&collector);
    capturer->Capture(DesktopRegion());
    ASSERT_NE(nullptr, collector.last);
    const DesktopFrame& frame = *collector.last;
    const bool copied = c.bits_per_pixel == 0;
    left = 0;
    for (size_t i = 0; i < screens.size(); ++i) {
      const int w = screens[i].width, h = screens[i].height;
      // With 7 columns and 10 rows short, a 640 by 480 screen holds 633 by 470.
      const int held_w = w - static_cast<int>(c.columns_short), held_h = h - static_cast<int>(c.rows_short);
      SCOPED_TRACE(testing::Message() << "screen " << i << ", " << c.bits_per_pixel << " bits, " << c.columns_short
                                      << " columns and " << c.rows_short << " rows short");
      if (copied) {
        std::vector<uint32_t> held;
        // Cuts the pattern down to the held part: row y starts at y * w in the pattern, but the
        // cut rows are only held_w long and lie close together.
        for (int y = 0; y < held_h; ++y)
          held.insert(held.end(), patterns[i].begin() + y * w, patterns[i].begin() + y * w + held_w);
        EXPECT_TRUE(ShowsPixels(frame, left, 0, held_w, held_h, held));
        // The right strip runs the full height and the bottom strip the full width, so the corner
        // where they meet is covered as well.
        EXPECT_TRUE(IsBlack(frame, DesktopRect::MakeLTRB(left + held_w, 0, left + w, h)));
        EXPECT_TRUE(IsBlack(frame, DesktopRect::MakeLTRB(left, held_h, left + w, h)));
      } else {
        EXPECT_TRUE(IsBlack(frame, DesktopRect::MakeXYWH(left, 0, w, h)));
      }
      left += w;
    }
  }
  // The fault outlasts the capturers, so it is taken off again for the tests that follow.
  platform::SetDisplayImageFaultForTesting(0, 0, 0);
}

TEST_F(ScreenCapturerTest, DisplayImagesAreCopiedOnlyAt32BitsAndWithinTheirSize) {
  ExpectOnlyWhatTheImagesHold(painter_.get(), Screens());
}

// The same check with a second display that starts at x = 1280, so a missing row or column must
// not shift or spill into its neighbour.
TEST_F(TwoScreenCapturerTest, DisplayImagesAreCopiedOnlyAt32BitsAndWithinTheirSize) {
  ExpectOnlyWhatTheImagesHold(painter_.get(), Screens());
}

TEST_F(TwoScreenCapturerTest, AScreenOfAnotherScaleIsLeftOut) {
  platform::SetDisplayScaleForTesting(2, 2.0);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
  ASSERT_NE(nullptr, frame);
  // 1280 by 720 is the first screen alone; with the second included the width would be 2080.
  EXPECT_TRUE(frame->size().equals(DesktopSize(1280, 720)));
  EXPECT_TRUE(frame->dpi().equals(DesktopVector(96, 96)));
}

TEST_F(ScreenCapturerTest, AScaleTwoScreenHasDpi192AndItsFullPixelSize) {
  // The scale changes the dpi, 96 * 2 = 192, but not the size: 640 by 480 are pixels already and
  // are not doubled.
  platform::SetDisplayScaleForTesting(1, 2.0);
  const std::vector<uint32_t> pattern = Pattern(640, 480, 5);
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, pattern);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
  ASSERT_NE(nullptr, frame);
  EXPECT_TRUE(frame->size().equals(DesktopSize(640, 480)));
  EXPECT_TRUE(frame->dpi().equals(DesktopVector(192, 192)));
  EXPECT_TRUE(ShowsPixels(*frame, 0, 0, 640, 480, pattern));
}

// 1320 rows are the 720 of the main display and the 600 of the one above it, so a single root can
// feed both.
class TallScreenCapturerTest : public ScreenCapturerTest {
 protected:
  std::vector<XServer::Screen> Screens() const override { return {{1280, 1320}}; }
};

// Tops are negative above the main display, so the frame's row 0 is desktop row -600. A copy that
// took desktop coordinates for frame coordinates would write before the start of the buffer.
TEST_F(TallScreenCapturerTest, ADisplayAboveTheMainOneGetsANegativeTop) {
  // The main display shows the root's lower part; a second one, above it in
  // the window system's coordinates, shows the upper left part.
  platform::SetDisplayLayoutForTesting({{1, 0, 0, 1280, 720, 0, 600, 1.0},
                                        {2, 0, -600, 800, 600, 0, 0, 1.0}});
  const std::vector<uint32_t> pattern = Pattern(1280, 1320, 9);
  painter_->PutPixels(painter_->root(), 0, 0, 1280, 1320, pattern);
  const MacDesktopConfiguration config =
      MacDesktopConfiguration::GetCurrent(MacDesktopConfiguration::TopLeftOrigin);
  ASSERT_EQ(2u, config.displays.size());
  EXPECT_TRUE(config.displays[1].pixel_bounds.equals(DesktopRect::MakeLTRB(0, -600, 800, 0)));
  // The union of both displays: from -600 to 720 is 1320 rows, and the wider display gives the
  // 1280 columns.
  EXPECT_TRUE(config.pixel_bounds.equals(DesktopRect::MakeLTRB(0, -600, 1280, 720)));
  // Bottom-left origin: the second display lies above the main one.
  const MacDesktopConfiguration cocoa =
      MacDesktopConfiguration::GetCurrent(MacDesktopConfiguration::BottomLeftOrigin);
  // Flipped about the main display's height of 720: the top at -600 becomes 720 + 600 = 1320 and
  // the bottom at 0 becomes 720.
  EXPECT_TRUE(cocoa.displays[1].bounds.equals(DesktopRect::MakeLTRB(0, 720, 800, 1320)));

  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
  ASSERT_NE(nullptr, frame);
  ASSERT_TRUE(frame->size().equals(DesktopSize(1280, 1320)));
  // Row for row, the frame is the root where a display shows it, black elsewhere.
  for (int y = 0; y < 1320; ++y) {
    for (int x = 0; x < 1280; ++x) {
      // Rows from 600 on belong to the main display. Above them the second display is only 800
      // wide, so x from 800 to 1279 is covered by neither and stays black.
      const bool shown = y >= 600 || x < 800;
      const uint32_t want = shown ? pattern[y * 1280 + x] : 0;
      ASSERT_EQ(want, kolvane::test::FrameRgb(*frame, x, y)) << x << "," << y;
    }
  }
}

TEST_F(ScreenCapturerTest, EveryFrameIsUpdatedWholeAndTheSquareDiffersInItsBlocks) {
  painter_->FillRect(painter_->root(), 0, 0, 640, 480, 0x202020);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  FrameCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  // A copy, because the next capture replaces the collector's last frame and the comparison below
  // needs both.
  std::unique_ptr<DesktopFrame> before(BasicDesktopFrame::CopyOf(*collector.last));
  painter_->FillRect(painter_->root(), 100, 100, 10, 10, 0xff0000);
  // The region asked for is just the square, yet the frame must still report the whole desktop.
  capturer->Capture(DesktopRegion(DesktopRect::MakeXYWH(100, 100, 10, 10)));
  ASSERT_NE(nullptr, collector.last);
  // Whatever was asked for or refreshed, the whole desktop counts as updated.
  EXPECT_TRUE(collector.last->updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(640, 480))));
  Differ differ(640, 480, 4, 640 * 4);
  DesktopRegion dirty;
  differ.CalcDirtyRegion(before->data(), collector.last->data(), &dirty);
  // The square covers 100 to 109 both ways, and the differ answers in whole blocks: 96 to 128 is
  // the one block of 32 pixels that holds it.
  EXPECT_TRUE(dirty.Equals(DesktopRegion(DesktopRect::MakeLTRB(96, 96, 128, 128))));
}

TEST_F(ScreenCapturerTest, PowerAssertionsAreHeldFromStartToDestruction) {
  // Later counts are compared with this one, so assertions already held in the process don't
  // matter.
  const int before = platform::IOPMAssertionCountForTesting();
  {
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
    ASSERT_NE(nullptr, capturer);
    // Creating a capturer takes no assertion; Start does.
    EXPECT_EQ(before, platform::IOPMAssertionCountForTesting());
    EXPECT_EQ(0, platform::FrameworkOpenCountForTesting());
  }
  EXPECT_EQ(before, platform::IOPMAssertionCountForTesting());
  {
    std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
    FrameCollector collector;
    capturer->Start(&collector);
    // Asked for by type, since a bare total of two could also be the same assertion taken twice.
    EXPECT_EQ(1, platform::IOPMAssertionCountOfTypeForTesting("NoDisplaySleepAssertion"));
    EXPECT_EQ(1, platform::IOPMAssertionCountOfTypeForTesting("UserIsActive"));
  }
  // Nothing stops the capturer explicitly, so its destructor has to release both.
  EXPECT_EQ(before, platform::IOPMAssertionCountForTesting());
}

TEST_F(ScreenCapturerTest, OlderSystemsReadTheFramebufferOrFailWithoutIt) {
  // Both hooks must be set before Create, which picks the copy method: version 10.6 without
  // acceleration leads to the framebuffer.
  platform::SetOperatingSystemVersionForTesting(10, 6);
  platform::SetOpenGLAccelerationForTesting(false);
  EXPECT_FALSE(IsOSLionOrLater());
  const std::vector<uint32_t> pattern = Pattern(640, 480, 3);
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, pattern);
  {
    // The cast gives access to copy_method(), which is asked of the Mac class here; the pointer
    // still owns the capturer.
    std::unique_ptr<ScreenCapturerMac> capturer(
        static_cast<ScreenCapturerMac*>(ScreenCapturer::Create()));
    ASSERT_NE(nullptr, capturer);
    EXPECT_EQ(ScreenCapturerMac::CopyMethod::kFramebuffer, capturer->copy_method());
    EXPECT_EQ(2, platform::FrameworkOpenCountForTesting());
    std::unique_ptr<DesktopFrame> frame = CaptureOne(capturer.get());
    ASSERT_NE(nullptr, frame);
    EXPECT_TRUE(ShowsPixels(*frame, 0, 0, 640, 480, pattern));
  }
  // Read after the inner block has destroyed the capturer, which has to close both frameworks it
  // opened.
  EXPECT_EQ(0, platform::FrameworkOpenCountForTesting());

  // A framework or an entry point that is not there fails creation; the
  // process goes on.
  const char* const missing_paths[] = {
      "/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices",
      "/System/Library/Frameworks/OpenGL.framework/OpenGL"};
  for (const char* path : missing_paths) {
    platform::SetFrameworkMissingForTesting(path);
    EXPECT_EQ(nullptr, ScreenCapturer::Create()) << path;
    // A framework that was opened before the missing one was found must be closed again, or the
    // count would stay above 0.
    EXPECT_EQ(0, platform::FrameworkOpenCountForTesting());
  }
  // Cleared before the next loop; otherwise creation would still fail for the missing framework,
  // and the symbol checks would pass without testing a symbol.
  platform::SetFrameworkMissingForTesting("");
  // One entry point is missing at a time, so each of the four has to be enough to make creation
  // fail.
  for (const char* symbol : {"CGDisplayBaseAddress", "CGDisplayBytesPerRow",
                             "CGDisplayBitsPerPixel", "CGLSetFullScreen"}) {
    platform::SetFrameworkSymbolMissingForTesting(symbol);
    EXPECT_EQ(nullptr, ScreenCapturer::Create()) << symbol;
    EXPECT_EQ(0, platform::FrameworkOpenCountForTesting());
  }
}

// Three captures in a row show that each gives the current picture: the pattern changes before the
// second and stays the same for the third.
TEST_F(ScreenCapturerTest, OlderSystemsReadAnAcceleratedDisplayThroughOpenGL) {
  platform::SetOperatingSystemVersionForTesting(10, 6);
  const std::vector<uint32_t> first = Pattern(640, 480, 6);
  const std::vector<uint32_t> second = Pattern(640, 480, 7);
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, first);
  std::unique_ptr<ScreenCapturerMac> capturer(
      static_cast<ScreenCapturerMac*>(ScreenCapturer::Create()));
  ASSERT_NE(nullptr, capturer);
  // An ASSERT, because the pixel buffer and the negative stride checked below belong to this copy
  // method.
  ASSERT_EQ(ScreenCapturerMac::CopyMethod::kOpenGL, capturer->copy_method());
  EXPECT_TRUE(capturer->uses_pixel_buffer_object());
  FrameCollector collector;
  capturer->Start(&collector);
  // Captures come from another thread than the one that made the context.
  std::thread([&] { capturer->Capture(DesktopRegion()); }).join();
  ASSERT_NE(nullptr, collector.last);
  // Read bottom row first and shown upright.
  EXPECT_EQ(-640 * 4, collector.last->stride());
  EXPECT_TRUE(ShowsPixels(*collector.last, 0, 0, 640, 480, first));
  EXPECT_TRUE(collector.last->updated_region().Equals(DesktopRegion(DesktopRect::MakeWH(640, 480))));
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, second);
  capturer->Capture(DesktopRegion());
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(ShowsPixels(*collector.last, 0, 0, 640, 480, second));
  // Nothing was painted in between, so pixels of the first pattern here would come from a buffer
  // left over from an earlier capture.
  capturer->Capture(DesktopRegion());
  EXPECT_TRUE(ShowsPixels(*collector.last, 0, 0, 640, 480, second));
}

TEST_F(ScreenCapturerTest, ACaptureWaitsForAReconfigurationAndResumesWithTheNewSize) {
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  FrameCollector collector;
  capturer->Start(&collector);
  // Begun before the capture thread starts, so the capture is certain to meet an open
  // reconfiguration.
  platform::BeginDisplayReconfigurationForTesting();
  // The displays change while the reconfiguration is going on.
  platform::SetDisplayLayoutForTesting({{1, 0, 0, 320, 240, 0, 0, 1.0}});

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  // Capture blocks until the reconfiguration ends, and this thread has to end it, so the call
  // needs a thread of its own.
  std::thread capture([&] {
    capturer->Capture(DesktopRegion());
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // False means that 300 ms passed with done still unset. It is an EXPECT because leaving the
    // test here would destroy a thread not yet joined, which ends the process.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return done; }))
        << "the capture did not wait for the reconfiguration";
  }
  platform::EndDisplayReconfigurationForTesting();
  // Joined before the collector is read, so its frame is no longer shared between threads.
  capture.join();
  ASSERT_NE(nullptr, collector.last);
  EXPECT_TRUE(collector.last->size().equals(DesktopSize(320, 240)));
  EXPECT_EQ(320, capturer->GetFrameWidth());
}

TEST_F(ScreenCapturerTest, ACaptureThatTimedOutDoesNotReleaseTheReconfiguration) {
  std::unique_ptr<ScreenCapturerMac> capturer(
      static_cast<ScreenCapturerMac*>(ScreenCapturer::Create()));
  ASSERT_NE(nullptr, capturer);
  // A short limit, so that the two captures below run into it quickly.
  capturer->set_configuration_wait_ms(50);
  FrameCollector collector;
  capturer->Start(&collector);
  platform::BeginDisplayReconfigurationForTesting();
  capturer->Capture(DesktopRegion());
  // A wait that times out does not drop the capture: a frame is delivered all the same and the
  // timeout is counted.
  EXPECT_EQ(1, collector.completed);
  EXPECT_NE(nullptr, collector.last);
  EXPECT_EQ(1, capturer->timed_out_waits());
  // Had the first capture set the event, this one would get through at once.
  capturer->Capture(DesktopRegion());
  EXPECT_EQ(2, capturer->timed_out_waits());
  platform::EndDisplayReconfigurationForTesting();
  capturer->Capture(DesktopRegion());
  // With the reconfiguration over, the wait succeeds and the count stays at 2, while the third
  // frame arrives as usual.
  EXPECT_EQ(2, capturer->timed_out_waits());
  EXPECT_EQ(3, collector.completed);
}

TEST_F(ScreenCapturerTest, CopyRectHandlesNegativeStridesAndInvertedFramesShowRowsUpsideDown) {
  std::unique_ptr<BasicDesktopFrame> source(BasicDesktopFrame::Create(DesktopSize(4, 3)));
  // Each byte holds its own offset, 0 to 47, so a copied value tells where it came from. A row is
  // 4 * 4 = 16 bytes.
  for (int i = 0; i < 4 * 4 * 3; ++i) source->data()[i] = static_cast<uint8_t>(i);
  source->mutable_updated_region()->AddRect(DesktopRect::MakeWH(4, 3));
  source->set_dpi(DesktopVector(96, 96));
  // From here source no longer frees the frame; raw is kept to look at the frame beneath the
  // inverted view.
  DesktopFrame* raw = source.release();
  InvertedDesktopFrame inverted(raw);
  EXPECT_EQ(-16, inverted.stride());
  // The view starts at the last row, 2 * 16 = 32, and steps back 16 bytes for each row down.
  EXPECT_EQ(raw->data() + 32, inverted.data());
  // The updated region has moved to the view, leaving the frame beneath with none.
  EXPECT_TRUE(raw->updated_region().is_empty());
  EXPECT_FALSE(inverted.updated_region().is_empty());
  EXPECT_TRUE(inverted.dpi().equals(DesktopVector(96, 96)));
  std::unique_ptr<BasicDesktopFrame> copy(BasicDesktopFrame::Create(DesktopSize(4, 3)));
  // 0xee is above every source value, so a byte that was not written can't be taken for a copied
  // one.
  memset(copy->data(), 0xee, 48);
  // Columns 1 and 2 of rows 1 and 2 are copied, as right and bottom are exclusive. The strides
  // have opposite signs, so each side must step by its own.
  CopyRect(inverted.data(), inverted.stride(), copy->data(), copy->stride(), 4,
           DesktopRect::MakeLTRB(1, 1, 3, 3));
  // Row 1 of the inverted view is row 1 of the source; row 2 is row 0.
  EXPECT_EQ(16 + 4, copy->data()[16 + 4]);
  // Byte 36 is row 2, column 1 of the copy. Row 2 of the view is source row 0, so it holds 4.
  EXPECT_EQ(0 + 4, copy->data()[32 + 4]);
  // Outside the rectangle nothing may change: byte 0 lies above it, and byte 28, in row 1, column
  // 3, lies to its right.
  EXPECT_EQ(0xee, copy->data()[0]);
  EXPECT_EQ(0xee, copy->data()[16 + 12]);
}

}  // namespace

namespace {

// Takes ownership of each frame and keeps them all, so a capturer that reads into a frame still
// held would spoil a picture that is checked later.
class KeepingCollector : public TavixRTC::DesktopCapturer::Callback {
 public:
  TavixRTC::SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(TavixRTC::DesktopFrame* frame) override { frames.emplace_back(frame); }
  std::vector<std::unique_ptr<TavixRTC::DesktopFrame>> frames;
};

TEST_F(ScreenCapturerTest, AFrameStillHeldIsNeverOverwrittenByLaterCaptures) {
  const std::vector<uint32_t> first = Pattern(640, 480, 1);
  const std::vector<uint32_t> second = Pattern(640, 480, 2);
  const std::vector<uint32_t> third = Pattern(640, 480, 3);
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, first);
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  KeepingCollector collector;
  capturer->Start(&collector);
  capturer->Capture(DesktopRegion());
  // Each capture gets its own pattern, so an overwritten frame would show a later one.
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, second);
  capturer->Capture(DesktopRegion());
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, third);
  capturer->Capture(DesktopRegion());
  ASSERT_EQ(3u, collector.frames.size());
  // Checked only after the third capture, when every chance to overwrite the first two has passed.
  EXPECT_TRUE(ShowsPixels(*collector.frames[0], 0, 0, 640, 480, first));
  EXPECT_TRUE(ShowsPixels(*collector.frames[1], 0, 0, 640, 480, second));
  EXPECT_TRUE(ShowsPixels(*collector.frames[2], 0, 0, 640, 480, third));
  // Once let go, frames are read into again; the new one is still right.
  collector.frames.clear();
  painter_->PutPixels(painter_->root(), 0, 0, 640, 480, first);
  capturer->Capture(DesktopRegion());
  capturer->Capture(DesktopRegion());
  ASSERT_EQ(2u, collector.frames.size());
  EXPECT_TRUE(ShowsPixels(*collector.frames[1], 0, 0, 640, 480, first));
}

}  // namespace

namespace {

// Captures on one thread while the screen is drawn on (refresh notices on the
// layer's thread) and reconfigured from another: every capture delivers a
// frame of the desktop's size.
TEST_F(ScreenCapturerTest, CapturesRefreshesAndReconfigurationsOnThreeThreads) {
  std::unique_ptr<ScreenCapturer> capturer(ScreenCapturer::Create());
  ASSERT_NE(nullptr, capturer);
  FrameCollector collector;
  capturer->Start(&collector);
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    // The thread has a painter of its own, so the fixture's is not used from two threads.
    kolvane::test::XPainter own;
    // The remainders keep each 30 by 30 square on the screen: x ends at 629 at most and y at 469,
    // within 640 by 480.
    for (int i = 0; i < 200 && !stop; ++i) own.FillRect(own.root(), (i * 13) % 600, (i * 7) % 440, 30, 30, i * 0x010203);
  });
  std::thread reconfigurer([&] {
    // stop is tested only between pairs, so a reconfiguration that was begun is always ended and
    // no capture is left waiting for it.
    for (int i = 0; i < 5 && !stop; ++i) {
      platform::BeginDisplayReconfigurationForTesting();
      platform::EndDisplayReconfigurationForTesting();
    }
  });
  for (int i = 0; i < 60; ++i) {
    capturer->Capture(DesktopRegion());
    // The pixels are not checked, as the painter may draw at any moment; a frame of the right size
    // is what each capture owes.
    ASSERT_NE(nullptr, collector.last);
    ASSERT_TRUE(collector.last->size().equals(DesktopSize(640, 480)));
  }
  // Cuts the other two loops short if they are still running, so the joins don't wait for all
  // their rounds.
  stop = true;
  painter.join();
  reconfigurer.join();
  EXPECT_EQ(60, collector.completed);
}

}  // namespace
