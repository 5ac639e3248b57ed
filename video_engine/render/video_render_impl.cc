#include "video_engine/render/video_render_impl.h"

#include "system_wrappers/interface/trace.h"
#include "video_engine/render/external_render_factory.h"
#include "video_engine/render/video_render_external_impl.h"

namespace TavixRTC {

VideoRender* VideoRender::CreateVideoRender(int32_t id, void* window, bool full_screen,
                                            VideoRenderType type) {
  if (tavix::media::getExternalVideoRenderFactory() != nullptr)
    type = kRenderExternal;
  else if (type == kRenderDefault)
    type = kRenderCocoa;
  return new ModuleVideoRenderImpl(id, type, window, full_screen);
}

void VideoRender::DestroyVideoRender(VideoRender* module) { delete module; }

ModuleVideoRenderImpl::ModuleVideoRenderImpl(int32_t id, VideoRenderType type, void* window,
                                             bool full_screen, Clock* clock)
    : id_(id),
      clock_(clock),
      module_crit_(CriticalSectionWrapper::CreateCriticalSection()),
      ptr_window_(window),
      full_screen_(full_screen) {
  if (type == kRenderCocoa) {
    ptr_renderer_ = CreateCocoaVideoRender(id_, window, full_screen);
  } else if (type == kRenderExternal) {
    ptr_renderer_ = new VideoRenderExternalImpl(id_, type, window, full_screen);
    ptr_renderer_->Init();
  }
}

ModuleVideoRenderImpl::~ModuleVideoRenderImpl() {
  for (auto& entry : stream_render_map_) delete entry.second;
  stream_render_map_.clear();
  if (ptr_renderer_ != nullptr) {
    VideoRenderType t = ptr_renderer_->RenderType();
    if (t == kRenderExternal || t == kRenderCocoa) delete ptr_renderer_;
  }
  for (PlatformVideoRender* r : replaced_renderers_) delete r;
}

IncomingVideoStream* ModuleVideoRenderImpl::Stream(uint32_t stream_id) const {
  auto it = stream_render_map_.find(stream_id);
  return it == stream_render_map_.end() ? nullptr : it->second;
}

#define NO_RENDERER(name) \
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: No renderer", name)
#define NO_STREAM(name) \
  Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream doesn't exist", name)

int32_t ModuleVideoRenderImpl::ChangeUniqueId(const int32_t id) {
  CriticalSectionScoped cs(module_crit_.get());
  id_ = id;
  if (ptr_renderer_ != nullptr) ptr_renderer_->ChangeUniqueId(id_);
  return 0;
}

int32_t ModuleVideoRenderImpl::SetListener(VideoRenderListener* listener) {
  CriticalSectionScoped cs(module_crit_.get());
  listener_ = listener;
  return 0;
}

int32_t ModuleVideoRenderImpl::SetRenderOverflowMode(uint32_t stream_id, int mode) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetRenderOverflowMode");
    return -2;
  }
  if (Stream(stream_id) == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetRenderOverflowMode");
    return -3;
  }
  return ptr_renderer_->SetRenderOverflowMode(stream_id, mode);
}

int32_t ModuleVideoRenderImpl::SetViewOrientation(uint32_t stream_id, int orientation) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetViewOrientation");
    return -2;
  }
  if (Stream(stream_id) == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream does NOT exist",
               "SetViewOrientation");
    return -3;
  }
  return ptr_renderer_->SetViewOrientation(stream_id, orientation);
}

int32_t ModuleVideoRenderImpl::SetRotateInfo(int a, int b) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetRotateInfo");
    return -1;
  }
  return ptr_renderer_->SetRotateInfo(a, b);
}

int32_t ModuleVideoRenderImpl::SetCameraOrientation(int a, int b) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetCameraOrientation");
    return -1;
  }
  return ptr_renderer_->SetCameraOrientation(a, b);
}

void* ModuleVideoRenderImpl::Window() {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_window_;
}

int32_t ModuleVideoRenderImpl::ChangeWindow(void* window) {
  CriticalSectionScoped cs(module_crit_.get());
  // A module drawing through the host keeps its renderer: the host's renderer
  // follows the new view.
  if (ptr_renderer_ != nullptr && ptr_renderer_->RenderType() == kRenderExternal) {
    ptr_window_ = window;
    return ptr_renderer_->ChangeWindow(window);
  }
  PlatformVideoRender* renderer = CreateCocoaVideoRender(id_, window, full_screen_);
  if (renderer == nullptr) return -1;
  if (ptr_renderer_ != nullptr) replaced_renderers_.push_back(ptr_renderer_);
  ptr_renderer_ = renderer;
  ptr_window_ = window;
  return ptr_renderer_->ChangeWindow(window);
}

