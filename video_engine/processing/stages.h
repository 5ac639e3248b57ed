// The optional image stages of the capturer: brightness detection, denoising
// and deflickering.
#pragma once

#include <cstdint>
#include <vector>

#include "video_engine/processing/video_processing.h"

namespace TavixRTC {

class VPMBrightnessDetection {
 public:
  explicit VPMBrightnessDetection(int32_t id = 0) : id_(id) {}
  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset();
  // 0 no warning, 1 dark, 2 bright, -3 for a bad frame or statistics.
  int32_t ProcessFrame(const I420VideoFrame& frame, const VideoProcessingModule::FrameStats& stats);

 private:
  int32_t id_;
  uint32_t frame_cnt_bright_ = 0;
  uint32_t frame_cnt_dark_ = 0;
};

class VPMDenoising {
 public:
  explicit VPMDenoising(int32_t id = 0) : id_(id) {}
  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset();
  // The number of pixels changed, or -1.
  int32_t ProcessFrame(I420VideoFrame* frame);

 private:
  int32_t id_;
  std::vector<uint32_t> moment1_;
  std::vector<uint32_t> moment2_;
  uint32_t frame_size_ = 0;
  int denoise_frame_cnt_ = 0;
};

class VPMDeflickering {
 public:
  explicit VPMDeflickering(int32_t id = 0);
  void ChangeUniqueId(int32_t id) { id_ = id; }
  void Reset();
  int32_t ProcessFrame(I420VideoFrame* frame, VideoProcessingModule::FrameStats* stats);

  static constexpr int kMeanBufferLength = 32;
  static constexpr int kFrameHistorySize = 15;
  static constexpr int kNumProbs = 12;
  static constexpr int kNumQuants = kNumProbs + 2;
  static constexpr int kMaxOnlyLength = 5;

 private:
  // 0 no flicker, 1 flicker, 2 undecided.
  int32_t PreDetection(uint32_t timestamp, const VideoProcessingModule::FrameStats& stats);
  int32_t DetectFlicker();

  int32_t id_;
  int32_t mean_buffer_length_ = 0;
  int32_t detection_state_ = 0;
  int32_t mean_buffer_[kMeanBufferLength];
  uint32_t timestamp_buffer_[kMeanBufferLength];
  uint32_t frame_rate_ = 0;
  // Means stored since the reset: a window longer than that decides nothing.
  int32_t means_stored_ = 0;
  uint8_t quant_hist_uw8_[kFrameHistorySize][kNumQuants];
  static const uint16_t prob_uw16_[kNumProbs];
  static const uint16_t weight_uw16_[kNumQuants - kMaxOnlyLength];
};

}  // namespace TavixRTC
