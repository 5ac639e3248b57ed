/*
 * Connects a platform view, handed in as an untyped handle, to an OpenGL renderer. Init finds or
 * creates a child view inside that container, has the main queue attach a new one, and then builds
 * the renderer on it; stream, start, stop and text calls are passed on to that renderer. Until
 * Init has got that far there is no renderer, and the forwarding methods test for this and return
 * a fallback value. One critical section guards set-up, window changes and the adding and deleting
 * of streams.
 */
#include "video_engine/render/video_render_mac_cocoa_impl.h"

#include <atomic>

#include "platform/coregraphics/appkit_screen.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/interface/trace.h"
#include "video_engine/render/video_render_impl.h"

namespace TavixRTC {

// The caller owns the returned object. It is returned whatever Init answers; after a refused
// window handle it holds no renderer, so StartRender returns -1 and AddIncomingRenderStream
// returns null.
PlatformVideoRender* CreateCocoaVideoRender(int32_t id, void* window, bool full_screen) {
  auto* renderer = new VideoRenderMacCocoaImpl(id, kRenderCocoa, window, full_screen);
  renderer->Init();
  return renderer;
}

VideoRenderMacCocoaImpl::VideoRenderMacCocoaImpl(int32_t id, VideoRenderType, void* window,
                                                 bool full_screen)
    : id_(id),
      rend_crit_sec_(CriticalSectionWrapper::CreateCriticalSection()),
      full_screen_(full_screen),
      container_view_(static_cast<platform::NSView*>(window)) {}

// The renderer goes before the view: its destructor stops the redraw thread and deletes textures
// and the shader program through the view's context.
VideoRenderMacCocoaImpl::~VideoRenderMacCocoaImpl() {
  ptr_cocoa_render_.reset();
  cocoa_render_view_.reset();
}

int32_t VideoRenderMacCocoaImpl::Init() {
  CriticalSectionScoped cs(rend_crit_sec_.get());
  // The window comes from the application as an untyped handle. A handle
  // that is no view (a token meant for a host's own renderer, reaching this
  // one after the host withdrew its factory; or a view already gone) gives
  // no renderer rather than a write through it.
  if (!platform::NSView::exists(container_view_)) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "Init: the window %p is no view",
               static_cast<void*>(container_view_));
    return -1;
  }
  std::shared_ptr<CocoaRenderView> view;
  // A render view already in the container is taken over, the first match winning. It is attached
  // already, so the main-queue step below is skipped for it.
  for (const auto& sub : container_view_->subviews()) {
    if (auto found = std::dynamic_pointer_cast<CocoaRenderView>(sub)) {
      view = found;
      break;
    }
  }
  const platform::NSRect frame = container_view_->frame();
  const bool reuse = view != nullptr;
  if (reuse) {
    Trace::Add(kTraceInfo, kTraceVideoRenderer, id_, "reuse the existent child view");
  } else {
    Trace::Add(kTraceInfo, kTraceVideoRenderer, id_, "create child view");
    view = CocoaRenderView::Create(container_view_->bounds());
  }
  // An empty container is only logged. Set-up goes on, and the redraw thread adapts the viewport
  // once the view gets another size.
  if (frame.size.width <= 0 || frame.size.height <= 0) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "container.frame.size is invalid, height %d, width %d.",
               static_cast<int>(frame.size.height), static_cast<int>(frame.size.width));
  }
  if (!reuse) {
    // The block owns its done flag: after the wait below gives up, the block
    // may still run and must not write into a stack slot that is gone.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Copies are captured instead of this, so the block reads no member of this object if it runs
    // after the wait has ended.
    platform::NSView* container = container_view_;
    const int32_t id = id_;
    platform::dispatch_async_main([container, view, done, id] {
      for (const auto& sub : container->subviews())
        if (std::dynamic_pointer_cast<CocoaRenderView>(sub)) sub->removeFromSuperview();
      view->setFrame(container->bounds());
      view->setAutoresizingMask(platform::NSViewWidthSizable | platform::NSViewHeightSizable);
      container->addSubview(view);
      if (container->subviews().size() != 1) {
        const platform::NSRect f = container->frame();
        Trace::Add(kTraceError, kTraceVideoRenderer, id,
                   "container.frame.size is invalid, height %d, width %d.",
                   static_cast<int>(f.size.height), static_cast<int>(f.size.width));
      }
      // A list of names and values closed by 0; NSOpenGLPFAAccelerated is a flag and takes no
      // value.
      const platform::NSOpenGLPixelFormatAttribute attributes[] = {
          platform::NSOpenGLPFAColorSize, 24, platform::NSOpenGLPFAAlphaSize, 8,
          platform::NSOpenGLPFADepthSize, 16, platform::NSOpenGLPFAAccelerated, 0};
      view->initCocoaRenderView(platform::NSOpenGLPixelFormat::initWithAttributes(attributes));
      const platform::NSRect vf = view->frame();
      Trace::Add(kTraceWarning, kTraceVideoRenderer, id, "%s: setup view, view size %f x %f",
                 "Init", vf.size.width, vf.size.height);
      *done = true;
    });
    // At most 80 sleeps of 50 ms, so 4 seconds. The wait is needed because the renderer's Init
    // asks the view for its OpenGL context, and the block is what prepares the view. On a timeout
    // the code carries on with the view as it is.
    for (int i = 0; i < 80 && !*done; ++i) SleepMs(50);
  }
  cocoa_render_view_ = view;
  ptr_cocoa_render_.reset(new VideoRenderNSOpenGL(cocoa_render_view_, full_screen_, id_));
  // Any non-zero result becomes -1, and the renderer object is kept in either case.
  return ptr_cocoa_render_->Init() == 0 ? 0 : -1;
}

