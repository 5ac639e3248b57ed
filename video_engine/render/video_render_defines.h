// The interfaces between render modules, their platform renderers, the render
// queues of each stream and the video engine that listens to rendering events.
#pragma once

#include <cstdint>

#include "common_video/i420_video_frame.h"

namespace TavixRTC {

enum VideoRenderType : int {
  kRenderDefault = -1,
  kRenderExternal = 0,
  kRenderCocoa = 2,
};

// The local preview's stream id; it is reported to listeners as uid 0.
constexpr uint32_t kLocalRenderStreamId = 4097;

class VideoRenderCallback {
 public:
  virtual int32_t RenderFrame(uint32_t stream_id, I420VideoFrame& frame) = 0;
  // True when the view behind the callback changed size since the last call.
  virtual bool CheckViewSizeChanged(int& width, int& height) = 0;
  // True when the renderer failed and should be made again.
  virtual bool GetError(VideoRenderType* /*type*/) { return false; }
  virtual ~VideoRenderCallback() {}
};

class VideoRenderListener {
 public:
  virtual ~VideoRenderListener() {}
  virtual void onFirstVideoFrameDrawed(uint32_t uid, int width, int height) = 0;
  virtual void onRemoteVideoRenderStat(uint32_t uid, int width, int height, int delay_ms) = 0;
  virtual void onViewSizeChanged(uint32_t uid, int width, int height) = 0;
  virtual void onNewPicRendered(uint32_t uid, int width, int height) = 0;
  virtual void onRemoteVideoRenderRecvStat(uint32_t uid) = 0;
  virtual void onRendererError(uint32_t uid, VideoRenderType type) = 0;
};

// One platform renderer of a module's window, drawing every stream of it.
class PlatformVideoRender {
 public:
  virtual ~PlatformVideoRender() {}
  virtual int32_t Init() = 0;
  virtual int32_t ChangeUniqueId(int32_t id) = 0;
  virtual int32_t ChangeWindow(void* window) = 0;
  virtual VideoRenderCallback* AddIncomingRenderStream(uint32_t stream_id, uint32_t z_order,
                                                       float left, float top, float right,
                                                       float bottom, int mode) = 0;
  virtual int32_t DeleteIncomingRenderStream(uint32_t stream_id) = 0;
  virtual int32_t GetIncomingRenderStreamProperties(uint32_t stream_id, uint32_t& z_order,
                                                    float& left, float& top, float& right,
                                                    float& bottom) const = 0;
  virtual int32_t StartRender() = 0;
  virtual int32_t StopRender() = 0;
  virtual VideoRenderType RenderType() = 0;
  virtual int PerferedVideoType() = 0;
  virtual bool FullScreen() = 0;
  virtual int32_t GetGraphicsMemory(uint64_t& total, uint64_t& available) const = 0;
  virtual int32_t GetScreenResolution(uint32_t& width, uint32_t& height) const = 0;
  virtual uint32_t RenderFrameRate(uint32_t stream_id) = 0;
  virtual int32_t SetStreamCropping(uint32_t stream_id, float left, float top, float right,
                                    float bottom) = 0;
  virtual int32_t ConfigureRenderer(uint32_t stream_id, unsigned int z_order, float left,
                                    float top, float right, float bottom) = 0;
  virtual int32_t SetTransparentBackground(bool enable) = 0;
  virtual int32_t SetText(uint8_t text_id, const uint8_t* text, int32_t text_length,
                          uint32_t text_color_ref, uint32_t background_color_ref, float left,
                          float top, float right, float bottom) = 0;
  virtual int32_t SetBitmap(const void* bitmap, uint8_t picture_id, const void* color_key,
                            float left, float top, float right, float bottom) = 0;
  virtual int32_t SetRenderOverflowMode(uint32_t stream_id, int mode) = 0;
  virtual int32_t SetViewOrientation(uint32_t stream_id, int orientation) = 0;
  virtual int32_t SetRotateInfo(int a, int b) = 0;
  virtual int32_t SetCameraOrientation(int a, int b) = 0;
};

}  // namespace TavixRTC
