/*
 * Scales a frame to a stored target size, or leaves it alone when rescaling is off or the size
 * already matches. Callers set the target, ask ApplyResample, and use ResampleFrame's output only
 * if that said true.
 */
#include "video_engine/processing/spatial_resampler.h"

namespace TavixRTC {

int32_t VPMSimpleSpatialResampler::SetTargetFrameSize(int32_t width, int32_t height) {
  // With rescaling off the size is neither checked nor stored, so an earlier target survives.
  if (resampling_mode_ == kNoRescaling) return VideoProcessingModule::kOk;
  if (width < 1 || height < 1) return VideoProcessingModule::kParameterError;
  target_width_ = width;
  target_height_ = height;
  return VideoProcessingModule::kOk;
}

void VPMSimpleSpatialResampler::Reset() {
  resampling_mode_ = kFastRescaling;
  target_width_ = 0;
  target_height_ = 0;
}

bool VPMSimpleSpatialResampler::ApplyResample(int32_t width, int32_t height) {
  if ((width == target_width_ && height == target_height_) || resampling_mode_ == kNoRescaling)
    return false;
  return true;
}

int32_t VPMSimpleSpatialResampler::ResampleFrame(const I420VideoFrame& frame,
                                                 I420VideoFrame* out_frame) {
  // This kOk and the next one leave |out_frame| untouched, so success alone does not mean it holds
  // a picture.
  if (resampling_mode_ == kNoRescaling) return VideoProcessingModule::kOk;
  if (frame.width() == target_width_ && frame.height() == target_height_)
    return VideoProcessingModule::kOk;
  int ret = scaler_.Set(frame.width(), frame.height(), target_width_, target_height_, kI420, kI420,
                        kScaleBox);
  // Setup errors pass through unchanged, while a failed Scale becomes kScalingError.
  if (ret < 0) return ret;
  ret = scaler_.Scale(frame, out_frame);
  if (ret != 0) return VideoProcessingModule::kScalingError;
  out_frame->set_timestamp(frame.timestamp());
  out_frame->set_render_time_ms(frame.render_time_ms());
  return VideoProcessingModule::kOk;
}

}  // namespace TavixRTC