int32_t VideoRenderMacCocoaImpl::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(rend_crit_sec_.get());
  // The renderer holds its own copy of the id for its traces, so both copies are changed together.
  id_ = id;
  if (ptr_cocoa_render_) ptr_cocoa_render_->ChangeUniqueID(id_);
  return 0;
}

// Null is refused and the old container stays. Otherwise just the pointer changes: the child view
// and the renderer remain as they are until Init runs again.
int32_t VideoRenderMacCocoaImpl::ChangeWindow(void* window) {
  CriticalSectionScoped cs(rend_crit_sec_.get());
  if (window == nullptr) return -1;
  container_view_ = static_cast<platform::NSView*>(window);
  return 0;
}

// The returned channel belongs to the renderer: the caller feeds it frames but must not delete it,
// and must drop it once the stream is deleted or the renderer goes. Null is also the answer for a
// stream id already in use.
VideoRenderCallback* VideoRenderMacCocoaImpl::AddIncomingRenderStream(uint32_t stream_id,
                                                                     uint32_t z_order, float left,
                                                                     float top, float right,
                                                                     float bottom, int mode) {
  CriticalSectionScoped cs(rend_crit_sec_.get());
  Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "%s", "AddIncomingRenderStream");
  if (container_view_ == nullptr || !ptr_cocoa_render_) return nullptr;
  VideoChannelNSOpenGL* channel = ptr_cocoa_render_->CreateNSGLChannel(
      static_cast<int>(stream_id), static_cast<int>(z_order), left, top, right, bottom);
  if (channel == nullptr) return nullptr;
  // The mode is set by looking the channel up by its id, so the channel has to exist first.
  ptr_cocoa_render_->SetRenderOverflowMode(stream_id, mode);
  return channel;
}

int32_t VideoRenderMacCocoaImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  Trace::Add(kTraceDebug, kTraceVideoRenderer, id_, "Constructor %s:%d",
             "DeleteIncomingRenderStream", 218);
  CriticalSectionScoped cs(rend_crit_sec_.get());
  // An unknown stream id is not reported; the caller gets 0 for it too.
  if (ptr_cocoa_render_) ptr_cocoa_render_->DeleteNSGLChannel(static_cast<int>(stream_id));
  return 0;
}

int32_t VideoRenderMacCocoaImpl::GetIncomingRenderStreamProperties(
    uint32_t stream_id, uint32_t& z_order, float& left, float& top, float& right,
    float& bottom) const {
  if (!ptr_cocoa_render_) return -1;
  return ptr_cocoa_render_->GetChannelProperties(static_cast<uint16_t>(stream_id & 0xFFFF),
                                                 z_order, left, top, right, bottom);
}

int32_t VideoRenderMacCocoaImpl::StartRender() {
  return ptr_cocoa_render_ ? ptr_cocoa_render_->StartRender() : -1;
}

int32_t VideoRenderMacCocoaImpl::StopRender() {
  return ptr_cocoa_render_ ? ptr_cocoa_render_->StopRender() : -1;
}

int32_t VideoRenderMacCocoaImpl::GetScreenResolution(uint32_t& width, uint32_t& height) const {
  auto screens = platform::NSScreen::screens();
  // With no screen attached the size is 0 x 0 and the call still succeeds, so callers have to
  // check the size itself. Otherwise the first screen in the list counts.
  if (screens.empty()) {
    width = height = 0;
    return 0;
  }
  width = static_cast<uint32_t>(screens[0]->frame().size.width);
  height = static_cast<uint32_t>(screens[0]->frame().size.height);
  return 0;
}

int32_t VideoRenderMacCocoaImpl::SetText(uint8_t text_id, const uint8_t* text,
                                         int32_t text_length, uint32_t text_color_ref,
                                         uint32_t background_color_ref, float left, float top,
                                         float right, float bottom) {
  // Without a renderer the text is dropped and 0 returned, unlike StartRender and StopRender,
  // which return -1.
  if (!ptr_cocoa_render_) return 0;
  return ptr_cocoa_render_->SetText(text_id, text, text_length, text_color_ref,
                                    background_color_ref, left, top, right, bottom);
}

int32_t VideoRenderMacCocoaImpl::SetRenderOverflowMode(uint32_t stream_id, int mode) {
  if (ptr_cocoa_render_) ptr_cocoa_render_->SetRenderOverflowMode(stream_id, mode);
  return 0;
}

int32_t VideoRenderMacCocoaImpl::SetRotateInfo(int a, int b) {
  if (ptr_cocoa_render_) ptr_cocoa_render_->SetRotateInfo(a, b);
  return 0;
}

}  // namespace TavixRTC
