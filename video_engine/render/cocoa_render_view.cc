/*
 * Sets up an OpenGL view in two steps, creation and then a pixel format with its context, and
 * serialises its geometry changes with rendering through a lock.
 */
#include "video_engine/render/cocoa_render_view.h"

#include "platform/coregraphics/appkit_screen.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

std::shared_ptr<CocoaRenderView> CocoaRenderView::Create(platform::NSRect frame) {
  // The constructor is private, so std::make_shared cannot be used here.
  return std::shared_ptr<CocoaRenderView>(new CocoaRenderView(frame));
}

bool CocoaRenderView::initCocoaRenderView(
    const std::shared_ptr<platform::NSOpenGLPixelFormat>& format) {
  if (!setPixelFormat(format)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, 0, "%s:%d Could not create instance",
               "initCocoaRenderView", __LINE__);
    return false;
  }
  // Fetched only after the format is accepted; on failure ns_context_ keeps its former value.
  ns_context_ = sharedOpenGLContext();
  return true;
}

bool CocoaRenderView::initCocoaRenderViewFullScreen(
    const std::shared_ptr<platform::NSOpenGLPixelFormat>& format) {
  const auto screens = platform::NSScreen::screens();
  if (screens.empty()) {
    Trace::Add(kTraceError, kTraceVideoRenderer, 0, "%s:%d Could not create instance",
               "initCocoaRenderViewFullScreen", __LINE__);
    return false;
  }
  setFrame(screens[0]->frame());
  return initCocoaRenderView(format);
}

void CocoaRenderView::update() {
  gl_render_lock_.lock();
  // The qualified call reaches the base version; an unqualified one would recurse. The lock is
  // recursive, so a thread already holding it can enter.
  platform::NSOpenGLView::update();
  gl_render_lock_.unlock();
}

void CocoaRenderView::reshape() {
  gl_render_lock_.lock();
  platform::NSOpenGLView::reshape();
  gl_render_lock_.unlock();
}

}  // namespace TavixRTC
