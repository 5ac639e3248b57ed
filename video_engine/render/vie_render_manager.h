// Owns the renderer of every shown stream and, for each, the render module of
// the window it is drawn into.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/render/vie_renderer.h"
#include "video_engine/vie_manager_base.h"

namespace TavixRTC {

class ViERenderManager : public ViEManagerBase {
  friend class ViERenderManagerScoped;

 public:
  explicit ViERenderManager(int32_t engine_id);
  ~ViERenderManager();

  int32_t RegisterVideoRenderModule(VideoRender* render_module);
  int32_t DeRegisterVideoRenderModule(VideoRender* render_module);
  ViERenderer* AddRenderStream(VideoRenderListener* listener, int32_t render_id, void* window,
                               uint32_t z_order, float left, float top, float right, float bottom,
                               int mode, VideoRenderType type = kRenderDefault);
  int32_t RemoveRenderStream(int32_t render_id);
  int32_t SetRenderOverflowMode(int32_t render_id, int mode);
  int32_t SetViewOrientation(int32_t render_id, int orientation);
  // Without the scoped lock.
  ViERenderer* ViERenderPtr(int32_t render_id) const;

  size_t NumberOfModules() const;

 private:
  VideoRender* FindRenderModule(void* window);
  int32_t TraceId() const { return (engine_id_ << 16) | 0xFFFF; }

  std::unique_ptr<CriticalSectionWrapper> list_cs_;
  int32_t engine_id_;
  std::map<int32_t, ViERenderer*> stream_to_vie_renderer_;
  std::list<VideoRender*> render_list_;
  std::set<VideoRender*> owned_modules_;
  bool use_external_render_module_ = false;
};

class ViERenderManagerScoped : private ViEManagerScopedBase {
 public:
  explicit ViERenderManagerScoped(const ViERenderManager& manager)
      : ViEManagerScopedBase(manager) {}
  ViERenderer* Renderer(int32_t render_id) const {
    return static_cast<const ViERenderManager*>(vie_manager_)->ViERenderPtr(render_id);
  }
};

}  // namespace TavixRTC
