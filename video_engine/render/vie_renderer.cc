#include "video_engine/render/vie_renderer.h"

#include "video_engine/render/vie_render_manager.h"

namespace TavixRTC {

ViERenderer* ViERenderer::CreateViERenderer(int32_t render_id, int32_t engine_id,
                                            VideoRender& render_module,
                                            ViERenderManager& render_manager, uint32_t z_order,
                                            float left, float top, float right, float bottom,
                                            int mode) {
  auto* renderer = new ViERenderer(render_id, engine_id, render_module, render_manager);
  if (renderer->Init(z_order, left, top, right, bottom, mode) != 0) {
    delete renderer;
    return nullptr;
  }
  return renderer;
}

ViERenderer::ViERenderer(int32_t render_id, int32_t engine_id, VideoRender& render_module,
                         ViERenderManager& render_manager)
    : render_id_(static_cast<uint32_t>(render_id)),
      engine_id_(engine_id),
      render_module_(render_module),
      render_manager_(render_manager),
      incoming_external_callback_(new ViEExternalRendererImpl()) {}

ViERenderer::~ViERenderer() {
  StopDeliveries();
  if (render_callback_ != nullptr) render_module_.DeleteIncomingRenderStream(render_id_);
}

int32_t ViERenderer::Init(uint32_t z_order, float left, float top, float right, float bottom,
                          int mode) {
  render_callback_ =
      render_module_.AddIncomingRenderStream(render_id_, z_order, left, top, right, bottom, mode);
  return render_callback_ == nullptr ? -1 : 0;
}

void ViERenderer::StopDeliveries() {
  std::unique_lock<std::mutex> lock(deliver_mutex_);
  stopped_ = true;
  deliver_done_.wait(lock, [this] { return deliveries_in_flight_ == 0; });
}

void ViERenderer::DeliverFrame(int id, I420VideoFrame* video_frame, int, const uint32_t*) {
  if (static_cast<uint32_t>(id) != render_id_ || video_frame == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(deliver_mutex_);
    if (stopped_ || render_callback_ == nullptr) return;
    ++deliveries_in_flight_;
  }
  render_callback_->RenderFrame(render_id_, *video_frame);
  std::lock_guard<std::mutex> lock(deliver_mutex_);
  if (--deliveries_in_flight_ == 0) deliver_done_.notify_all();
}

void ViERenderer::ProviderDestroyed(int) {
  render_manager_.RemoveRenderStream(static_cast<int32_t>(render_id_));
}

int32_t ViERenderer::StartRender() { return render_module_.StartRender(render_id_); }
int32_t ViERenderer::StopRender() { return render_module_.StopRender(render_id_); }

int32_t ViERenderer::GetLastRenderedFrame(int32_t render_id, I420VideoFrame& frame) {
  return render_module_.GetLastRenderedFrame(static_cast<uint32_t>(render_id), frame);
}

int ViERenderer::SetExpectedRenderDelay(int render_delay) {
  return render_module_.SetExpectedRenderDelay(render_id_, render_delay);
}

int ViERenderer::GetExpectedRenderDelay() {
  return render_module_.GetExpectedRenderDelay(render_id_);
}

int32_t ViERenderer::ConfigureRenderer(unsigned int z_order, float left, float top, float right,
                                       float bottom) {
  return render_module_.ConfigureRenderer(render_id_, z_order, left, top, right, bottom);
}

int32_t ViERenderer::EnableMirroring(int32_t render_id, bool enable, bool mirror_x_axis,
                                     bool mirror_y_axis) {
  return render_module_.MirrorRenderStream(render_id, enable, mirror_x_axis, mirror_y_axis);
}

int32_t ViERenderer::SetTimeoutImage(const I420VideoFrame& timeout_image,
                                     int32_t timeout_value) {
  return render_module_.SetTimeoutImage(render_id_, timeout_image,
                                        static_cast<uint32_t>(timeout_value));
}

int32_t ViERenderer::SetRenderStartImage(const I420VideoFrame& start_image) {
  return render_module_.SetStartImage(render_id_, start_image);
}

int32_t ViERenderer::SetExternalRenderer(int32_t render_id, RawVideoType video_input_format,
                                         ExternalRenderer* external_renderer) {
  if (!incoming_external_callback_) return -1;
  incoming_external_callback_->SetViEExternalRenderer(external_renderer, video_input_format);
  return render_module_.AddExternalRenderCallback(static_cast<uint32_t>(render_id),
                                                  incoming_external_callback_.get());
}

int32_t ViERenderer::SetRenderOverflowMode(uint32_t id, int mode) {
  return render_module_.SetRenderOverflowMode(id, mode);
}

int32_t ViERenderer::SetViewOrientation(uint32_t id, int orientation) {
  return render_module_.SetViewOrientation(id, orientation);
}

int32_t ViERenderer::SetCameraOrientation(int a, int b) {
  return render_module_.SetCameraOrientation(a, b);
}

int32_t ViERenderer::SetRotateInfo(int a, int b) {
  if (a == last_rotate_a_ && b == last_rotate_b_) return 0;
  last_rotate_a_ = a;
  last_rotate_b_ = b;
  return render_module_.SetRotateInfo(a, b);
}

int32_t ViERenderer::Flush(uint32_t id) { return render_module_.Flush(id); }

int ViEExternalRendererImpl::SetViEExternalRenderer(ExternalRenderer* external_renderer,
                                                    RawVideoType video_input_format) {
  external_renderer_ = external_renderer;
  external_renderer_format_ = video_input_format;
  return 0;
}

int32_t ViEExternalRendererImpl::RenderFrame(uint32_t, I420VideoFrame& video_frame) {
  if (video_frame.native_handle() == nullptr) {
    const VideoType type = RawVideoTypeToCommonVideoVideoType(external_renderer_format_);
    const int64_t size = CalcBufferSize(type, video_frame.width(), video_frame.height());
    if (size <= 0) return -1;
    if (buffer_.size() < static_cast<size_t>(size)) buffer_.resize(static_cast<size_t>(size), 0);
    switch (external_renderer_format_) {
      case kVideoYV12:
      case kVideoYUY2:
      case kVideoUYVY:
      case kVideoARGB:
      case kVideoRGB24:
      case kVideoRGB565:
      case kVideoARGB4444:
      case kVideoARGB1555:
        if (ConvertFromI420(video_frame, type, 0, buffer_.data()) < 0) return -1;
        used_length_ = static_cast<size_t>(size);
        break;
      case kVideoI420: {
        int length = ExtractBuffer(video_frame, buffer_.size(), buffer_.data());
        if (length < 0) return -1;
        used_length_ = static_cast<size_t>(length);
        break;
      }
      default:
        break;
    }
  }
  external_renderer_width_ = video_frame.width();
  external_renderer_height_ = video_frame.height();
  return 0;
}

}  // namespace TavixRTC
