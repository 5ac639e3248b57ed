// The send path's preprocessing: decimation, rotation with an aspect crop,
// resampling to the encoder size and content analysis.
#pragma once

#include <cstdint>
#include <memory>

#include "video_engine/processing/content_analysis.h"
#include "video_engine/processing/spatial_resampler.h"
#include "video_engine/processing/video_decimator.h"

namespace TavixRTC {

// Keeps what one video stream needs from frame to frame: the decimator's rate history, the
// resampler's target size and two working frames. The settings methods feed these members, and
// PreprocessFrame then hands back either a null |processed| or a frame to encode in place of the
// input. There is no lock here, so the owner must serialise calls, as VideoProcessingModuleImpl
// does with its mutex.
class VPMFramePreprocessor {
 public:
  explicit VPMFramePreprocessor(Clock* clock = nullptr);
  ~VPMFramePreprocessor();

  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset();
  void EnableTemporalDecimation(bool enable) { decimator_.EnableTemporalDecimation(enable); }
  void SetInputFrameResampleMode(VideoFrameResampling mode) {
    spatial_resampler_.SetInputFrameResampleMode(mode);
  }
  int32_t SetMaxFramerate(uint32_t max_frame_rate);
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate);
  // Not const: the decimator recomputes its estimate at the current time, so the answer can fall
  // while no frames arrive.
  uint32_t Decimatedframe_rate() { return decimator_.Decimatedframe_rate(); }
  uint32_t DecimatedWidth() const;
  uint32_t DecimatedHeight() const;
  int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed, int rotation,
                          int target_width, int target_height);
  int32_t PerformFrameControl(const I420VideoFrame& frame);
  VideoContentMetrics* ContentMetrics() const { return content_metrics_; }
  void EnableContentAnalysis(bool enable) { enable_content_analysis_ = enable; }

 private:
  int32_t FrameControl();
  // Rotates |frame| by |rotation| into rotated_frame_, cut to the target's aspect.
  int32_t RotateAndCrop(const I420VideoFrame& frame, int rotation, bool mismatch);

  int32_t id_ = 0;
  VideoContentMetrics* content_metrics_ = nullptr;
  uint32_t max_frame_rate_ = 0;
  I420VideoFrame rotated_frame_;
  I420VideoFrame resampled_frame_;
  // Mutable because the resampler's size getters are not const, and const methods here could not
  // call them otherwise.
  mutable VPMSimpleSpatialResampler spatial_resampler_;
  VPMContentAnalysis content_analysis_;
  VPMVideoDecimator decimator_;
  bool enable_content_analysis_ = false;
  uint32_t frame_count_ = 0;
  int target_w_ = 0;
  int target_h_ = 0;
};

}  // namespace TavixRTC
