/*
 * Declares the concrete module behind VideoProcessingModule::Create, which joins the optional
 * stages and the frame preprocessor under one mutex. The stages are independent members: the
 * caller picks which to run on a frame and in what order, and nothing here chains them.
 */
#pragma once

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "video_engine/processing/frame_preprocessor.h"
#include "video_engine/processing/stages.h"
#include "video_engine/processing/video_processing.h"

namespace TavixRTC {

// Callers normally hold this through the base class, whose virtual destructor lets Destroy delete
// it. Constructing it directly is the way to supply a clock.
class VideoProcessingModuleImpl : public VideoProcessingModule {
 public:
  // |clock| null takes the real-time clock (the decimator's arrival times).
  VideoProcessingModuleImpl(int32_t id, Clock* clock = nullptr);
  ~VideoProcessingModuleImpl() override;

  int32_t ChangeUniqueId(const int32_t id) override;
  void Reset() override;
  int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) override;
  int32_t Denoising(I420VideoFrame* frame) override;
  int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) override;
  void EnableTemporalDecimation(bool enable) override;
  int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) override;
  int32_t SetMaxFramerate(uint32_t max_frame_rate) override;
  uint32_t Decimatedframe_rate() override;
  uint32_t DecimatedWidth() const override;
  uint32_t DecimatedHeight() const override;
  void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) override;
  int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed, int rotation,
                          int target_width, int target_height) override;
  int32_t PerformFrameControl(const I420VideoFrame& frame) override;
  VideoContentMetrics* ContentMetrics() const override;
  void EnableContentAnalysis(bool enable) override;

 private:
  int32_t id_;
  // Owned despite being a reference: created in the constructor and deleted in the destructor. It
  // guards the members below as well as id_ once construction is over.
  CriticalSectionWrapper& mutex_;
  VPMDeflickering deflickering_;
  VPMDenoising denoising_;
  VPMBrightnessDetection brightness_detection_;
  VPMFramePreprocessor frame_pre_processor_;
};

}  // namespace TavixRTC
