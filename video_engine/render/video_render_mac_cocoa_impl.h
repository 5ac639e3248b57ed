// The platform renderer that draws a module's streams into a child OpenGL view
// placed over the container view the module was given.
#pragma once

#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/render/video_render_defines.h"
#include "video_engine/render/video_render_nsopengl.h"

namespace TavixRTC {

// Stream, text, overflow and rotation calls reach the VideoRenderNSOpenGL object that Init makes.
// Requests this renderer does not act on are answered inline with a fixed value and store nothing.
class VideoRenderMacCocoaImpl : public PlatformVideoRender {
 public:
  VideoRenderMacCocoaImpl(int32_t id, VideoRenderType type, void* window, bool full_screen);
  ~VideoRenderMacCocoaImpl() override;

  int32_t Init() override;
  int32_t ChangeUniqueId(int32_t id) override;
  int32_t ChangeWindow(void* window) override;
  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left,
                                               float top, float right, float bottom,
                                               int mode) override;
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order, float& left,
                                            float& top, float& right,
                                            float& bottom) const override;
  int32_t StartRender() override;
  int32_t StopRender() override;
  VideoRenderType RenderType() override { return kRenderCocoa; }
  int PerferedVideoType() override { return 0; }
  bool FullScreen() override { return false; }
  // Nothing is measured: both sizes come back as 0 together with the success code.
  int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available) const override {
    total = available = 0;
    return 0;
  }
  int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const override;
  uint32_t RenderFrameRate(uint32_t) override { return 0; }
  // Accepted and ignored, so a result of 0 does not mean that any cropping takes place.
  int32_t SetStreamCropping(uint32_t, float, float, float, float) override { return 0; }
  int32_t ConfigureRenderer(uint32_t, unsigned int, float, float, float, float) override {
    return 0;
  }
  int32_t SetTransparentBackground(bool) override { return 0; }
  int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                  uint32_t text_color_ref, uint32_t background_color_ref, float left, float top,
                  float right, float bottom) override;
  int32_t SetBitmap(const void*, uint8_t, const void*, float, float, float, float) override {
    return 0;
  }
  int32_t SetRenderOverflowMode(uint32_t stream_id, int mode) override;
  int32_t SetViewOrientation(uint32_t, int) override { return 0; }
  int32_t SetRotateInfo(int a, int b) override;
  int32_t SetCameraOrientation(int, int) override { return 0; }
  int32_t FullScreenRender(void*, bool) { return -1; }
  int32_t SetIgnoreUIOrientation(bool) { return 0; }

  // A borrowed pointer, null until Init has built the renderer. It dangles after a further
  // successful set-up or the end of this object.
  VideoRenderNSOpenGL* gl_renderer() const { return ptr_cocoa_render_.get(); }
  std::shared_ptr<CocoaRenderView> child_view() const { return cocoa_render_view_; }

 private:
  int32_t id_;
  // Init holds it through its wait for the main queue, so other calls that take it can block for
  // up to about 4 seconds.
  std::unique_ptr<CriticalSectionWrapper> rend_crit_sec_;
  bool full_screen_;
  // Not owned: the application has to keep the view alive. Init tests the pointer with
  // NSView::exists before using it.
  platform::NSView* container_view_;
  // Shared with the renderer and, once attached, with the container's list of subviews.
  std::shared_ptr<CocoaRenderView> cocoa_render_view_;
  // Declared after the view, so that by C++ rules it is also destroyed before it.
  std::unique_ptr<VideoRenderNSOpenGL> ptr_cocoa_render_;
};

}  // namespace TavixRTC
