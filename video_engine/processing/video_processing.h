// The video processing module: the send path's frame preprocessor (frame-rate
// decimation, rotation and aspect crop, resampling to the encoder size,
// content analysis) and the optional deflickering, denoising and brightness
// stages, plus colour enhancement and brightening.
#pragma once

#include <cstdint>
#include <cstring>

#include "modules/video_coding/video_coding_defines.h"
#include "system_wrappers/interface/module.h"
#include "common_video/i420_video_frame.h"

namespace TavixRTC {

enum VideoFrameResampling {
  kNoRescaling = 0,
  kFastRescaling = 1,
  kBiLinear = 2,
  kBox = 3,
};

class VideoProcessingModule : public Module {
 public:
  struct FrameStats {
    uint32_t hist[256] = {};
    uint32_t mean = 0;
    uint32_t sum = 0;
    uint32_t num_pixels = 0;
    uint8_t sub_sampl_width = 0;
    uint8_t sub_sampl_height = 0;
  };

  enum BrightnessWarning { kNoWarning = 0, kDarkWarning = 1, kBrightWarning = 2 };

  // Results: 0 success, 1 frame dropped, -1 error, -3 parameter, -4 scaling.
  static constexpr int kOk = 0;
  static constexpr int kFrameDropped = 1;
  static constexpr int kGeneralError = -1;
  static constexpr int kParameterError = -3;
  static constexpr int kScalingError = -4;

  static VideoProcessingModule* Create(int32_t id);
  static void Destroy(VideoProcessingModule* module);

  static int32_t GetFrameStats(FrameStats* stats, const I420VideoFrame& frame);
  static void ClearFrameStats(FrameStats* stats);
  static bool ValidFrameStats(const FrameStats& stats);
  static int32_t ColorEnhancement(I420VideoFrame* frame);
  static int32_t Brighten(I420VideoFrame* frame, int delta);

  int32_t TimeUntilNextProcess() override { return 0; }
  int32_t Process() override { return 0; }
  ~VideoProcessingModule() override {}

  virtual void Reset() = 0;
  virtual int32_t Deflickering(I420VideoFrame* frame, FrameStats* stats) = 0;
  virtual int32_t Denoising(I420VideoFrame* frame) = 0;
  virtual int32_t BrightnessDetection(const I420VideoFrame& frame, const FrameStats& stats) = 0;
  virtual void EnableTemporalDecimation(bool enable) = 0;
  virtual int32_t SetTargetResolution(uint32_t width, uint32_t height, uint32_t frame_rate) = 0;
  virtual int32_t SetMaxFramerate(uint32_t max_frame_rate) = 0;
  virtual uint32_t Decimatedframe_rate() = 0;
  virtual uint32_t DecimatedWidth() const = 0;
  virtual uint32_t DecimatedHeight() const = 0;
  virtual void SetInputFrameResampleMode(VideoFrameResampling resampling_mode) = 0;
  // |processed| is left null when the input can be encoded as it is.
  virtual int32_t PreprocessFrame(const I420VideoFrame& frame, I420VideoFrame** processed,
                                  int rotation, int target_width, int target_height) = 0;
  virtual int32_t PerformFrameControl(const I420VideoFrame& frame) = 0;
  virtual VideoContentMetrics* ContentMetrics() const = 0;
  virtual void EnableContentAnalysis(bool enable) = 0;
};

}  // namespace TavixRTC
