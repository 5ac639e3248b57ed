// Draws the local preview (lower half) and the remote video (upper half) of
// the plug-in's area with GLES2, each kept at its aspect ratio. Frames come
// on render threads of the media engine, are copied there and drawn on the
// main thread, where every GL call is made. At most one copy per stream
// waits for the main thread: a newer frame replaces it (counted as dropped),
// so a main thread slower than the frames neither queues them without end
// nor draws them late.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ppapi/completion_callback_factory.h"
#include "platform/ppapi/gles2.h"
#include "platform/ppapi/graphics_3d.h"
#include "platform/ppapi/instance.h"
#include "sdk/rtc/engine/api/external_video_render.h"

namespace quenlow {

enum ProxyType { kLocalProxy = 0, kRemoteProxy = 1 };

struct RenderContextExtra {
  tavix::media::ExternalVideoRenerContext context;
};

class VideoRenderer : public pp::Graphics3DClient {
 public:
  // Made on the main thread. The last reference may be dropped on any
  // thread; the renderer is then freed on the main thread.
  static std::shared_ptr<VideoRenderer> Create(pp::Instance* instance);

  // Main thread.
  void SetPositionSize(const pp::Size& size, float scale);
  void Graphics3DContextLost() override;

  // Media engine threads.
  void SetRenderContext(ProxyType type, const tavix::media::ExternalVideoRenerContext& context);
  int AttachProxy(ProxyType type);
  int DetachProxy(ProxyType type);
  // 0, or -1 when the frame is not taken (copy failed, unusable planes).
  int DeliverFrame(ProxyType type, int rotation, bool mirrored,
                   const tavix::media::IVideoFrame& frame);
  // Frames of the stream replaced by a newer one before the main thread took
  // them. Any thread.
  uint64_t dropped_frames(ProxyType type) const { return dropped_[type].load(); }

  // The quad a stream is drawn in, as (x, y) of top-left, top-right,
  // bottom-left, bottom-right; and its texture coordinates. Main thread.
  const float* positions(ProxyType type) const { return positions_[type]; }
  const float* texture_coordinates(ProxyType type) const { return texture_coordinates_[type]; }

 private:
  struct RenderState {
    std::unique_ptr<RenderContextExtra> context;
    uint32_t width = 0;
    uint32_t height = 0;
    int first_unit = 0;
    GLuint y_texture = 0;
    GLuint u_texture = 0;
    GLuint v_texture = 0;
    bool rebuild = false;
    bool attached = false;
  };
  struct FrameSlot {
    tavix::media::IVideoFrame* frame = nullptr;
    int rotation = 0;
    bool mirrored = false;
  };

  explicit VideoRenderer(pp::Instance* instance);
  ~VideoRenderer() override;
  static void Free(VideoRenderer* renderer);

  bool HaveContext() const { return !context_.is_null(); }
  // Several renderers share the main thread: each call draws in its own context.
  bool MakeCurrent() {
    if (context_.is_null()) return false;
    glSetCurrentContextPPAPI(context_.pp_resource());
    return true;
  }
  void InitGL();
  void CreateGLObjects();
  void CreateShader(GLuint program, GLenum type, const char* source);
  void ResizeToView();
  // A new context holds none of the old textures: make them again and
  // upload the last frame.
  void RemakeStreams();
  void ProxyAttached(int32_t result, ProxyType type);
  void ProxyDetached(int32_t result, ProxyType type);
  void FrameDelivered(int32_t result, ProxyType type);
  void CreateTextures(ProxyType type);
  void DeleteTextures(ProxyType type);
  void UpdateTextures(ProxyType type, const tavix::media::IVideoFrame& frame);
  void SetTextureCoordinates(ProxyType type, int rotation);
  void MirrorTextureCoordinates(ProxyType type);
  void ScaleVertices(ProxyType type);
  void Render();
  void PaintFinished(int32_t result);
  void DrawYUV(ProxyType type);

  uint32_t view_width_ = 0;
  uint32_t view_height_ = 0;
  float device_scale_ = 1.0f;
  bool painting_ = false;
  bool render_pending_ = false;
  GLuint program_ = 0;
  GLint position_location_ = -1;
  GLint texcoord_location_ = -1;
  GLint y_location_ = -1;
  GLint u_location_ = -1;
  GLint v_location_ = -1;
  GLint matrix_location_ = -1;
  float positions_[2][8];
  float texture_coordinates_[2][8];
  FrameSlot slots_[2];
  RenderState states_[2];
  // The copy each stream has waiting for the main thread (frame null when
  // none), and whether a FrameDelivered for it is queued; under pending_lock_.
  struct PendingFrame {
    tavix::media::IVideoFrame* frame = nullptr;
    int rotation = 0;
    bool mirrored = false;
    bool posted = false;
  };
  std::mutex pending_lock_;
  PendingFrame pending_[2];
  std::atomic<uint64_t> dropped_[2] = {};
  std::mutex context_lock_;
  pp::Graphics3D context_;
  pp::CompletionCallbackFactory<VideoRenderer, pp::ThreadSafeThreadTraits> callback_factory_;
  pp::Instance* instance_;
};

// The media engine's renderer of one stream, bound to the instance's renderer.
class RenderProxy : public tavix::media::IExternalVideoRender {
 public:
  RenderProxy(std::shared_ptr<VideoRenderer> renderer, ProxyType type)
      : renderer_(std::move(renderer)), type_(type) {}

  void release() override;
  int initialize() override;
  int deliverFrame(const tavix::media::IVideoFrame& frame, int rotation, bool mirrored) override;

 private:
  ~RenderProxy() override = default;

  std::shared_ptr<VideoRenderer> renderer_;
  ProxyType type_;
};

}  // namespace quenlow
