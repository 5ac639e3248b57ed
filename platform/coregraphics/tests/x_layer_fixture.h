// The layer's tests on a private X server with a client of their own that
// paints and asks the server what other clients see.
#pragma once

#include <gtest/gtest.h>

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
