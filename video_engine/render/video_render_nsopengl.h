// Draws every stream of a render module into one OpenGL view with GLES2: each
// stream's channel converts its frames to RGBA and uploads them into a texture;
// a thread redraws the view about every 16 ms when a channel has a new frame,
// each stream in its rectangle with its own rotation and overflow mode.
#pragma once

#include <GLES2/gl2.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <vector>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "video_engine/render/cocoa_full_screen_window.h"
#include "video_engine/render/cocoa_render_view.h"
#include "video_engine/render/video_render_defines.h"

namespace TavixRTC {

class VideoRenderNSOpenGL;

class VideoChannelNSOpenGL : public VideoRenderCallback {
 public:
  VideoChannelNSOpenGL(std::shared_ptr<platform::NSOpenGLContext> context, int stream_id,
                       VideoRenderNSOpenGL* owner);
  ~VideoChannelNSOpenGL() override;

  int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) override;
  bool CheckViewSizeChanged(int& width, int& height) override;

  int DeliverFrame(const I420VideoFrame& frame);
  int FrameSizeChange(int width, int height, int number_of_streams);
  int UpdateSize(int width, int height);
  int UpdateStretchSize(int stretch_height, int stretch_width);
  int SetStreamSettings(int stream_id, float start_width, float start_height, float stop_width,
                        float stop_height);
  int SetStreamCropSettings(int, float, float, float, float) { return -1; }
  int GetChannelProperties(float& left, float& top, float& right, float& bottom);
  int IsUpdated(bool& is_updated);
  int ChangeContext(std::shared_ptr<platform::NSOpenGLContext> context);
  void SetOverflowMode(int mode) { overflow_mode_ = mode; }
  int overflow_mode() const { return overflow_mode_; }
  int rotation() const { return rotation_; }
  // Draws the texture into the stream's rectangle; the context is current.
  int RenderOffScreenBuffer();

 private:
  std::shared_ptr<platform::NSOpenGLContext> ns_gl_context_;
  int id_;
  VideoRenderNSOpenGL* owner_;
  int cached_view_width_ = -1;
  int cached_view_height_ = -1;
  int width_ = 0;
  int height_ = 0;
  float start_width_ = 0, start_height_ = 0, stop_width_ = 1, stop_height_ = 1;
  int stretch_width_ = 0;
  int stretch_height_ = 0;
  std::vector<uint8_t> buffer_;
  int64_t incoming_buffer_size_ = 0;
  bool buffer_is_updated_ = false;
  int number_of_streams_ = 0;
  GLuint texture_ = 0;
  // Each channel draws with its own frames' rotation: one value for the whole
  // renderer turned every stream by the last one's.
  int rotation_ = 0;
  int overflow_mode_ = 0;
};

class VideoRenderNSOpenGL {
 public:
  VideoRenderNSOpenGL(std::shared_ptr<CocoaRenderView> window_ref, bool full_screen, int id);
  virtual ~VideoRenderNSOpenGL();

  int Init();
  VideoChannelNSOpenGL* CreateNSGLChannel(int stream_id, int z_order, float start_width,
                                          float start_height, float stop_width,
                                          float stop_height);
  int DeleteNSGLChannel(int stream_id);
  int DeleteAllNSGLChannels();
  int StopThread();
  bool IsFullScreen() const { return full_screen_; }
  bool HasChannels();
  bool HasChannel(int channel);
  int GetChannels(std::list<int>& channel_list);
  void LockAGLCntx() { nsgl_context_lock_->Enter(); }
  void UnlockAGLCntx() { nsgl_context_lock_->Leave(); }
  void LockUI();
  void UnlockUI();
  int ChangeWindow(std::shared_ptr<CocoaRenderView> new_window_ref);
  int ChangeUniqueID(int id);
  int StartRender();
  int StopRender();
  int GetChannelProperties(uint16_t stream_id, uint32_t& z_order, float& left, float& top,
                           float& right, float& bottom);
  int SetRenderOverflowMode(uint32_t stream_id, int mode);
  int GetRenderOverflowMode(uint32_t stream_id);
  int SetText(uint8_t, const uint8_t*, int32_t, uint32_t, uint32_t, float, float, float, float) {
    return 0;
  }
  int GetOpenGLVersion(int&, int&) { return -1; }
  int configureNSOpenGLView() { return 0; }
  int getViewWidth();
  int getViewHeight();
  int rotation() const { return rotation_; }
  virtual int SetRotateInfo(int a, int) {
    rotation_ = a;
    return 0;
  }

  // Makes the view's context current on this thread; every call is undone by
  // ReleaseCurrent before the lock is left (EGL forbids one context current on
  // two threads, and stream threads share it with the screen thread).
  bool MakeCurrent();
  void ReleaseCurrent();
  // The program and its locations, made in the context.
  GLuint program() const { return program_; }
  GLint position_location() const { return position_location_; }
  GLint texcoord_location() const { return texcoord_location_; }
  GLint max_texture_size() const { return max_texture_size_; }
  // Screens drawn so far, read under the renderer's lock (tests wait on it).
  int DisplayCount();
  // Draws and shows the screen now, on the calling thread (benchmarks).
  int DrawNow() { return RenderOffScreenBuffers(); }

 private:
  static bool ScreenUpdateThreadProc(void* obj);
  bool ScreenUpdateProcess();
  int GetWindowRect(int& top, int& left, int& bottom, int& right);
  int CreateMixingContext();
  int RenderOffScreenBuffers();
  int DisplayBuffers();
  int setRenderTargetWindow();
  int setRenderTargetFullScreen();
  // Puts a full-screen view back where it was and gives the screen back.
  void LeaveFullScreen();
  void configureEngine();

  std::shared_ptr<CocoaRenderView> window_ref_;
  bool full_screen_;
  int id_;
  std::unique_ptr<CriticalSectionWrapper> nsgl_context_lock_;
  ThreadWrapper* screen_update_thread_;
  std::unique_ptr<EventWrapper> screen_update_event_;
  std::shared_ptr<platform::NSOpenGLContext> nsgl_context_;
  // In full screen: the window over the captured display, and the view's
  // superview and frame from before, given back when leaving.
  std::unique_ptr<CocoaFullScreenWindow> full_screen_window_;
  std::weak_ptr<platform::NSView> windowed_superview_;
  platform::NSRect windowed_frame_{};
  platform::NSRect full_screen_frame_{};
  int window_width_ = 0;
  int window_height_ = 0;
  std::map<int, VideoChannelNSOpenGL*> nsgl_channels_;
  std::multimap<int, int> z_order_to_channel_;
  bool render_stopped_ = true;
  int rotation_ = 0;
  GLuint program_ = 0;
  GLint position_location_ = -1;
  GLint texcoord_location_ = -1;
  GLint max_texture_size_ = 0;
  int display_count_ = 0;
  int current_depth_ = 0;
};

}  // namespace TavixRTC
