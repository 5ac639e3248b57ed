// What the screen, window and cursor capture tests share: a private X server
// per test, a picture with a value of its own at every pixel, and a callback
// that keeps the frames it is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/x_testing.h"
#include "tests/support/x_server.h"
#include "video_engine/screen_capture/desktop_capturer.h"

namespace kolvane {
namespace test {

// 0x00RRGGBB with every channel a different function of x and y.
inline uint32_t PatternPixel(int x, int y, uint32_t seed = 0) {
  const uint32_t r = (x * 7 + y * 3 + seed) & 0xff;
  const uint32_t g = (x * 5 + y * 11 + seed * 3) & 0xff;
  const uint32_t b = ((x ^ y) + seed * 7) & 0xff;
  return (r << 16) | (g << 8) | b;
}

inline std::vector<uint32_t> Pattern(int width, int height, uint32_t seed = 0) {
  std::vector<uint32_t> p(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) p[y * width + x] = PatternPixel(x, y, seed);
  }
  return p;
}

// The blue, green and red bytes of a frame pixel as 0x00RRGGBB.
inline uint32_t FrameRgb(const TavixRTC::DesktopFrame& frame, int x, int y) {
  const uint8_t* p = frame.GetFrameDataAtPos(TavixRTC::DesktopVector(x, y));
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Whether the frame's rectangle at (fx, fy) shows |pixels| (|width| a row).
inline ::testing::AssertionResult ShowsPixels(const TavixRTC::DesktopFrame& frame, int fx, int fy,
                                              int width, int height,
                                              const std::vector<uint32_t>& pixels) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t got = FrameRgb(frame, fx + x, fy + y);
      const uint32_t want = pixels[y * width + x] & 0xffffff;
      if (got != want) {
        return ::testing::AssertionFailure() << "at (" << fx + x << ", " << fy + y << ") got "
                                             << std::hex << got << " want " << want;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class FrameCollector : public TavixRTC::DesktopCapturer::Callback {
 public:
  TavixRTC::SharedMemory* CreateSharedMemory(size_t) override { return nullptr; }
  void OnCaptureCompleted(TavixRTC::DesktopFrame* frame) override {
    ++completed;
    last.reset(frame);
  }
  int completed = 0;
  std::unique_ptr<TavixRTC::DesktopFrame> last;
};

// Starts the server in SetUp; a test that cannot have one fails, never skips.
class XServerTest : public ::testing::Test {
 protected:
  virtual std::vector<XServer::Screen> Screens() const { return {{640, 480}}; }
  void SetUp() override {
    platform::ResetDisplaySettingsForTesting();
    std::string error;
    ASSERT_TRUE(server_.Start(Screens(), &error)) << error;
    painter_.reset(new XPainter);
    ASSERT_TRUE(painter_->ok());
  }
  void TearDown() override {
    painter_.reset();
    server_.Stop();
    platform::ResetDisplaySettingsForTesting();
  }
  XServer server_;
  std::unique_ptr<XPainter> painter_;
};

}  // namespace test
}  // namespace kolvane