VideoRenderCallback* ModuleVideoRenderImpl::AddIncomingRenderStream(uint32_t stream_id,
                                                                   uint32_t z_order, float left,
                                                                   float top, float right,
                                                                   float bottom, int mode) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("AddIncomingRenderStream");
    return nullptr;
  }
  if (Stream(stream_id) != nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: stream already exists",
               "AddIncomingRenderStream");
    return nullptr;
  }
  VideoRenderCallback* callback =
      ptr_renderer_->AddIncomingRenderStream(stream_id, z_order, left, top, right, bottom, mode);
  if (callback == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_,
               "%s: Can't create incoming stream in renderer", "AddIncomingRenderStream");
    return nullptr;
  }
  auto* stream = new IncomingVideoStream(id_, stream_id, clock_);
  stream->SetStreamListener(listener_);
  if (stream->SetRenderCallback(callback) == -1) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: Can't set render callback",
               "AddIncomingRenderStream");
    delete stream;
    ptr_renderer_->DeleteIncomingRenderStream(stream_id);
    return nullptr;
  }
  stream_render_map_[stream_id] = stream;
  return stream->ModuleCallback();
}

int32_t ModuleVideoRenderImpl::DeleteIncomingRenderStream(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("DeleteIncomingRenderStream");
    return -1;
  }
  auto it = stream_render_map_.find(stream_id);
  if (it == stream_render_map_.end()) {
    NO_STREAM("DeleteIncomingRenderStream");
    return -1;
  }
  delete it->second;
  ptr_renderer_->DeleteIncomingRenderStream(stream_id);
  stream_render_map_.erase(it);
  return 0;
}

int32_t ModuleVideoRenderImpl::AddExternalRenderCallback(uint32_t stream_id,
                                                         VideoRenderCallback* render_object) {
  CriticalSectionScoped cs(module_crit_.get());
  auto it = stream_render_map_.find(stream_id);
  if (it == stream_render_map_.end()) {
    NO_STREAM("AddExternalRenderCallback");
    return -1;
  }
  if (it->second == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s: could not get stream",
               "AddExternalRenderCallback");
    return -1;
  }
  return it->second->SetExternalCallback(render_object);
}

int32_t ModuleVideoRenderImpl::GetIncomingRenderStreamProperties(uint32_t stream_id,
                                                                 uint32_t& z_order, float& left,
                                                                 float& top, float& right,
                                                                 float& bottom) const {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("GetIncomingRenderStreamProperties");
    return -1;
  }
  return ptr_renderer_->GetIncomingRenderStreamProperties(stream_id, z_order, left, top, right,
                                                          bottom);
}

uint32_t ModuleVideoRenderImpl::GetIncomingFrameRate(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  IncomingVideoStream* stream = Stream(stream_id);
  return stream == nullptr ? 0 : stream->IncomingRate();
}

uint32_t ModuleVideoRenderImpl::GetNumIncomingRenderStreams() const {
  CriticalSectionScoped cs(module_crit_.get());
  return static_cast<uint32_t>(stream_render_map_.size());
}

bool ModuleVideoRenderImpl::HasIncomingRenderStream(uint32_t stream_id) const {
  CriticalSectionScoped cs(module_crit_.get());
  return Stream(stream_id) != nullptr;
}

int32_t ModuleVideoRenderImpl::GetLastRenderedFrame(uint32_t stream_id,
                                                    I420VideoFrame& frame) const {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("GetLastRenderedFrame");
    return -1;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("GetLastRenderedFrame");
    return 0;
  }
  return stream->GetLastRenderedFrame(frame);
}

int32_t ModuleVideoRenderImpl::StartRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("StartRender");
    return -1;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("StartRender");
    return -1;
  }
  if (stream->Start() == -1) return -1;
  return ptr_renderer_->StartRender() == -1 ? -1 : 0;
}

int32_t ModuleVideoRenderImpl::StopRender(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%d): No renderer", "StopRender",
               static_cast<int>(stream_id));
    return -1;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("StopRender");
    return -1;
  }
  stream->Stop();
  return 0;
}

