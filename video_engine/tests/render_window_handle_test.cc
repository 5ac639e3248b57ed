// The on-screen renderer is handed its window as an untyped pointer: a
// handle that is no live view (a host's token for its own renderer, memory
// of another kind, a view already gone) gives no renderer, and nothing is
// read through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/appkit/appkit.h"
#include "video_engine/render/video_render_mac_cocoa_impl.h"

namespace TavixRTC {
namespace {

TEST(RenderWindowHandle, AHandleThatIsNoViewGivesNoRenderer) {
  int notAView[64] = {};
  void* gone = nullptr;
  {
    auto view = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 64, 48));
    gone = view.get();
  }
  void* handles[] = {reinterpret_cast<void*>(static_cast<intptr_t>(-1)),
                     reinterpret_cast<void*>(static_cast<intptr_t>(-2)), notAView, gone, nullptr};
  for (void* handle : handles) {
    SCOPED_TRACE(handle);
    VideoRenderMacCocoaImpl impl(1, kRenderCocoa, handle, false);
    EXPECT_EQ(impl.Init(), -1);
    EXPECT_EQ(impl.AddIncomingRenderStream(0, 0, 0, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(impl.StartRender(), -1);
  }
}

TEST(RenderWindowHandle, ViewsAreKnownWhileTheyLive) {
  auto view = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 64, 48));
  auto sub = platform::NSView::initWithFrame(platform::CGRectMake(0, 0, 32, 24));
  view->addSubview(sub);
  const void* subAddress = sub.get();
  EXPECT_TRUE(platform::NSView::exists(view.get()));
  EXPECT_TRUE(platform::NSView::exists(subAddress));
  EXPECT_FALSE(platform::NSView::exists(nullptr));
  sub.reset();
  // The superview still holds it.
  EXPECT_TRUE(platform::NSView::exists(subAddress));
  view.reset();
  EXPECT_FALSE(platform::NSView::exists(subAddress));
}

}  // namespace
}  // namespace TavixRTC
