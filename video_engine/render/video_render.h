// A render module: one platform renderer for a window and one render queue per
// stream drawn into it.
#pragma once

#include <cstdint>

#include "system_wrappers/interface/module.h"
#include "video_engine/render/video_render_defines.h"

namespace TavixRTC {

class VideoRender : public Module {
 public:
  // The type becomes external when a host factory is registered; the default is
  // the GL view.
  static VideoRender* CreateVideoRender(int32_t id, void* window, bool full_screen,
                                        VideoRenderType type = kRenderDefault);
  static void DestroyVideoRender(VideoRender* module);

  ~VideoRender() override {}

  virtual int32_t SetListener(VideoRenderListener* listener) = 0;
  virtual int32_t SetRenderOverflowMode(uint32_t stream_id, int mode) = 0;
  virtual int32_t SetViewOrientation(uint32_t stream_id, int orientation) = 0;
  virtual int32_t SetRotateInfo(int a, int b) = 0;
  virtual int32_t SetCameraOrientation(int a, int b) = 0;
  virtual void* Window() = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order,
                                                       float left, float top, float right,
                                                       float bottom, int mode) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t AddExternalRenderCallback(uint32_t stream_id,
                                            VideoRenderCallback* render_object) = 0;
  virtual int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order,
                                                    float& left, float& top, float& right,
                                                    float& bottom) const = 0;
  virtual uint32_t GetIncomingFrameRate(uint32_t stream_id) = 0;
  virtual uint32_t GetNumIncomingRenderStreams() const = 0;
  virtual bool HasIncomingRenderStream(uint32_t stream_id) const = 0;
  virtual int32_t RegisterRawFrameCallback(uint32_t stream_id,
                                           VideoRenderCallback* callback) = 0;
  virtual int32_t GetLastRenderedFrame(uint32_t stream_id, I420VideoFrame& frame) const = 0;
  virtual int32_t StartRender(uint32_t stream_id) = 0;
  virtual int32_t StopRender(uint32_t stream_id) = 0;
  virtual int32_t ResetRender() = 0;
  virtual int PreferredVideoType() const = 0;
  virtual bool IsFullScreen() = 0;
  virtual int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                                    float bottom) = 0;
  virtual int32_t SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) = 0;
  virtual int32_t GetExpectedRenderDelay(uint32_t stream_id) = 0;
  virtual int32_t Flush(uint32_t stream_id) = 0;
  virtual int32_t ConfigureRenderer(uint32_t stream_id, unsigned int z_order, float left,
                                    float top, float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t FullScreenRender(void* window, bool enable) = 0;
  virtual int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key,
                            float left, float top, float right, float bottom) = 0;
  virtual int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                          uint32_t text_color_ref, uint32_t background_color_ref, float left,
                          float top, float right, float bottom) = 0;
  virtual int32_t SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) = 0;
  virtual int32_t SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                                  uint32_t timeout) = 0;
  virtual int32_t MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis,
                                     bool mirror_y_axis) = 0;
};

}  // namespace TavixRTC