int32_t ModuleVideoRenderImpl::ResetRender() {
  CriticalSectionScoped cs(module_crit_.get());
  int32_t ret = 0;
  for (auto& entry : stream_render_map_)
    if (entry.second->Reset() == -1) ret = -1;
  return ret;
}

int ModuleVideoRenderImpl::PreferredVideoType() const {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr ? 0 : ptr_renderer_->PerferedVideoType();
}

bool ModuleVideoRenderImpl::IsFullScreen() {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ != nullptr && ptr_renderer_->FullScreen();
}

int32_t ModuleVideoRenderImpl::GetScreenResolution(uint32_t& width, uint32_t& height) const {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr ? 0 : ptr_renderer_->GetScreenResolution(width, height);
}

uint32_t ModuleVideoRenderImpl::RenderFrameRate(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr ? 0 : ptr_renderer_->RenderFrameRate(stream_id);
}

int32_t ModuleVideoRenderImpl::SetStreamCropping(uint32_t stream_id, float left, float top,
                                                 float right, float bottom) {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr
             ? 0
             : ptr_renderer_->SetStreamCropping(stream_id, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetExpectedRenderDelay(uint32_t stream_id, int32_t delay_ms) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetExpectedRenderDelay");
    return 0;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u, %d): stream doesn't exist",
               "SetExpectedRenderDelay", stream_id, delay_ms);
    return -1;
  }
  return stream->SetExpectedRenderDelay(delay_ms);
}

int32_t ModuleVideoRenderImpl::GetExpectedRenderDelay(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("GetExpectedRenderDelay");
    return 0;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    Trace::Add(kTraceError, kTraceVideoRenderer, id_, "%s(%u): stream doesn't exist",
               "GetExpectedRenderDelay", stream_id);
    return -1;
  }
  return stream->GetExpectedRenderDelay();
}

int32_t ModuleVideoRenderImpl::Flush(uint32_t stream_id) {
  CriticalSectionScoped cs(module_crit_.get());
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("Flush");
    return -1;
  }
  return stream->Reset();
}

int32_t ModuleVideoRenderImpl::ConfigureRenderer(uint32_t stream_id, unsigned int z_order,
                                                 float left, float top, float right,
                                                 float bottom) {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr ? 0
                                  : ptr_renderer_->ConfigureRenderer(stream_id, z_order, left,
                                                                     top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetTransparentBackground(bool enable) {
  CriticalSectionScoped cs(module_crit_.get());
  return ptr_renderer_ == nullptr ? 0 : ptr_renderer_->SetTransparentBackground(enable);
}

int32_t ModuleVideoRenderImpl::SetBitmap(const void* bitmap, uint8_t picture_id,
                                         const void* color_key, float left, float top,
                                         float right, float bottom) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetBitmap");
    return -1;
  }
  return ptr_renderer_->SetBitmap(bitmap, picture_id, color_key, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                                       uint32_t text_color_ref, uint32_t background_color_ref,
                                       float left, float top, float right, float bottom) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetText");
    return -1;
  }
  return ptr_renderer_->SetText(text_id, text, text_length, text_color_ref,
                                background_color_ref, left, top, right, bottom);
}

int32_t ModuleVideoRenderImpl::SetStartImage(uint32_t stream_id, const I420VideoFrame& frame) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetStartImage");
    return -1;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("SetStartImage");
    return -1;
  }
  return stream->SetStartImage(frame);
}

int32_t ModuleVideoRenderImpl::SetTimeoutImage(uint32_t stream_id, const I420VideoFrame& frame,
                                               uint32_t timeout) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("SetTimeoutImage");
    return -1;
  }
  IncomingVideoStream* stream = Stream(stream_id);
  if (stream == nullptr) {
    NO_STREAM("SetTimeoutImage");
    return -1;
  }
  return stream->SetTimeoutImage(frame, timeout);
}

int32_t ModuleVideoRenderImpl::MirrorRenderStream(int render_id, bool enable, bool mirror_x_axis,
                                                  bool mirror_y_axis) {
  CriticalSectionScoped cs(module_crit_.get());
  if (ptr_renderer_ == nullptr) {
    NO_RENDERER("MirrorRenderStream");
    return -1;
  }
  IncomingVideoStream* stream = Stream(static_cast<uint32_t>(render_id));
  if (stream == nullptr) {
    NO_STREAM("MirrorRenderStream");
    return 0;
  }
  return stream->EnableMirroring(enable, mirror_x_axis, mirror_y_axis);
}

#undef NO_RENDERER
#undef NO_STREAM

}  // namespace TavixRTC
