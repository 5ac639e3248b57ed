// Drawing through the host: each stream gets a renderer from the host's factory,
// wrapped in an adapter that hands it every due frame with its rotation
// corrected by an offset and the stream's mirror flag.
#pragma once

#include <map>
#include <memory>

#include "common_video/external_video_render.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/render/video_render_defines.h"

namespace TavixRTC {

// The frame as the host sees it; owns its frame only when made by copyFrame.
class VideoFrameHelper : public tavix::media::IVideoFrame {
 public:
  VideoFrameHelper(I420VideoFrame* frame, bool owned) : frame_(frame), owned_(owned) {}
  ~VideoFrameHelper() override {
    if (owned_) delete frame_;
  }

  void release() override { delete this; }
  const unsigned char* buffer(PLANE_TYPE type) const override;
  int copyFrame(IVideoFrame** dest) const override;
  int convertFrame(VIDEO_TYPE type, int stride, unsigned char* buffer) const override;
  int allocated_size(PLANE_TYPE type) const override;
  int stride(PLANE_TYPE type) const override;
  int width() const override { return frame_->width(); }
  int height() const override { return frame_->height(); }
  unsigned int timestamp() const override { return frame_->timestamp(); }
  int64_t render_time_ms() const override { return frame_->render_time_ms(); }
  bool IsZeroSize() const override { return frame_->IsZeroSize(); }

  I420VideoFrame* frame() const { return frame_; }

 private:
  I420VideoFrame* frame_;
  bool owned_;
};

class VideoRenderExternalImpl;

class ExternalVideoRenderHelper : public VideoRenderCallback,
                                  public tavix::media::IExternalVideoRenderCallback {
 public:
  explicit ExternalVideoRenderHelper(VideoRenderExternalImpl* owner) : owner_(owner) {}
  ~ExternalVideoRenderHelper() override;

  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool CheckViewSizeChanged(int& width, int& height) override;

  void onViewSizeChanged(int width, int height) override;
  void onViewDestroyed() override;

  void SetRenderer(tavix::media::IExternalVideoRender* renderer, bool mirrored);
  void SetRotationOffset(int offset);
  int last_rotation() const;

 private:
  VideoRenderExternalImpl* owner_;
  tavix::media::IExternalVideoRender* renderer_ = nullptr;
  // The view size is written by the host's thread and read by the stream thread.
  std::unique_ptr<CriticalSectionWrapper> lock_{CriticalSectionWrapper::CreateCriticalSection()};
  int last_rotation_ = 0;
  int rotation_offset_ = 0;
  bool mirrored_ = false;
  int view_width_ = 640;
  int view_height_ = 480;
  bool view_size_changed_ = true;
};

class VideoRenderExternalImpl : public PlatformVideoRender {
 public:
  VideoRenderExternalImpl(int32_t id, VideoRenderType type, void* window, bool full_screen);
  ~VideoRenderExternalImpl() override;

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
  int32_t StartRender() override { return 0; }
  int32_t StopRender() override { return 0; }
  VideoRenderType RenderType() override { return kRenderExternal; }
  int PerferedVideoType() override { return 0; }
  bool FullScreen() override { return full_screen_; }
  int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available) const override {
    total = available = 0;
    return -1;
  }
  int32_t GetScreenResolution(uint32_t&, uint32_t&) const override { return -1; }
  uint32_t RenderFrameRate(uint32_t) override { return static_cast<uint32_t>(-1); }
  int32_t SetStreamCropping(uint32_t, float, float, float, float) override { return -1; }
  int32_t ConfigureRenderer(uint32_t, unsigned int, float, float, float, float) override {
    return -1;
  }
  int32_t SetTransparentBackground(bool) override { return -1; }
  int32_t SetText(uint8_t, const uint8_t*, int32_t, uint32_t, uint32_t, float, float, float,
                  float) override {
    return -1;
  }
  int32_t SetBitmap(const void*, uint8_t, const void*, float, float, float, float) override {
    return -1;
  }
  int32_t SetRenderOverflowMode(uint32_t, int) override { return 0; }
  int32_t SetViewOrientation(uint32_t, int) override { return 0; }
  int32_t SetRotateInfo(int a, int offset) override;
  int32_t SetCameraOrientation(int, int) override { return 0; }

  void* view() const;

 private:
  int32_t id_;
  std::unique_ptr<CriticalSectionWrapper> lock_;
  bool full_screen_;
  void* view_;
  std::map<int, std::unique_ptr<ExternalVideoRenderHelper>> adapters_;
};

}  // namespace TavixRTC
