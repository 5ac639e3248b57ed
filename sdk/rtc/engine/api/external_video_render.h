// The media engine's external rendering path as an application sees it: the
// decoded frame it is handed, the record a stream's renderer is made with,
// and the renderer and factory interfaces the application implements
// (registered through IMediaEngine::registerVideoRenderFactory). The video
// engine's renderers implement and call the same interfaces
// (common_video/external_video_render.h brings them to it).
#pragma once

#include <cstdint>

namespace tavix {
namespace media {

// An I420 frame. A frame handed to deliverFrame is valid only during the call;
// copyFrame makes an owning copy that the receiver frees with release().
class IVideoFrame {
 public:
  enum PLANE_TYPE { Y_PLANE = 0, U_PLANE = 1, V_PLANE = 2, NUM_OF_PLANES = 3 };
  // The numbering of the frame conversion utilities.
  enum VIDEO_TYPE {
    VIDEO_TYPE_UNKNOWN = 0,
    VIDEO_TYPE_I420 = 1,
    VIDEO_TYPE_IYUV = 2,
    VIDEO_TYPE_RGB24 = 3,
    VIDEO_TYPE_ABGR = 4,
    VIDEO_TYPE_ARGB = 5,
    VIDEO_TYPE_ARGB4444 = 6,
    VIDEO_TYPE_RGB565 = 7,
    VIDEO_TYPE_ARGB1555 = 8,
    VIDEO_TYPE_YUY2 = 9,
    VIDEO_TYPE_YV12 = 10,
    VIDEO_TYPE_UYVY = 11,
    VIDEO_TYPE_MJPG = 12,
    VIDEO_TYPE_NV21 = 13,
    VIDEO_TYPE_NV12 = 14,
    VIDEO_TYPE_BGRA = 15,
  };

  virtual void release() = 0;
  virtual const unsigned char* buffer(PLANE_TYPE type) const = 0;
  // -1 for a null |dest|; a null *dest becomes a new owning frame. The planes,
  // size, strides and times are copied; 0 or a negative failure.
  virtual int copyFrame(IVideoFrame** dest) const = 0;
  virtual int convertFrame(VIDEO_TYPE type, int stride, unsigned char* buffer) const = 0;
  virtual int allocated_size(PLANE_TYPE type) const = 0;
  // Bytes per row of the plane.
  virtual int stride(PLANE_TYPE type) const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual unsigned int timestamp() const = 0;
  virtual int64_t render_time_ms() const = 0;
  virtual bool IsZeroSize() const = 0;

 protected:
  virtual ~IVideoFrame() {}
};

// Implemented by the media engine for each stream; the application tells it
// the size of the area the stream is drawn in.
class IExternalVideoRenderCallback {
 public:
  virtual void onViewSizeChanged(int width, int height) = 0;
  virtual void onViewDestroyed() = 0;
};

// The record a stream's renderer is made with; the receiver copies it.
struct ExternalVideoRenerContext {
  IExternalVideoRenderCallback* renderCallback = nullptr;
  void* view = nullptr;  // the handle given to setupLocalVideo / setupRemoteVideo
  int renderMode = 0;
  int zOrder = 0;
  float left = 0;
  float top = 0;
  float right = 1;
  float bottom = 1;
};

// The application's renderer of one stream. initialize() once, deliverFrame()
// for every frame on a render thread of the media engine, release() when the
// stream is removed.
class IExternalVideoRender {
 public:
  virtual void release() = 0;
  virtual int initialize() = 0;
  virtual int deliverFrame(const IVideoFrame& videoFrame, int rotation, bool mirrored) = 0;

 protected:
  virtual ~IExternalVideoRender() {}
};

// One per process; it must outlive every stream it made.
class IExternalVideoRenderFactory {
 public:
  // Null refuses the stream.
  virtual IExternalVideoRender* createRenderInstance(const ExternalVideoRenerContext& context) = 0;

 protected:
  virtual ~IExternalVideoRenderFactory() {}
};

}  // namespace media
}  // namespace tavix
