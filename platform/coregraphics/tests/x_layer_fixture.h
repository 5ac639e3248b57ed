// The layer's tests on a private X server with a client of their own that
// paints and asks the server what other clients see.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/x_testing.h"
#include "tests/support/x_server.h"

namespace platform {
namespace testing_support {

class XServerTest : public ::testing::Test {
 protected:
  explicit XServerTest(std::vector<kolvane::test::XServer::Screen> screens)
      : screens_(std::move(screens)) {}
  void SetUp() override {
    ResetDisplaySettingsForTesting();
    std::string error;
    ASSERT_TRUE(server_.Start(screens_, &error)) << error;
    painter_.reset(new kolvane::test::XPainter);
    ASSERT_TRUE(painter_->ok());
  }
  void TearDown() override {
    painter_.reset();
    server_.Stop();
    ResetDisplaySettingsForTesting();
  }
  // The root's pixel (x, y) as other clients see it, 0xRRGGBB.
  uint32_t RootPixel(int x, int y) {
    XImage* image = XGetImage(painter_->display(), painter_->root(), x, y, 1, 1, AllPlanes,
                              ZPixmap);
    if (image == nullptr) return 0xFFFFFFFF;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
  }
  // Gives the desktop a colour of its own, which the server paints again
  // wherever a window uncovers it.
  void SetDesktopColour(uint32_t rgb) {
    XSetWindowBackground(painter_->display(), painter_->root(), rgb);
    XClearWindow(painter_->display(), painter_->root());
    XSync(painter_->display(), False);
  }
  std::vector<kolvane::test::XServer::Screen> screens_;
  kolvane::test::XServer server_;
  std::unique_ptr<kolvane::test::XPainter> painter_;
};

inline int64_t NumberOf(CFDictionaryRef d, CFStringRef key) {
  int64_t v = -1;
  CFNumberRef n = static_cast<CFNumberRef>(CFDictionaryGetValue(d, key));
  if (n) CFNumberGetValue(n, kCFNumberSInt64Type, &v);
  return v;
}

// Runs |body| with DISPLAY unset, then puts it back.
template <typename F>
void WithoutDisplay(F body) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  body();
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace testing_support
}  // namespace platform
