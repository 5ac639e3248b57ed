// Offscreen views and their GLES2 contexts: the tree, resizing, drawing into
// the view-sized framebuffer read back by flushBuffer, and the main queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/appkit/appkit.h"

namespace platform {
namespace {

// The size attributes are each followed by their value, NSOpenGLPFAAccelerated stands alone, and
// the 0 ends the list.
const NSOpenGLPixelFormatAttribute kAttributes[] = {
    NSOpenGLPFAColorSize, 24, NSOpenGLPFAAlphaSize, 8, NSOpenGLPFADepthSize, 16,
    NSOpenGLPFAAccelerated, 0};

TEST(AppKitViewTest, TreeAndAutoresizing) {
  auto container = NSView::initWithFrame(CGRectMake(0, 0, 320, 240));
  auto child = NSView::initWithFrame(container->bounds());
  // With both directions sizable the child takes up the container's whole growth, 320 x 240 to 640
  // x 480, since it filled the container from the start.
  child->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  container->addSubview(child);
  ASSERT_EQ(1u, container->subviews().size());
  EXPECT_EQ(container.get(), child->superview());
  container->setFrameSize({640, 480});
  EXPECT_EQ(640, child->frame().size.width);
  EXPECT_EQ(480, child->frame().size.height);
  child->removeFromSuperview();
  EXPECT_TRUE(container->subviews().empty());
  EXPECT_EQ(nullptr, child->superview());
}

TEST(AppKitViewTest, PixelFormatRefusesWhatItCannotServe) {
  EXPECT_NE(nullptr, NSOpenGLPixelFormat::initWithAttributes(kAttributes));
  const NSOpenGLPixelFormatAttribute deep[] = {NSOpenGLPFAColorSize, 48, 0};
  EXPECT_EQ(nullptr, NSOpenGLPixelFormat::initWithAttributes(deep));
}

TEST(AppKitOpenGLTest, DrawsIntoAViewSizedFramebufferReadTopDown) {
  auto view = NSOpenGLView::initWithFrame(CGRectMake(0, 0, 64, 32),
                                          NSOpenGLPixelFormat::initWithAttributes(kAttributes));
  NSOpenGLContext* context = view->openGLContext();
  ASSERT_NE(nullptr, context);
  // Every GL call below needs a current context, and flushBuffer must run before the context is
  // released.
  ASSERT_TRUE(context->makeCurrentContext());
  EXPECT_EQ(64, context->framebufferWidth());
  glViewport(0, 0, 64, 32);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The top half red: GL's y grows upwards, the image's rows go downwards.
  glEnable(GL_SCISSOR_TEST);
  // Rows 16 to 31 counted from the bottom are the upper half of the 32; the scissor also limits
  // glClear, so the lower half stays blue.
  glScissor(0, 16, 64, 16);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  context->flushBuffer();
  NSOpenGLContext::clearCurrentContext();
  // The flushed image is a copy in memory, so it can be read with no context current.
  NSOpenGLContext::Image image = context->flushedImage();
  ASSERT_EQ(64, image.width);
  ASSERT_EQ(32, image.height);
  EXPECT_EQ(255, image.rgba[0]);                          // top-left red
  EXPECT_EQ(0, image.rgba[2]);
  // Row 31 starts at byte 31 * 64 * 4 = 7936, and blue is the third byte of the pixel.
  EXPECT_EQ(255, image.rgba[(31 * 64) * 4 + 2]);          // bottom-left blue
  // A new size reaches the framebuffer on the next make-current.
  view->setFrameSize({100, 50});
  // The test calls no update() itself: the frame change alone has to mark the framebuffer as
  // outdated.
  ASSERT_TRUE(context->makeCurrentContext());
  EXPECT_EQ(100, context->framebufferWidth());
  EXPECT_EQ(50, context->framebufferHeight());
  NSOpenGLContext::clearCurrentContext();
}

TEST(AppKitOpenGLTest, ContextMovesBetweenThreadsWhenReleased) {
  auto view = NSOpenGLView::initWithFrame(CGRectMake(0, 0, 8, 8),
                                          NSOpenGLPixelFormat::initWithAttributes(kAttributes));
  NSOpenGLContext* context = view->openGLContext();
  ASSERT_NE(nullptr, context);
  ASSERT_TRUE(context->makeCurrentContext());
  // Starts as the opposite of what is expected, so the check fails if the thread never stored a
  // result.
  bool other_got_it = true;
  // Joined at once, so the attempt is over while this thread still holds the context.
  std::thread([&] { other_got_it = context->makeCurrentContext(); }).join();
  EXPECT_FALSE(other_got_it);  // still current here
  NSOpenGLContext::clearCurrentContext();
  std::thread([&] {
    other_got_it = context->makeCurrentContext();
    // Released by the thread that took it, before that thread ends.
    NSOpenGLContext::clearCurrentContext();
  }).join();
  EXPECT_TRUE(other_got_it);
}

TEST(AppKitMainQueueTest, BlocksRunInOrderOnAnotherThread) {
  // The counter covers the whole process, so only the difference says anything about this test.
  const uint64_t before = MainQueuePostedCount();
  std::vector<int> order;
  std::thread::id ran_on;
  for (int i = 0; i < 5; ++i) {
    // The blocks refer to locals of this test; MainQueueDrain below must return before those are
    // read or go out of scope. The index is captured by value, as the loop variable moves on.
    dispatch_async_main([&order, &ran_on, i] {
      order.push_back(i);
      ran_on = std::this_thread::get_id();
    });
  }
  MainQueueDrain();
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
  // Draining waits for the queue's thread and does not run the blocks on the caller's.
  EXPECT_NE(std::this_thread::get_id(), ran_on);
  EXPECT_EQ(before + 5, MainQueuePostedCount());
}

}  // namespace
}  // namespace platform
