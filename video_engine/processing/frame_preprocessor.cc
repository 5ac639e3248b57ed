#include "video_engine/processing/frame_preprocessor.h"

#include "libyuv.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

VPMFramePreprocessor::VPMFramePreprocessor(Clock* clock)
    : content_analysis_(true), decimator_(clock) {
  Reset();
}

VPMFramePreprocessor::~VPMFramePreprocessor() { Reset(); }

void VPMFramePreprocessor::Reset() {
  content_analysis_.Release();
  decimator_.Reset();
  spatial_resampler_.Reset();
  content_metrics_ = nullptr;
  enable_content_analysis_ = false;
  frame_count_ = 0;
}

int32_t VPMFramePreprocessor::SetMaxFramerate(uint32_t max_frame_rate) {
  if (max_frame_rate == 0) return VideoProcessingModule::kParameterError;
  max_frame_rate_ = max_frame_rate;
  return decimator_.SetMaxFramerate(max_frame_rate);
}

int32_t VPMFramePreprocessor::SetTargetResolution(uint32_t width, uint32_t height,
                                                  uint32_t frame_rate) {
  if (width == 0 || height == 0 || frame_rate == 0) return VideoProcessingModule::kParameterError;
  const int32_t ret = spatial_resampler_.SetTargetFrameSize(width, height);
  if (ret < 0) return ret;
  return decimator_.SetTargetframe_rate(frame_rate);
}

uint32_t VPMFramePreprocessor::DecimatedWidth() const { return spatial_resampler_.TargetWidth(); }
uint32_t VPMFramePreprocessor::DecimatedHeight() const {
  return spatial_resampler_.TargetHeight();
}

int32_t VPMFramePreprocessor::FrameControl() {
  decimator_.UpdateIncomingframe_rate();
  if (decimator_.DropFrame()) {
    Trace::Add(kTraceStream, kTraceVideoProcessing, id_, "Drop frame due to frame rate");
    return VideoProcessingModule::kFrameDropped;
  }
  return VideoProcessingModule::kOk;
}

int32_t VPMFramePreprocessor::PerformFrameControl(const I420VideoFrame& frame) {
  if (frame.IsZeroSize()) return VideoProcessingModule::kParameterError;
  return FrameControl();
}

int32_t VPMFramePreprocessor::RotateAndCrop(const I420VideoFrame& frame, int rot, bool mismatch) {
  const int width = frame.width();
  const int height = frame.height();
  // The output size, in the orientation after turning, and the crop origin.
  int out_w = mismatch ? height : width;
  int out_h = mismatch ? width : height;
  int crop_x = 0;
  int crop_y = 0;
  const bool quarter = rot == 90 || rot == 270;
  if (mismatch && !quarter) {
    const int bw = width & ~1;
    const int bh = height & ~1;
    if (width > height) {
      const int needed = target_w_ * bh / target_h_;
      const int excess = bw - needed;
      crop_x = (excess / 4) * 2;
      out_w = bw - (excess / 4) * 4;
      out_h = bh;
    } else {
      const int needed = target_h_ * bw / target_w_;
      const int excess = bh - needed;
      crop_y = (excess / 4) * 2;
      out_w = bw;
      out_h = bh - (excess / 4) * 4;
    }
  } else if (mismatch && quarter) {
    out_w = height;
    out_h = width;
  } else if (!mismatch && quarter) {
    if (width > height) {
      const int kept = height * height / width;
      crop_x = ((width - kept) / 4) * 2;
      out_w = height;
      out_h = kept & ~1;
    } else {
      const int kept = width * width / height;
      crop_y = ((height - kept) / 4) * 2;
      out_w = kept & ~1;
      out_h = width;
    }
  }
  // The source region, in the source's own orientation.
  const int src_w = quarter ? out_h : out_w;
  const int src_h = quarter ? out_w : out_h;
  if (out_w < 1 || out_h < 1 || crop_x < 0 || crop_y < 0 || crop_x + src_w > width ||
      crop_y + src_h > height)
    return VideoProcessingModule::kParameterError;
  const int half = (out_w + 1) / 2;
  if (rotated_frame_.CreateEmptyFrame(out_w, out_h, out_w, half, half) < 0)
    return VideoProcessingModule::kGeneralError;
  // The planes are read in place, through their strides.
  const int sy = frame.stride(kYPlane);
  const int su = frame.stride(kUPlane);
  const int sv = frame.stride(kVPlane);
  const uint8_t* y = frame.buffer(kYPlane) + static_cast<int64_t>(crop_y) * sy + crop_x;
  const uint8_t* u = frame.buffer(kUPlane) + static_cast<int64_t>(crop_y / 2) * su + crop_x / 2;
  const uint8_t* v = frame.buffer(kVPlane) + static_cast<int64_t>(crop_y / 2) * sv + crop_x / 2;
  const int ret = libyuv::I420Rotate(
      y, sy, u, su, v, sv, rotated_frame_.buffer(kYPlane), rotated_frame_.stride(kYPlane),
      rotated_frame_.buffer(kUPlane), rotated_frame_.stride(kUPlane),
      rotated_frame_.buffer(kVPlane), rotated_frame_.stride(kVPlane), src_w, src_h,
      static_cast<libyuv::RotationMode>(rot));
  if (ret != 0) return VideoProcessingModule::kGeneralError;
  rotated_frame_.set_render_time_ms(frame.render_time_ms());
  rotated_frame_.set_timestamp(frame.timestamp());
  return VideoProcessingModule::kOk;
}

int32_t VPMFramePreprocessor::PreprocessFrame(const I420VideoFrame& frame,
                                              I420VideoFrame** processed, int rotation,
                                              int target_width, int target_height) {
  if (frame.IsZeroSize() || frame.width() < 16 || frame.height() < 16)
    return VideoProcessingModule::kParameterError;
  if (target_width < 1 || target_height < 1) return VideoProcessingModule::kParameterError;
  if (FrameControl() == VideoProcessingModule::kFrameDropped)
    return VideoProcessingModule::kFrameDropped;

  int rot = rotation % 360;
  if (rot < 0) rot += 360;
  // Only quarter turns exist; anything else is read as no turn.
  if (rot % 90 != 0) rot = 0;
  const bool mismatch = (frame.width() > frame.height()) != (target_width > target_height);

  const I420VideoFrame* current = &frame;
  bool rotated = false;
  if (rot != 0 || mismatch) {
    target_w_ = target_width;
    target_h_ = target_height;
    const int32_t ret = RotateAndCrop(frame, rot, mismatch);
    if (ret != 0) return ret;
    current = &rotated_frame_;
    rotated = true;
  }

  *processed = nullptr;
  if (spatial_resampler_.ApplyResample(current->width(), current->height())) {
    const int32_t ret = spatial_resampler_.ResampleFrame(*current, &resampled_frame_);
    if (ret != VideoProcessingModule::kOk) return ret;
    *processed = &resampled_frame_;
  } else if (rotated) {
    *processed = &rotated_frame_;
  }

  if (enable_content_analysis_) {
    if (frame_count_ % 2 == 0)
      content_metrics_ =
          content_analysis_.ComputeContentMetrics(*processed != nullptr ? **processed : frame);
    ++frame_count_;
  }
  return VideoProcessingModule::kOk;
}

}  // namespace TavixRTC
