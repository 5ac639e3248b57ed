#include "video_engine/render/video_render_external_impl.h"

#include "system_wrappers/interface/trace.h"
#include "common_video/video_frame_utils.h"
#include "video_engine/render/external_render_factory.h"

namespace TavixRTC {

using tavix::media::IVideoFrame;

const unsigned char* VideoFrameHelper::buffer(PLANE_TYPE type) const {
  return static_cast<const I420VideoFrame*>(frame_)->buffer(static_cast<PlaneType>(type));
}

int VideoFrameHelper::copyFrame(IVideoFrame** dest) const {
  if (dest == nullptr) return -1;
  if (*dest == nullptr) *dest = new VideoFrameHelper(new I420VideoFrame(), true);
  return static_cast<VideoFrameHelper*>(*dest)->frame_->CopyFrame(*frame_);
}

int VideoFrameHelper::convertFrame(VIDEO_TYPE type, int stride, unsigned char* buffer) const {
  return ConvertFromI420(*frame_, static_cast<VideoType>(type), stride, buffer);
}

int VideoFrameHelper::allocated_size(PLANE_TYPE type) const {
  return frame_->allocated_size(static_cast<PlaneType>(type));
}

int VideoFrameHelper::stride(PLANE_TYPE type) const {
  return frame_->stride(static_cast<PlaneType>(type));
}

ExternalVideoRenderHelper::~ExternalVideoRenderHelper() {
  if (renderer_ != nullptr) renderer_->release();
}

void ExternalVideoRenderHelper::SetRenderer(tavix::media::IExternalVideoRender* renderer,
                                            bool mirrored) {
  renderer_ = renderer;
  mirrored_ = mirrored;
}

void ExternalVideoRenderHelper::SetRotationOffset(int offset) {
  CriticalSectionScoped cs(lock_.get());
  rotation_offset_ = offset;
}

int ExternalVideoRenderHelper::last_rotation() const {
  CriticalSectionScoped cs(lock_.get());
  return last_rotation_;
}

int32_t ExternalVideoRenderHelper::RenderFrame(uint32_t, I420VideoFrame& frame) {
  if (renderer_ == nullptr) return -1;
  VideoFrameHelper wrapper(&frame, false);
  int rotation;
  {
    CriticalSectionScoped cs(lock_.get());
    last_rotation_ = frame.get_rotation();
    // Hosts draw 0, 90, 180 or 270: an offset larger than the frame's rotation
    // must not hand them a negative angle.
    rotation = ((last_rotation_ - rotation_offset_) % 360 + 360) % 360;
  }
  return renderer_->deliverFrame(wrapper, rotation, mirrored_);
}

bool ExternalVideoRenderHelper::CheckViewSizeChanged(int& width, int& height) {
  CriticalSectionScoped cs(lock_.get());
  if (!view_size_changed_) return false;
  width = view_width_;
  height = view_height_;
  view_size_changed_ = false;
  return true;
}

void ExternalVideoRenderHelper::onViewSizeChanged(int width, int height) {
  CriticalSectionScoped cs(lock_.get());
  if (width == view_width_ && height == view_height_) return;
  view_width_ = width;
  view_height_ = height;
  view_size_changed_ = true;
}

void ExternalVideoRenderHelper::onViewDestroyed() { owner_->ChangeWindow(nullptr); }

VideoRenderExternalImpl::VideoRenderExternalImpl(int32_t id, VideoRenderType, void* window,
                                                 bool full_screen)
    : id_(id),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      full_screen_(full_screen),
      view_(window) {}

VideoRenderExternalImpl::~VideoRenderExternalImpl() = default;

int32_t VideoRenderExternalImpl::Init() {
  if (tavix::media::getExternalVideoRenderFactory() != nullptr) return 0;
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
             "External video renderer creator is not specified");
  return -1;
}

int32_t VideoRenderExternalImpl::ChangeUniqueId(int32_t id) {
  CriticalSectionScoped cs(lock_.get());
  id_ = id;
  return 0;
}

int32_t VideoRenderExternalImpl::ChangeWindow(void* window) {
  CriticalSectionScoped cs(lock_.get());
  view_ = window;
  return 0;
}

void* VideoRenderExternalImpl::view() const {
  CriticalSectionScoped cs(lock_.get());
  return view_;
}

VideoRenderCallback* VideoRenderExternalImpl::AddIncomingRenderStream(
    uint32_t stream_id, uint32_t z_order, float left, float top, float right, float bottom,
    int mode) {
  tavix::media::IExternalVideoRenderFactory* factory =
      tavix::media::getExternalVideoRenderFactory();
  if (factory == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "External video renderer factory is not specified");
    return nullptr;
  }
  CriticalSectionScoped cs(lock_.get());
  if (view_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s",
               "window of External video renderer is not specified");
    return nullptr;
  }
  auto it = adapters_.find(static_cast<int>(stream_id));
  if (it != adapters_.end()) return it->second.get();
  auto adapter = std::make_unique<ExternalVideoRenderHelper>(this);
  tavix::media::ExternalVideoRenerContext context;
  context.renderCallback = adapter.get();
  context.view = view_;
  context.renderMode = mode;
  context.zOrder = static_cast<int>(z_order);
  context.left = left;
  context.top = top;
  context.right = right;
  context.bottom = bottom;
  tavix::media::IExternalVideoRender* renderer = factory->createRenderInstance(context);
  if (renderer == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel creation failed for stream id: %d", static_cast<int>(stream_id));
    return nullptr;
  }
  if (renderer->initialize() != 0) {
    renderer->release();
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "Render channel initialization failed for stream id: %d",
               static_cast<int>(stream_id));
    return nullptr;
  }
  adapter->SetRenderer(renderer, left > right);
  ExternalVideoRenderHelper* result = adapter.get();
  adapters_[static_cast<int>(stream_id)] = std::move(adapter);
  return result;
}

int32_t VideoRenderExternalImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(lock_.get());
  return adapters_.erase(static_cast<int>(stream_id)) == 1 ? 0 : -1;
}

int32_t VideoRenderExternalImpl::GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t&,
                                                                   float&, float&, float&,
                                                                   float&) const {
  Trace::Add(kTraceError, kTraceVideoRenderer, id_,
             "No VideoRenderCallbackHelper object exists for stream id: %d",
             static_cast<int>(stream_id));
  return -1;
}

int32_t VideoRenderExternalImpl::SetRotateInfo(int, int offset) {
  CriticalSectionScoped cs(lock_.get());
  if (adapters_.empty()) return -1;
  adapters_.begin()->second->SetRotationOffset(offset);
  return 0;
}

}  // namespace TavixRTC
