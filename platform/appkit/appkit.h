// Offscreen views of the application kit. A view tree is plain data (frames,
// bounds, sub- and superviews); an OpenGL view owns a context that draws with
// GLES2 into a framebuffer of the view's size, and flushBuffer copies that
// framebuffer into an RGBA image (top row first) that callers can read.
#pragma once

#include <EGL/egl.h>
#include <GLES2/gl2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/coregraphics/coregraphics.h"

namespace platform {

typedef CGRect NSRect;
typedef CGSize NSSize;

enum NSAutoresizingMaskOptions : unsigned {
  NSViewNotSizable = 0,
  NSViewWidthSizable = 2,
  NSViewHeightSizable = 16,
};

class NSWindow;

// Views are shared: the superview holds each subview, and so may others.
class NSView : public std::enable_shared_from_this<NSView> {
 public:
  static std::shared_ptr<NSView> initWithFrame(NSRect frame);
  // Whether |view| is a view that exists now. A window handle reaches the
  // renderers as an untyped pointer, and what an application hands there
  // need not be a view at all: they look before they touch it.
  static bool exists(const void* view);
  virtual ~NSView();
  NSView(const NSView&) = delete;
  NSView& operator=(const NSView&) = delete;

  NSRect frame() const;
  NSRect bounds() const;
  void setFrame(NSRect frame);
  void setFrameSize(NSSize size);
  void setAutoresizingMask(unsigned mask);
  unsigned autoresizingMask() const;

  // A copy: the tree may change while the caller walks it.
  std::vector<std::shared_ptr<NSView>> subviews() const;
  NSView* superview() const;
  void addSubview(const std::shared_ptr<NSView>& view);
  void removeFromSuperview();
  // The window whose content view is at the top of this view's tree (null
  // when there is none), and this view's frame in that content view.
  std::shared_ptr<NSWindow> window(NSRect* frame_in_window = nullptr) const;

 protected:
  explicit NSView(NSRect frame);
  // Called after the frame changed.
  virtual void frameChanged() {}

 private:
  mutable std::recursive_mutex mutex_;
  NSRect frame_;
  unsigned autoresizing_mask_ = NSViewNotSizable;
  std::vector<std::shared_ptr<NSView>> subviews_;
  NSView* superview_ = nullptr;
  // Set on a window's content view only.
  std::weak_ptr<NSWindow> owner_window_;
  friend class NSWindow;
};

// Pixel format attributes (pairs where a value follows, 0-terminated).
typedef uint32_t NSOpenGLPixelFormatAttribute;
constexpr NSOpenGLPixelFormatAttribute NSOpenGLPFAAccelerated = 73;
constexpr NSOpenGLPixelFormatAttribute NSOpenGLPFAColorSize = 8;
constexpr NSOpenGLPixelFormatAttribute NSOpenGLPFAAlphaSize = 11;
constexpr NSOpenGLPixelFormatAttribute NSOpenGLPFADepthSize = 12;
constexpr NSOpenGLPixelFormatAttribute NSOpenGLPFADoubleBuffer = 5;

class NSOpenGLPixelFormat {
 public:
  // Null for an attribute list this layer cannot serve.
  static std::shared_ptr<NSOpenGLPixelFormat> initWithAttributes(
      const NSOpenGLPixelFormatAttribute* attributes);
  int colorSize() const { return color_size_; }
  int alphaSize() const { return alpha_size_; }
  int depthSize() const { return depth_size_; }

 private:
  NSOpenGLPixelFormat() = default;
  int color_size_ = 24;
  int alpha_size_ = 8;
  int depth_size_ = 0;
};

// A GLES2 context of a view. Current on at most one thread at a time: EGL
// refuses a context current elsewhere, so every makeCurrentContext must be
// undone (clearCurrentContext) by the thread that made it.
class NSOpenGLContext {
 public:
  // Null when no GLES2 context can be made.
  static std::shared_ptr<NSOpenGLContext> initWithFormat(
      const std::shared_ptr<NSOpenGLPixelFormat>& format);
  ~NSOpenGLContext();
  NSOpenGLContext(const NSOpenGLContext&) = delete;
  NSOpenGLContext& operator=(const NSOpenGLContext&) = delete;

  // Makes the context current on this thread with the framebuffer bound (sized
  // to the view on first use and after update). False when EGL refuses.
  bool makeCurrentContext();
  static void clearCurrentContext();
  // The view's size is read again; the framebuffer follows on the next
  // makeCurrentContext.
  void update();
  void setView(NSView* view);
  NSView* view() const;
  // Copies the framebuffer into the flushed image. The context must be current.
  void flushBuffer();
  void setSwapInterval(int interval) { swap_interval_ = interval; }

