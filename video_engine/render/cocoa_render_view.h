// The child view the GL renderer draws into: an OpenGL view whose update and
// reshape run under its render lock, which drawing and flushing take too.
#pragma once

#include <memory>

#include "platform/appkit/appkit.h"

namespace TavixRTC {

class CocoaRenderView : public platform::NSOpenGLView {
 public:
  // Not yet drawable: initCocoaRenderView gives it its context.
  static std::shared_ptr<CocoaRenderView> Create(platform::NSRect frame);
  // False (traced) when no context can be made.
  bool initCocoaRenderView(const std::shared_ptr<platform::NSOpenGLPixelFormat>& format);
  // The same over the main screen's frame; false (traced) without a screen.
  bool initCocoaRenderViewFullScreen(
      const std::shared_ptr<platform::NSOpenGLPixelFormat>& format);

  std::shared_ptr<platform::NSOpenGLContext> nsOpenGLContext() const { return ns_context_; }
  platform::NSRecursiveLock& glRenderLock() { return gl_render_lock_; }

  void update() override;
  void reshape() override;

 private:
  explicit CocoaRenderView(platform::NSRect frame)
      : platform::NSOpenGLView(frame, nullptr) {}
  std::shared_ptr<platform::NSOpenGLContext> ns_context_;
  platform::NSRecursiveLock gl_render_lock_;
};

}  // namespace TavixRTC
