// The render module: one platform renderer for a window and the render queue of
// every stream drawn into it.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/render/incoming_video_stream.h"
#include "video_engine/render/video_render.h"

namespace TavixRTC {

// Made by the GL view's code; null when the view cannot be set up.
PlatformVideoRender* CreateCocoaVideoRender(int32_t id, void* window, bool full_screen);

class ModuleVideoRenderImpl : public VideoRender {
 public:
  ModuleVideoRenderImpl(int32_t id, VideoRenderType type, void* window, bool full_screen,
                        Clock* clock = Clock::GetRealTimeClock());
  ~ModuleVideoRenderImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  int32_t TimeUntilNextProcess() override { return 50; }
  int32_t Process() override { return 0; }

  int32_t SetListener(VideoRenderListener* listener) override;
  int32_t SetRenderOverflowMode(uint32_t stream_id, int mode) override;
  int32_t SetViewOrientation(uint32_t stream_id, int orientation) override;
  int32_t SetRotateInfo(int a, int b) override;
  int32_t SetCameraOrientation(int a, int b) override;
  void* Window() override;
  int32_t ChangeWindow(void* window) override;
  VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order, float left,
                                               float top, float right, float bottom,
                                               int mode) override;
  int32_t DeleteIncomingRenderStream(uint32_t stream_id) override;
  int32_t AddExternalRenderCallback(uint32_t stream_id,
                                    VideoRenderCallback* render_object) override;
  int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order, float& left,
                                            float& top, float& right,
                                            float& bottom) const override;
  uint32_t GetIncomingFrameRate(uint32_t stream_id) override;
  uint32_t GetNumIncomingRenderStreams() const override;
  bool HasIncomingRenderStream(uint32_t stream_id) const override;
  int32_t RegisterRawFrameCallback(uint32_t, VideoRenderCallback*) override { return -1; }
  int32_t GetLastRenderedFrame(uint32_t stream_id, I420VideoFrame& frame) const override;
  int32_t StartRender(uint32_t stream_id) override;
  int32_t StopRender(uint32_t stream_id) override;
  int32_t ResetRender() override;
  int PreferredVideoType() const override;
  bool IsFullScreen() override;
  int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const override;
  uint32_t RenderFrameRate(uint32_t stream_id) override;
  int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                            float bottom) override;
  int32_t SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) override;
  int32_t GetExpectedRenderDelay(uint32_t stream_id) override;
  int32_t Flush(uint32_t stream_id) override;
  int32_t ConfigureRenderer(uint32_t stream_id, unsigned int z_order, float left, float top,
                            float right, float bottom) override;
  int32_t SetTransparentBackground(bool enable) override;
  int32_t FullScreenRender(void*, bool) override { return -1; }
  int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key, float left,
                    float top, float right, float bottom) override;
  int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                  uint32_t text_color_ref, uint32_t background_color_ref, float left, float top,
                  float right, float bottom) override;
  int32_t SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) override;
  int32_t SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                          uint32_t timeout) override;
  int32_t MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis,
                             bool mirror_y_axis) override;

  int32_t Id() const { return id_; }
  PlatformVideoRender* platform_renderer() const { return ptr_renderer_; }

 private:
  IncomingVideoStream* Stream(uint32_t stream_id) const;

  int32_t id_;
  Clock* clock_;
  std::unique_ptr<CriticalSectionWrapper> module_crit_;
  void* ptr_window_;
  bool full_screen_;
  PlatformVideoRender* ptr_renderer_ = nullptr;
  // Renderers replaced by ChangeWindow still serve the streams made on them;
  // they go when the module does.
  std::vector<PlatformVideoRender*> replaced_renderers_;
  std::map<uint32_t, IncomingVideoStream*> stream_render_map_;
  VideoRenderListener* listener_ = nullptr;
};

}  // namespace TavixRTC
