// Resamples frames to the encoder's size (always with the box filter).
#pragma once

#include <cstdint>

#include "common_video/video_frame_utils.h"
#include "video_engine/processing/video_processing.h"

namespace TavixRTC {

// Holds the scaling mode, the target size and the scaler. ApplyResample compares a frame size with
// the target and ResampleFrame does the work, so the target has to be set first, and again after
// Reset.
class VPMSimpleSpatialResampler {
 public:
  VPMSimpleSpatialResampler() = default;
  virtual ~VPMSimpleSpatialResampler() {}
  virtual int32_t SetTargetFrameSize(int32_t width, int32_t height);
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) {
    resampling_mode_ = resampling_mode;
  }
  virtual void Reset();
  virtual int32_t ResampleFrame(const I420VideoFrame& frame, I420VideoFrame* out_frame);
  virtual int32_t TargetWidth() { return target_width_; }
  virtual int32_t TargetHeight() { return target_height_; }
  virtual bool ApplyResample(int32_t width, int32_t height);

 private:
  VideoFrameResampling resampling_mode_ = kFastRescaling;
  // While the target is 0x0, ApplyResample is true for every real frame size unless the mode is
  // kNoRescaling.
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  Scaler scaler_;
};

}  // namespace TavixRTC
