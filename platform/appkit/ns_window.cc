/*
 * Places windows on the X server and finds the window a view belongs to. An NSWindow is plain data
 * until makeKeyAndOrderFront makes the server's window from the frame, level and colour held by
 * then; later calls show, hide or draw into that same window. View geometry counts up from the
 * bottom-left and the server's down from the top-left, so y is flipped wherever a position goes
 * out.
 */
#include <algorithm>
#include <cmath>

#include "platform/appkit/appkit.h"

namespace platform {

std::shared_ptr<NSWindow> NSView::window(NSRect* frame_in_window) const {
  // Origins add up from this view to the content view at the top of its
  // tree, whose own origin is the window's corner.
  NSRect frame = bounds();
  const NSView* top = this;
  for (NSView* up = superview(); up != nullptr; up = up->superview()) {
    // The frame of the topmost view is left out: a view at (10, 20) in a holder at (0, 0) of the
    // content view gives (10, 20).
    const NSRect f = top->frame();
    frame.origin.x += f.origin.x;
    frame.origin.y += f.origin.y;
    top = up;
  }
  std::shared_ptr<NSWindow> window;
  {
    std::lock_guard<std::recursive_mutex> l(top->mutex_);
    window = top->owner_window_.lock();
  }
  if (window && frame_in_window) *frame_in_window = frame;
  return window;
}

std::shared_ptr<NSWindow> NSWindow::initWithContentRect(NSRect content_rect, unsigned,
                                                        NSBackingStoreType, bool) {
  std::shared_ptr<NSWindow> window(new NSWindow(content_rect));
  window->content_view_ = NSView::initWithFrame(
      CGRectMake(0, 0, content_rect.size.width, content_rect.size.height));
  // A weak link, because the window owns its content view: a shared one would keep both alive for
  // good.
  window->content_view_->owner_window_ = window;
  return window;
}

NSWindow::~NSWindow() {
  if (window_ != kCGNullWindowID) KvWindowDestroy(window_);
}

void NSWindow::setLevel(int level) {
  std::lock_guard<std::mutex> l(mutex_);
  level_ = level;
}

int NSWindow::level() const {
  std::lock_guard<std::mutex> l(mutex_);
  return level_;
}

void NSWindow::setBackgroundColor(NSColor color) {
  // Clamps before scaling, so no channel spills into its neighbour in the packed value: 0.5 gives
  // 128, 1.7 gives 255. Alpha is not kept.
  auto channel = [](double v) {
    return static_cast<uint32_t>(std::lround(std::min(1.0, std::max(0.0, v)) * 255));
  };
  std::lock_guard<std::mutex> l(mutex_);
  rgb_ = (channel(color.red) << 16) | (channel(color.green) << 8) | channel(color.blue);
}

void NSWindow::makeKeyAndOrderFront() {
  std::lock_guard<std::mutex> l(mutex_);
  if (window_ == kCGNullWindowID) {
    // Screen coordinates grow upwards from the main screen's bottom; the
    // server's from its top.
    const CGRect main = CGDisplayBounds(CGMainDisplayID());
    const CGRect global =
        CGRectMake(frame_.origin.x, main.size.height - (frame_.origin.y + frame_.size.height),
                   frame_.size.width, frame_.size.height);
    // Level and colour count only here; setting them later changes the stored values alone. After
    // a null id the window stays hidden and the next call tries again.
    window_ = KvWindowCreate(global, level_, rgb_);
  }
  visible_ = window_ != kCGNullWindowID && KvWindowOrderFront(window_, true);
  key_ = visible_;
}

void NSWindow::orderOut() {
  std::lock_guard<std::mutex> l(mutex_);
  // The server's window is kept, so ordering front again reuses it.
  if (visible_) KvWindowOrderOut(window_);
  visible_ = false;
  key_ = false;
}

bool NSWindow::isVisible() const {
  std::lock_guard<std::mutex> l(mutex_);
  return visible_;
}

bool NSWindow::isKeyWindow() const {
  std::lock_guard<std::mutex> l(mutex_);
  return key_;
}

CGWindowID NSWindow::windowNumber() const {
  std::lock_guard<std::mutex> l(mutex_);
  return window_;
}

void NSWindow::drawContent(NSRect frame, const uint8_t* rgba, int width, int height) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!visible_) return;
  // The view's top-left corner, from the window's top-left.
  const long x = std::lround(frame.origin.x);
  // In a window 240 high, a view at y 20 with height 50 gives 240 - 70 = 170.
  const long y = std::lround(frame_.size.height - (frame.origin.y + frame.size.height));
  KvWindowDrawImage(window_, static_cast<int>(x), static_cast<int>(y), rgba, width, height);
}

}  // namespace platform