  // The last flushed picture, RGBA rows from the top; empty before the first.
  struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
  };
  Image flushedImage() const;
  int flushCount() const { return flush_count_; }
  int framebufferWidth() const { return fb_width_; }
  int framebufferHeight() const { return fb_height_; }

 private:
  NSOpenGLContext() = default;
  bool EnsureFramebuffer();

  EGLContext egl_ = EGL_NO_CONTEXT;
  mutable std::mutex mutex_;
  NSView* view_ = nullptr;
  std::atomic<bool> size_dirty_{true};
  GLuint framebuffer_ = 0;
  GLuint color_texture_ = 0;
  int fb_width_ = 0;
  int fb_height_ = 0;
  int swap_interval_ = 0;
  std::atomic<int> flush_count_{0};
  Image image_;
};

class NSOpenGLView : public NSView {
 public:
  static std::shared_ptr<NSOpenGLView> initWithFrame(
      NSRect frame, const std::shared_ptr<NSOpenGLPixelFormat>& format);
  ~NSOpenGLView() override;

  // A view made without a pixel format gets its context here; false when none
  // can be made (or the view has one already).
  bool setPixelFormat(const std::shared_ptr<NSOpenGLPixelFormat>& format);
  // Null when the context could not be made (or before setPixelFormat).
  NSOpenGLContext* openGLContext() const { return context_.get(); }
  std::shared_ptr<NSOpenGLContext> sharedOpenGLContext() const { return context_; }
  std::shared_ptr<NSOpenGLPixelFormat> pixelFormat() const { return format_; }
  // The context follows the view's new size.
  virtual void update();
  virtual void reshape();

 protected:
  NSOpenGLView(NSRect frame, const std::shared_ptr<NSOpenGLPixelFormat>& format);
  // Makes the context once the object is shared.
  void CreateContext();
  void frameChanged() override;

 private:
  std::shared_ptr<NSOpenGLPixelFormat> format_;
  std::shared_ptr<NSOpenGLContext> context_;
};

enum NSWindowStyleMask : unsigned {
  NSWindowStyleMaskBorderless = 0,
};
enum NSBackingStoreType {
  NSBackingStoreBuffered = 2,
};

struct NSColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static NSColor blackColor() { return NSColor(); }
};

// A borderless window on the X server (a window of the coregraphics layer's
// own), its content view a plain view of the window's size. The server's
// window is made when the window is first ordered front, with the level and
// background colour set by then; what an OpenGL view inside it flushes is
// shown in it.
class NSWindow : public std::enable_shared_from_this<NSWindow> {
 public:
  // |content_rect| in screen coordinates: points, the origin at the main
  // screen's bottom-left corner, y growing upwards.
  static std::shared_ptr<NSWindow> initWithContentRect(NSRect content_rect, unsigned style_mask,
                                                       NSBackingStoreType backing, bool defer);
  ~NSWindow();
  NSWindow(const NSWindow&) = delete;
  NSWindow& operator=(const NSWindow&) = delete;

  NSRect frame() const { return frame_; }
  std::shared_ptr<NSView> contentView() const { return content_view_; }
  void setLevel(int level);
  int level() const;
  void setBackgroundColor(NSColor color);
  void setOpaque(bool) {}
  void makeKeyAndOrderFront();
  void orderOut();
  bool isVisible() const;
  bool isKeyWindow() const;
  // The server's window; 0 before it was first shown or without a server.
  CGWindowID windowNumber() const;
  // Shows |image| (RGBA rows from the top) at |frame| of the content view
  // (points from its bottom-left) while the window is visible.
  void drawContent(NSRect frame, const uint8_t* rgba, int width, int height);

 private:
  NSWindow(NSRect frame) : frame_(frame) {}
  const NSRect frame_;
  std::shared_ptr<NSView> content_view_;
  mutable std::mutex mutex_;
  int level_ = 0;
  uint32_t rgb_ = 0;
  bool visible_ = false;
  bool key_ = false;
  CGWindowID window_ = kCGNullWindowID;
};

class NSRecursiveLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool tryLock() { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// The main queue: blocks run in order on a thread of this layer.
void dispatch_async_main(std::function<void()> block);
// Waits until every block posted so far has run.
void MainQueueDrain();
// Blocks posted since the process started (tests count them).
uint64_t MainQueuePostedCount();

}  // namespace platform
