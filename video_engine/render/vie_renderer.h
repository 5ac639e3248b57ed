// One shown stream: a frame consumer of a provider (decoder or capturer) that
// passes its frames to the render module's queue of its render id.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "video_engine/capture/vie_frame_provider_base.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/render/video_render.h"

namespace TavixRTC {

class ViERenderManager;

// An application's renderer of converted frames.
class ExternalRenderer {
 public:
  virtual int FrameSizeChange(unsigned int width, unsigned int height,
                              unsigned int number_of_streams) = 0;
  virtual int DeliverFrame(unsigned char* buffer, int buffer_size, uint32_t timestamp,
                           int64_t render_time) = 0;
  virtual ~ExternalRenderer() {}
};

// Converts each frame into the application's format; the converted bytes stay
// in its buffer.
class ViEExternalRendererImpl : public VideoRenderCallback {
 public:
  ViEExternalRendererImpl() = default;
  int SetViEExternalRenderer(ExternalRenderer* external_renderer, RawVideoType video_input_format);
  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& video_frame) override;
  bool CheckViewSizeChanged(int&, int&) override { return false; }

  const uint8_t* buffer() const { return buffer_.data(); }
  size_t buffer_length() const { return used_length_; }
  size_t buffer_capacity() const { return buffer_.size(); }
  int last_width() const { return external_renderer_width_; }
  int last_height() const { return external_renderer_height_; }
  ExternalRenderer* external_renderer() const { return external_renderer_; }

 private:
  ExternalRenderer* external_renderer_ = nullptr;
  RawVideoType external_renderer_format_ = kVideoUnknown;
  int external_renderer_width_ = 0;
  int external_renderer_height_ = 0;
  std::vector<uint8_t> buffer_;
  size_t used_length_ = 0;
};

class ViERenderer : public ViEFrameCallback {
 public:
  static ViERenderer* CreateViERenderer(int32_t render_id, int32_t engine_id,
                                        VideoRender& render_module,
                                        ViERenderManager& render_manager, uint32_t z_order,
                                        float left, float top, float right, float bottom,
                                        int mode);
  ~ViERenderer() override;

  int32_t StartRender();
  int32_t StopRender();
  int32_t GetLastRenderedFrame(int32_t render_id, I420VideoFrame& frame);
  int SetExpectedRenderDelay(int render_delay);
  int GetExpectedRenderDelay();
  int32_t ConfigureRenderer(unsigned int z_order, float left, float top, float right,
                            float bottom);
  VideoRender& RenderModule() { return render_module_; }
  int32_t EnableMirroring(int32_t render_id, bool enable, bool mirror_x_axis, bool mirror_y_axis);
  int32_t SetTimeoutImage(const I420VideoFrame& timeout_image, int32_t timeout_value);
  int32_t SetRenderStartImage(const I420VideoFrame& start_image);
  int32_t SetExternalRenderer(int32_t render_id, RawVideoType video_input_format,
                              ExternalRenderer* external_renderer);
  int32_t SetRenderOverflowMode(uint32_t id, int mode);
  int32_t SetViewOrientation(uint32_t id, int orientation);
  int32_t SetCameraOrientation(int a, int b);
  int32_t SetRotateInfo(int a, int b);
  int32_t Flush(uint32_t id);
  int32_t render_id() const { return render_id_; }

  // Refuses later frames and waits for one in progress; called before the
  // renderer is deleted so no provider thread is still inside it.
  void StopDeliveries();

  void DeliverFrame(int id, I420VideoFrame* video_frame, int num_csrcs = 0,
                    const uint32_t* csrcs = nullptr) override;
  bool ProcessVideoFrame(I420VideoFrame*) override { return true; }
  void DelayChanged(int, int) override {}
  int GetPreferedFrameSettings(int*, int*, int*) override { return -1; }
  void ProviderDestroyed(int id) override;

 private:
  ViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
              ViERenderManager& render_manager);
  int32_t Init(uint32_t z_order, float left, float top, float right, float bottom, int mode);

  uint32_t render_id_;
  [[maybe_unused]] int32_t engine_id_;  // kept for the trace ids of later additions
  VideoRender& render_module_;
  ViERenderManager& render_manager_;
  VideoRenderCallback* render_callback_ = nullptr;
  std::unique_ptr<ViEExternalRendererImpl> incoming_external_callback_;
  int last_rotate_a_ = -1;
  int last_rotate_b_ = -1;
  std::mutex deliver_mutex_;
  std::condition_variable deliver_done_;
  int deliveries_in_flight_ = 0;
  bool stopped_ = false;
};

}  // namespace TavixRTC
