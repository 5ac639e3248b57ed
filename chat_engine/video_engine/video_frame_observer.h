// The application's look at raw video frames: every captured frame before it
// is encoded, every remote frame before it is rendered. A false answer drops
// the frame.
#pragma once

#include <cstdint>

#include "modules/video_coding/video_coding_defines.h"

namespace tavix {
namespace media {

class IVideoFrameObserver {
 public:
  struct ObservedFrame {
    int type = 0;  // 0: planar YUV 4:2:0
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uStride = 0;
    int vStride = 0;
    // The frame's own planes, valid during the call only.
    uint8_t* yBuffer = nullptr;
    uint8_t* uBuffer = nullptr;
    uint8_t* vBuffer = nullptr;
    int rotation = 0;         // degrees
    int64_t renderTimeMs = 0;  // remote frames only
  };
  virtual bool onCapturedFrame(ObservedFrame& frame) = 0;
  virtual bool onRemoteFrame(unsigned uid, ObservedFrame& frame) = 0;

 protected:
  virtual ~IVideoFrameObserver() {}
};

// The process-wide observer (null: none).
IVideoFrameObserver* externalVideoFrameObserver();

// The host's maker of the coding modules' video file callbacks: the send
// module's (uid 0, at init) and each receive path's (its user's uid). Nothing
// in the engine core installs one; the callbacks are the host's, not owned.
class VideoFileObserver {
 public:
  virtual TavixRTC::VCMVideoFileCallback* FileCallback(unsigned uid) = 0;

 protected:
  virtual ~VideoFileObserver() {}
};
// The process-wide hook (null removes it); the current one.
void registerVideoFileObserver(VideoFileObserver* observer);
VideoFileObserver* videoFileObserver();

}  // namespace media
}  // namespace tavix
