#include "video_engine/render/vie_render_manager.h"

#include <algorithm>

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

ViERenderManager::ViERenderManager(int32_t engine_id)
    : list_cs_(CriticalSectionWrapper::CreateCriticalSection()), engine_id_(engine_id) {
  Trace::Add(kTraceMemory, kTraceVideoEngine, TraceId(),
             "ViERenderManager::ViERenderManager(engine_id: %d) - Constructor", engine_id);
}

ViERenderManager::~ViERenderManager() {
  Trace::Add(kTraceInfo, kTraceVideoEngine, TraceId(),
             "[DEBUGG] ViERenderManager Destructor, engine_id: %d", engine_id_);
  while (!stream_to_vie_renderer_.empty())
    RemoveRenderStream(stream_to_vie_renderer_.begin()->first);
  // Modules made here and still listed (streams removed while a module from
  // outside was registered keep theirs); registered ones are the caller's.
  for (VideoRender* module : render_list_)
    if (owned_modules_.count(module) != 0) VideoRender::DestroyVideoRender(module);
  render_list_.clear();
}

int32_t ViERenderManager::RegisterVideoRenderModule(VideoRender* render_module) {
  CriticalSectionScoped cs(list_cs_.get());
  VideoRender* current = FindRenderModule(render_module->Window());
  if (current != nullptr) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(),
               "A module is already registered for this window (window=%p, current module=%p, "
               "registrant module=%p.",
               render_module->Window(), static_cast<void*>(current),
               static_cast<void*>(render_module));
    return -1;
  }
  render_list_.push_back(render_module);
  use_external_render_module_ = true;
  return 0;
}

int32_t ViERenderManager::DeRegisterVideoRenderModule(VideoRender* render_module) {
  CriticalSectionScoped cs(list_cs_.get());
  uint32_t streams = render_module->GetNumIncomingRenderStreams();
  if (streams != 0) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(),
               "There are still %d streams in this module, cannot de-register",
               static_cast<int>(streams));
    return -1;
  }
  auto it = std::find(render_list_.begin(), render_list_.end(), render_module);
  if (it == render_list_.end()) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(), "Module not registered");
    return -1;
  }
  render_list_.erase(it);
  return 0;
}

ViERenderer* ViERenderManager::AddRenderStream(VideoRenderListener* listener, int32_t render_id,
                                               void* window, uint32_t z_order, float left,
                                               float top, float right, float bottom, int mode,
                                               VideoRenderType type) {
  // Exclusive like RemoveRenderStream: a scoped reader on another thread walks the
  // stream table, which this insertion changes.
  ViEManagerWriteScoped scope(this);
  CriticalSectionScoped cs(list_cs_.get());
  if (stream_to_vie_renderer_.count(render_id) != 0) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(), "Render stream already exists");
    return nullptr;
  }
  VideoRender* render_module = VideoRender::CreateVideoRender(TraceId(), window, false, type);
  if (render_module == nullptr) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(), "Could not create new render module");
    return nullptr;
  }
  render_module->SetListener(listener);
  render_list_.push_back(render_module);
  owned_modules_.insert(render_module);
  ViERenderer* vie_renderer = ViERenderer::CreateViERenderer(
      render_id, engine_id_, *render_module, *this, z_order, left, top, right, bottom, mode);
  if (vie_renderer == nullptr) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(), "Could not create new render stream");
    // The module was made for this stream alone; an empty one left in the list
    // would only wait for the manager's end.
    render_list_.remove(render_module);
    owned_modules_.erase(render_module);
    VideoRender::DestroyVideoRender(render_module);
    return nullptr;
  }
  stream_to_vie_renderer_[render_id] = vie_renderer;
  return vie_renderer;
}

int32_t ViERenderManager::RemoveRenderStream(int32_t render_id) {
  ViEManagerWriteScoped scope(this);
  CriticalSectionScoped cs(list_cs_.get());
  auto it = stream_to_vie_renderer_.find(render_id);
  if (it == stream_to_vie_renderer_.end()) {
    Trace::Add(kTraceWarning, kTraceVideoEngine, TraceId(),
               "No renderer for this stream found, channel_id");
    return 0;
  }
  ViERenderer* vie_renderer = it->second;
  VideoRender& renderer = vie_renderer->RenderModule();
  // A provider thread may be inside DeliverFrame: wait for it, refuse the next.
  vie_renderer->StopDeliveries();
  delete vie_renderer;
  stream_to_vie_renderer_.erase(it);
  if (!use_external_render_module_ && renderer.GetNumIncomingRenderStreams() == 0) {
    render_list_.remove(&renderer);
    owned_modules_.erase(&renderer);
    VideoRender::DestroyVideoRender(&renderer);
  }
  return 0;
}

int32_t ViERenderManager::SetRenderOverflowMode(int32_t render_id, int mode) {
  CriticalSectionScoped cs(list_cs_.get());
  auto it = stream_to_vie_renderer_.find(render_id);
  if (it == stream_to_vie_renderer_.end()) {
    Trace::Add(kTraceError, kTraceVideoEngine, TraceId(), "Render stream does NOT exist");
    return -1;
  }
  it->second->SetRenderOverflowMode(static_cast<uint32_t>(render_id), mode);
  return 0;
}

int32_t ViERenderManager::SetViewOrientation(int32_t, int orientation) {
  CriticalSectionScoped cs(list_cs_.get());
  int32_t sum = 0;
  for (auto& entry : stream_to_vie_renderer_)
    sum += entry.second->SetViewOrientation(static_cast<uint32_t>(entry.first), orientation);
  return sum;
}

VideoRender* ViERenderManager::FindRenderModule(void* window) {
  for (VideoRender* module : render_list_)
    if (module->Window() == window) return module;
  return nullptr;
}

ViERenderer* ViERenderManager::ViERenderPtr(int32_t render_id) const {
  auto it = stream_to_vie_renderer_.find(render_id);
  return it == stream_to_vie_renderer_.end() ? nullptr : it->second;
}

size_t ViERenderManager::NumberOfModules() const {
  CriticalSectionScoped cs(list_cs_.get());
  return render_list_.size();
}

}  // namespace TavixRTC
