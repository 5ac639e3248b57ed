// Motion and spatial-detail measures of the frames to be encoded.
#pragma once

#include <cstdint>
#include <vector>

#include "modules/video_coding/video_coding_defines.h"
#include "common_video/i420_video_frame.h"

namespace TavixRTC {

class VPMContentAnalysis {
 public:
  // |runtime_cpu_detection| picks the SSE2 routines when the processor has them.
  explicit VPMContentAnalysis(bool runtime_cpu_detection);
  ~VPMContentAnalysis();

  // Null for a zero-size frame or one of 32 pixels or less in a dimension.
  VideoContentMetrics* ComputeContentMetrics(const I420VideoFrame& input_frame);
  int32_t Release();

  int32_t ComputeSpatialMetrics_C();
  int32_t ComputeSpatialMetrics_SSE2();
  int32_t TemporalDiffMetric_C();
  int32_t TemporalDiffMetric_SSE2();

 private:
  int32_t Initialize(int width, int height);
  int32_t ComputeMotionMetrics();
  VideoContentMetrics* ContentMetrics();
  void SetMotion(uint64_t diff_sum, uint64_t pixel_sum, uint64_t pixel_sq_sum,
                 uint32_t num_pixels);
  void SetSpatial(uint32_t e, uint32_t eh, uint32_t ev, uint32_t s);

  int32_t (VPMContentAnalysis::*compute_spatial_metrics_)();
  int32_t (VPMContentAnalysis::*temporal_diff_metric_)();

  const uint8_t* orig_frame_ = nullptr;
  int orig_stride_ = 0;
  std::vector<uint8_t> prev_frame_;
  int width_ = 0;
  int height_ = 0;
  int skip_num_ = 1;
  int border_ = 8;
  float motion_magnitude_ = 0;
  float spatial_pred_err_ = 0;
  float spatial_pred_err_h_ = 0;
  float spatial_pred_err_v_ = 0;
  bool first_frame_ = true;
  bool ca_init_ = false;
  VideoContentMetrics content_metrics_;
};

}  // namespace TavixRTC
